// What a real web stack in front of the back office does: proxies named by
// the environment, redirects, error pages, encodings, oversized replies.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/Support.h"

namespace {

using support::RunTool;

std::string FindError(const std::string& message) {
  return R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  )" + message + "\"}\n";
}

// A loopback port that nothing listens on.
int DeadPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// No proxy from the environment: each variable a client might obey points
// at a dead port, and the request still goes straight to the back office.
TEST(WebStack, ProxyVariablesAreIgnored) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":1,"data":{"ok":true}})"});
  const std::string dead = "http://127.0.0.1:" + std::to_string(DeadPort());
  const char* variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  for (const char* variable : variables) {
    SCOPED_TRACE(variable);
    support::RunOptions options;
    options.env[variable] =
        std::string(variable).find("no_") == 0 || std::string(variable).find("NO_") == 0
            ? "example.invalid"
            : dead;
    auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"}, options);
    EXPECT_EQ(r.out.find(R"({"code":"success")"), 0u) << r.out << r.err;
  }
  // Every variable at once.
  support::RunOptions all;
  for (const char* variable : variables) {
    all.env[variable] = dead;
  }
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"}, all);
  EXPECT_EQ(r.out.find(R"({"code":"success")"), 0u) << r.out << r.err;
  EXPECT_EQ(server.Requests().size(), std::size(variables) + 1);
}

TEST(WebStack, OneUserAgentWithTheVersion) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":0,"info":"no"})"});
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  auto agent = seen[0].headers.find("User-Agent");
  ASSERT_NE(agent, seen[0].headers.end());
  EXPECT_EQ(agent->second, std::string("nolq-coder/") + NOLQ_VERSION);
  EXPECT_EQ(seen[0].headers.count("User-Agent"), 1u);
}

// A reply the reader cannot take says what came instead: the status line
// (unless it is 200), a redirect's target, an encoding the tool did not ask
// for. The status changes nothing else: an envelope under 500 is still read.
TEST(WebStack, UnreadableRepliesNameTheirHead) {
  const std::string page = "<html><body><h1>Bad</h1></body></html>";
  const std::string parse_error =
      R"(parse error at line 1, column 1: syntax error while parsing value - invalid literal; )"
      R"(last read: '\u003c')";
  struct Row {
    const char* name;
    support::Reply reply;
    std::string info;
  } rows[] = {
      {"301",
       {301, page, {}, "text/html"},
       "HTTP 301 Moved Permanently, Location: https://x.example/a: "},
      {"302", {302, page, {}, "text/html"}, "HTTP 302 Found, Location: https://x.example/a: "},
      {"307",
       {307, page, {}, "text/html"},
       "HTTP 307 Temporary Redirect, Location: https://x.example/a: "},
      {"308",
       {308, page, {}, "text/html"},
       "HTTP 308 Permanent Redirect, Location: https://x.example/a: "},
      {"401", {401, page, {}, "text/html"}, "HTTP 401 Unauthorized: "},
      {"502", {502, page, {}, "text/html"}, "HTTP 502 Bad Gateway: "},
      {"504", {504, page, {}, "text/html"}, "HTTP 504 Gateway Timeout: "},
      {"200 page", {200, page, {}, "text/html"}, ""},
      {"gzip", {200, page, {}, "application/json"}, "Content-Encoding: gzip: "},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.reply.status >= 301 && row.reply.status <= 308) {
      row.reply.headers.push_back({"Location", "https://x.example/a"});
    }
    if (std::string(row.name) == "gzip") {
      row.reply.headers.push_back({"Content-Encoding", "gzip"});
    }
    support::ScriptedServer server;
    server.Always(row.reply);
    auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, FindError(row.info + parse_error));
    EXPECT_EQ(server.Requests().size(), 1u) << "a redirect is never followed";
  }
  support::ScriptedServer server;
  server.Always({500, R"({"code":1,"data":{"ok":true}})"});
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  EXPECT_EQ(r.out.find(R"({"code":"success")"), 0u) << r.out;
}

// A refused oversized reply is logged as a bounded excerpt that says it was cut.
TEST(WebStack, OversizedReplyIsLoggedAsAnExcerpt) {
  if (support::UnderWine()) {
    // The excerpt is made above the platform layer; the Windows client's own
    // limit is Hostile.ReplyLimit's. Under Wine 16 MiB take WinHTTP about 9 of
    // the 10 seconds, so on a loaded machine the time limit would cut it first.
    GTEST_SKIP() << "the excerpt is the same code on both builds; see Hostile.ReplyLimit";
  }
  support::ScriptedServer server;
  server.Always({200, std::string((size_t{16} << 20) + 1, 'x')});
  auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
  EXPECT_EQ(r.out, FindError("接口回复超过上限16 MiB (16777216字节), 不予读取"));
  auto log = r.LogMessages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2], "HttpRequestReqs: " + std::string(4096, 'x') +
                        " (cut: the first 4096 bytes of a reply over 16777216 bytes)");
}

}  // namespace
