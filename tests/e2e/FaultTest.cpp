// Faults and hostile input through the real executable: servers that
// misbehave, writes that fail, targets that cannot be used, hostile ids.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::BatchReply;
using support::CreateFixture;
using support::DefaultRule;
using support::RunTool;
namespace fs = std::filesystem;

// Left open after the colon, since the reason that follows can vary. The tests compare it with
// rfind(prefix, 0), which can match only at the start of the output.
constexpr char kFindFailed[] = R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  )";

// Waits until the client has closed its end (bounded, so a test cannot hang).
void AwaitClientClose(int fd) {
  // The steady clock keeps the deadline right even if the system time is changed during a run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms poll lets the loop look at the deadline again while the client is silent. Bytes
    // that still arrive are thrown away; a read of 0 (end of stream) or -1 (an error such as a
    // reset) means the client has gone.
    if (poll(&p, 1, 100) > 0 && read(fd, buf, sizeof buf) <= 0) {
      return;
    }
  }
}

// A TCP listener on loopback that hands each accepted connection to `serve`.
// After `serve` the connection ends as a server's does: a FIN after the reply,
// then the close once the client has gone. Closing at once could reset the
// connection, and a reset may discard reply bytes the client has not yet read.
class RawServer {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back. Listening starts before the constructor returns, so a client may connect at once and
  // wait in the backlog until the thread accepts it.
  explicit RawServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 8);
    // Exactly one connection is served. The thread uses this object's members through `this`, so
    // the object has to stay in place until the destructor has joined it.
    thread_ = std::thread([this] {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn >= 0) {
        serve_(conn);
        shutdown(conn, SHUT_WR);
        AwaitClientClose(conn);
        close(conn);
      }
    });
  }
  // Shutting down the listening socket wakes an accept that is still waiting; it then returns -1
  // and the thread ends. Without that, the join would hang in a test whose client never connected.
  // The join has to come before the members go, as destroying a joinable std::thread terminates
  // the program.
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Host() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Reads the request's head and its Content-Length body: request bytes left
// unread when the server closes would make it reset the connection.
std::string ReadRequest(int fd) {
  std::string got;
  char buf[4096];
  size_t end = std::string::npos;
  // npos is the largest size_t, so the loop keeps reading until the head is complete and the real
  // length is known.
  size_t want = std::string::npos;
  while (got.size() < want) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    got.append(buf, static_cast<size_t>(n));
    // The head may arrive over several reads, so the search covers everything received so far. It
    // is done once: after `end` is set, only the byte count matters.
    if (end == std::string::npos && (end = got.find("\r\n\r\n")) != std::string::npos) {
      std::string head = got.substr(0, end);
      // Header names are case-insensitive, so the head is lowered before the search.
      std::transform(head.begin(), head.end(), head.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      size_t length = head.find("\r\ncontent-length:");
      // The 4 is the blank line that ends the head and the 17 is the length of the searched text.
      // With the head ending at byte 150 and a length of 40, reading stops at 150 + 4 + 40 = 194
      // bytes. A request without the header counts as having no body.
      want = end + 4 + (length == std::string::npos ? 0 : std::stoul(head.substr(length + 17)));
    }
  }
  return got;
}

// The `!` uses the result of write, because a cast to void alone does not silence GCC's
// unused-result warning.
void Send(int fd, const std::string& s) { (void)!write(fd, s.data(), s.size()); }

// The reply promises 100 bytes but ends after 13. Once the lambda returns, RawServer sends the
// FIN, so the client sees the stream end in the middle of the body.
TEST(Fault, ConnectionClosedMidBody) {
  RawServer server([](int fd) {
    ReadRequest(fd);
    Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"code\":1,\"da");
  });
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(kFindFailed, 0), 0u) << r.out;
  auto log = r.LogMessages();
  ASSERT_EQ(log.size(), 3u);
  // The cut body is logged as it came, even though the find itself fails.
  EXPECT_EQ(log[2], R"(HttpRequestReqs: {"code":1,"da)");
}

// The body stalls after its first part: at the time limit the part that came
// is logged and decoded.
TEST(FaultSlow, StalledBodyKeepsWhatArrived) {
  // These 31 bytes are complete JSON on their own, so they can be decoded although 100 were
  // announced. The string is declared before the server because the server's thread reads it by
  // reference.
  const std::string part = R"({"code":1,"data":{"part":true}})";
  RawServer server([&](int fd) {
    ReadRequest(fd);
    Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + part);
    // Holding the connection open keeps the FIN back, so it is the client's own time limit that
    // ends the wait.
    AwaitClientClose(fd);
  });
  auto start = std::chrono::steady_clock::now();
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  // The lower bound proves the client really waited; one that gave up as soon as the data paused
  // would otherwise pass.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9'500));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            R"({"code":"success","data":{"part":true,"verify":"0002"},"info":"nolq查询成功"})"
            "\n");
  auto log = r.LogMessages();
  ASSERT_EQ(log.size(), 3u) << r.err;
  EXPECT_EQ(log[2], "HttpRequestReqs: " + part);
}

TEST(Fault, SlowAnswerWithinTheLimit) {
  support::ScriptedServer server;
  // The 2.5 s delay is well inside the 9.5 s that the stalled-body test demands as a minimum wait.
  server.Always({200, R"({"code":1,"data":{"late":true}})", std::chrono::milliseconds(2500)});
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  EXPECT_EQ(r.out,
            R"({"code":"success","data":{"late":true,"verify":"0002"},"info":"nolq查询成功"})"
            "\n");
}

TEST(FaultSlow, ServerThatNeverAnswers) {
  RawServer server([](int fd) {
    ReadRequest(fd);
    AwaitClientClose(fd);
  });
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(kFindFailed, 0), 0u) << r.out;
  // One line fewer than in the tests where part of a body came: with no reply bytes, no
  // HttpRequestReqs line is written.
  EXPECT_EQ(r.LogMessages().size(), 2u);
}

TEST(Fault, LargeReplyBody) {
  support::ScriptedServer server;
  // 6 << 20 is 6291456 bytes. The output is compared in full, so a body cut short anywhere on its
  // way through the tool would show.
  std::string big(6 << 20, 'x');
  server.Always({200, R"({"code":1,"data":{"blob":")" + big + R"("}})"});
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"code":"success","data":{"blob":")" + big +
                       R"(","verify":"0002"},"info":"nolq查询成功"})"
                       "\n");
}

TEST(Fault, RedirectIsNotFollowed) {
  support::ScriptedServer elsewhere;
  // The redirect target would grant the request, so a client that followed the redirect would
  // print success and fail the checks below.
  elsewhere.Always({200, R"({"code":1,"data":{}})"});
  support::ScriptedServer server;
  // Status 307 tells a client to repeat the same method and body, so following it would send the
  // form, token included, to another host.
  support::Reply moved{307, "<html>moved</html>", std::chrono::milliseconds(0), "text/html"};
  moved.headers = {{"Location", elsewhere.Host() + "/plugin-nolq/api.coder/query"}};
  server.Always(moved);
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  EXPECT_EQ(r.out.rfind(kFindFailed, 0), 0u) << r.out;
  // The redirect's own body is handled as the reply: it is logged, and as it is not JSON the find
  // fails.
  EXPECT_EQ(r.LogMessages().back(), "HttpRequestReqs: <html>moved</html>");
  EXPECT_TRUE(elsewhere.Requests().empty()) << "the form went to the redirect target";
}

TEST(Fault, SelfSignedCertificateIsRefused) {
  support::TempDir dir;
  std::string key = (dir.path() / "key.pem").string(), cert = (dir.path() / "cert.pem").string();
  // The certificate is made anew on each run and signed with its own key, so no authority vouches
  // for it.
  auto gen = support::RunProgram(
      "/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                           "/CN=127.0.0.1", "-keyout", key, "-out", cert});
  ASSERT_EQ(gen.status, 0) << gen.err;
  httplib::SSLServer server(cert.c_str(), key.c_str());
  // A plain bool is enough because the server thread writes it and the test reads it only after
  // joining that thread.
  bool reached = false;
  server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    res.set_content(R"({"code":1,"data":{}})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  // The server has to be running before the test goes on, as the stop below is meant for a server
  // that is already listening.
  while (!server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto r =
      RunTool({support::MakeToken("https://127.0.0.1:" + std::to_string(port)), "find", "1|min"});
  // listen_after_bind blocks its thread until stop is called, so joining first would hang.
  server.stop();
  t.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(kFindFailed, 0), 0u) << r.out;
  if (!support::UnderWine()) {  // the system client's wording differs
    EXPECT_NE(r.out.find("certificate"), std::string::npos) << r.out;
  }
  // The handshake has to fail before the form is sent; an error printed after the request had gone
  // out would not be enough.
  EXPECT_FALSE(reached);
}

TEST(Fault, FailedWriteStopsAndKeepsTheEarlierArchive) {
  CreateFixture f;
  json rule = DefaultRule();
  // The template's blanks and padding come to 28 bytes. Filled in 20000 times they make 560000
  // bytes, already over the 524288-byte limit set below, so the write is certain to fail partway.
  rule["template"] = "{min} {number} {encode} {numurl} {encurl} padding-padding-padding";
  std::string reply =
      BatchReply(rule, {{"min", {{"range_start", 100000}, {"range_number", 20000}}}});
  // The first run has no limit and leaves the archive that the failing run must not touch.
  ASSERT_EQ(f.Create("B1", reply).status, 0);
  std::string earlier = support::ReadFile(f.ArchivePath("B1"));

  f.server.Always({200, reply});
  support::RunOptions limited;
  limited.file_size_limit = 512 * 1024;
  auto r = RunTool(
      {support::MakeToken(f.server.Host(), support::kSecret, f.Target()), "create", "B1"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string last = r.LogMessages().back();
  const std::string write_failed =
      "write " + support::ToolPath(f.dir.Folder() + "B1/min.txt") + ": ";
  EXPECT_EQ(last.rfind(write_failed, 0), 0u) << last;
  // The text after the prefix comes from the platform, so the test asks only that there is some.
  EXPECT_GT(last.size(), write_failed.size()) << "the platform's reason is missing";
  EXPECT_EQ(support::ReadFile(f.ArchivePath("B1")), earlier);
  // The text file stops exactly at the limit and stays on disk, while the archive keeps its
  // earlier bytes.
  EXPECT_EQ(fs::file_size(f.dir.path() / "B1" / "min.txt"), 512u * 1024u);
}

TEST(Fault, TargetThatCannotBeMade) {
  support::ScriptedServer server;
  server.Always(
      {200, BatchReply(DefaultRule(), {{"min", {{"range_start", 100}, {"range_number", 1}}}})});
  // Not even root may make a folder here.
  const std::string target = support::ToolPath("/proc/nolq-target/");
  auto r = RunTool({support::MakeToken(server.Host(), support::kSecret, target), "create", "B1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message names the batch folder below the target, with the platform's separator at its end.
  EXPECT_EQ(r.LogMessages().back(),
            "create directory " + target + "B1" + support::Sep() + " failed.");
}

TEST(Fault, HostileBatchIdsStayInsideTheTarget) {
  support::TempDir outer;
  // The target is a folder inside `outer`, so an id that climbs one level lands where the listing
  // below can see it. keep.zip lies there as bait: "../keep" with .zip added would name that very
  // file.
  fs::create_directories(outer.path() / "t");
  support::WriteFile(outer.path() / "keep.zip", "keep");
  support::ScriptedServer server;
  json rule = DefaultRule();
  rule["template"] = "{min}";
  server.Always({200, BatchReply(rule, {{"min", {{"range_start", 100}, {"range_number", 1}}}})});
  const std::string target = support::ToolPath(outer.Folder() + "t/");
  // The ids mix parent steps, Windows drive and share paths, control and invalid UTF-8 bytes, a
  // name longer than the 255 bytes common file systems allow, and names that a shell or command
  // line treats specially.
  const std::vector<std::string> ids = {"..",
                                        "../keep",
                                        "../../etc",
                                        "a/../..",
                                        "C:",
                                        "C:\\Windows",
                                        "\\\\server\\share",
                                        "/",
                                        "\x01\x02\xff\xfe名",
                                        std::string(300, 'a'),
                                        "~",
                                        "-rf",
                                        ".hidden",
                                        " "};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    auto r = RunTool({support::MakeToken(server.Host(), support::kSecret, target), "create", id});
    // An id may be refused or turned into a harmless name; both pass. Another status, such as one
    // from a crash, does not.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(outer.path())) {
      outside.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"keep.zip", "t"}));
    EXPECT_EQ(support::ReadFile(outer.path() / "keep.zip"), "keep");
  }
}

TEST(Fault, HostileCodes) {
  support::ScriptedServer server;
  // The server refuses every request, so an argument that gets past decoding still ends in the
  // same failure prefix as one that does not.
  server.Always({200, R"({"code":0,"info":"不存在"})"});
  const std::string token = support::MakeToken(server.Host());
  for (const std::string& arg :
       {std::string(20000, '9') + "|number", std::string(20000, 'z') + "|encode",
        std::string("\x01\xff\xfe|encode"), std::string("../../x|min"), std::string(5000, '|'),
        std::string("%00|min")}) {
    // The trace is cut to 20 bytes, as some arguments are over 20000 bytes long.
    SCOPED_TRACE(arg.substr(0, 20));
    auto r = RunTool({token, "find", arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kFindFailed, 0), 0u);
    auto v = RunTool({token, "verify", arg});
    EXPECT_EQ(v.status, 0);
    // verify still reports success for these arguments; the failed lookup shows only as an empty
    // find object.
    EXPECT_EQ(v.out.rfind(R"({"code":"success","data":{"find":{},"number":)", 0), 0u);
  }
}

}  // namespace
