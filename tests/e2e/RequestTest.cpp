// Requests to the back office, seen by a real server on loopback.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/BackofficeProcess.h"
#include "support/Support.h"

namespace {

using support::RunTool;

TEST(Request, FormBodyUrlAndHeaderAreExact) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":0,"info":"no"})"});
  std::string token = support::MakeToken(server.Host() + "/");
  auto r = RunTool({token, "find", "a&b=c+d e~ü|ty pe"});
  EXPECT_EQ(r.status, 0);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "//plugin-nolq/api.coder/query");
  EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].body,
            "token=s3cr%26t%3D%2B+x%2F%C3%A9~&code=a%26b%3Dc%2Bd+e~%C3%BC&type=ty+pe");
  EXPECT_EQ(seen[0].params.find("token")->second, support::kSecret);
  EXPECT_EQ(seen[0].params.find("code")->second, "a&b=c+d e~ü");
  EXPECT_EQ(seen[0].headers.count("Cookie"), 0u);

  auto log = r.LogMessages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "HttpRequestHead: " + server.Host() + "//plugin-nolq/api.coder/query");
  EXPECT_EQ(log[1], "HttpRequestBody: token=********&code=a%26b%3Dc%2Bd+e~%C3%BC&type=ty+pe");
  EXPECT_EQ(log[2], R"(HttpRequestReqs: {"code":0,"info":"no"})");
}

TEST(Request, BatchRouteSendsTheBatchField) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":0,"info":"refused"})"});
  auto r = RunTool({support::MakeToken(server.Host()), "create", "批次 1+"});
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/plugin-nolq/api.coder/batch");
  EXPECT_EQ(seen[0].body, "token=s3cr%26t%3D%2B+x%2F%C3%A9~&batch=%E6%89%B9%E6%AC%A1+1%2B");
}

TEST(Request, AnyStatusIsReadAlike) {
  support::ScriptedServer server;
  server.Always({500, R"({"code":0,"info":"服务器拒绝"})"});
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  EXPECT_EQ(r.out, R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  服务器拒绝"})"
                   "\n");
}

TEST(Request, FailuresBecomeErrorEnvelopes) {
  // A port that nothing listens on.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  close(fd);

  struct Row {
    const char* name;
    std::string host;
  } rows[] = {
      {"closed port", closed},
      {"no scheme", "127.0.0.1:1"},
      {"other scheme", "ftp://127.0.0.1:1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = RunTool({support::MakeToken(row.host), "find", "1|min"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  )", 0), 0u)
        << r.out;
    EXPECT_GT(r.out.size(), 80u) << "the client's error text is missing: " << r.out;
    auto log = r.LogMessages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("HttpRequestHead: ", 0), 0u);
    EXPECT_EQ(log[1].rfind("HttpRequestBody: ", 0), 0u);
  }
}

// The host's whole user part (user and password) is masked like the access
// token, in the log and in the client's error text: from "://" to the last
// "@" before the route, alike on both builds, whether or not the client can
// read the URL. The request itself is sent as given.
TEST(Request, PasswordInTheHostIsMasked) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":0,"info":"no"})"});
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  struct Row {
    const char* name;
    std::string password;
    std::string host;
    std::string shown;
  } rows[] = {
      {"http", "Pw-9zQ:x", "http://user:Pw-9zQ:x@" + address, "http://********@" + address},
      {"percent-encoded", "sec%3Fret%23%2F", "http://user:sec%3Fret%23%2F@" + address,
       "http://********@" + address},
      {"no scheme", "Pw-9zQ:x", "user:Pw-9zQ:x@127.0.0.1:1", "********@127.0.0.1:1"},
      {"question mark", "sec?ret", "http://user:sec?ret@127.0.0.1:1",
       "http://********@127.0.0.1:1"},
      {"hash", "sec#ret", "http://user:sec#ret@127.0.0.1:1", "http://********@127.0.0.1:1"},
      {"slash", "se/cret", "http://user:se/cret@127.0.0.1:1", "http://********@127.0.0.1:1"},
      {"all three", "a?b#c/d", "http://user:a?b#c/d@127.0.0.1:1", "http://********@127.0.0.1:1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = RunTool({support::MakeToken(row.host), "find", "1|min"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(row.password), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(row.password), std::string::npos) << r.err;
    auto log = r.LogMessages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "HttpRequestHead: " + row.shown + "/plugin-nolq/api.coder/query");
  }
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/plugin-nolq/api.coder/query");
  auto auth = seen[1].headers.find("Authorization");
  ASSERT_NE(auth, seen[1].headers.end());
  EXPECT_EQ(auth->second, "Basic " + support::Base64("user:sec?ret#/"));
}

TEST(Request, UnreadableRepliesBecomeErrorEnvelopes) {
  struct Row {
    const char* name;
    std::string body;
  } rows[] = {
      {"empty body", ""},
      {"not JSON", "<html>502</html>"},
      {"JSON array", "[1]"},
      {"truncated", R"({"code":1,"data":)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::ScriptedServer server;
    server.Always({200, row.body, std::chrono::milliseconds(0), "text/html"});
    auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  )", 0), 0u)
        << r.out;
    auto log = r.LogMessages();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2], "HttpRequestReqs: " + row.body);
  }
}

}  // namespace

namespace {

TEST(RequestSlow, TenSecondLimit) {
  support::ScriptedServer server;
  server.Always(
      {200, R"({"code":1,"data":{}})",
       std::chrono::milliseconds(20'000)});  // far past the limit, even on a loaded machine
  auto start = std::chrono::steady_clock::now();
  auto r = support::RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  )", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("imed out"), std::string::npos) << r.out;
  EXPECT_GE(took, std::chrono::milliseconds(9'500));
  EXPECT_EQ(r.LogMessages().size(), 2u) << r.err;
}

// One limit for the whole exchange, however the reply's head arrives: a
// header byte every 2 s, or a header line that never ends.
TEST(RequestSlow, ReplyHeadThatNeverEnds) {
  for (const char* mode : {"trickle", "endless"}) {
    SCOPED_TRACE(mode);
    support::BackofficeProcess office({"--head", mode});
    ASSERT_TRUE(office.ok()) << office.error();
    auto start = std::chrono::steady_clock::now();
    auto r = support::RunTool(
        {support::MakeToken("http://127.0.0.1:" + std::to_string(office.port())), "find", "1|min"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  )", 0), 0u)
        << r.out;
    // 10 s and the start-up, with room for a loaded machine; it ran 130 s and more.
    EXPECT_LT(took, std::chrono::seconds(30));
  }
}

}  // namespace
