// The launch token through the real executable.

#include <gtest/gtest.h>

#include "support/Support.h"

namespace {

using support::Base64;
using support::RunTool;

// Each bad token goes through find, verify and create, and each run must end with status 1, an
// empty standard output and one log line naming the stage that failed. The rows move from Base64
// through JSON to the host and auth values. In the first row 23 bytes encode to 32 characters, and
// the cut to 30 leaves an incomplete last group of four.
TEST(Token, UnreadableTokensStopBeforeAnythingIsSent) {
  support::ScriptedServer server;
  const std::string host = server.Host();
  struct Row {
    const char* name;
    std::string token;
    const char* message;
  } rows[] = {
      {"missing padding", Base64(R"({"host":"h","auth":"a"})").substr(0, 30),
       "解析 TOKEN#BASE64 失败"},
      {"bad character", "e30*", "解析 TOKEN#BASE64 失败"},
      {"padding inside", "e3==e30=", "解析 TOKEN#BASE64 失败"},
      {"text after padding", "e30=e30=", "解析 TOKEN#BASE64 失败"},
      {"blank inside", "e3 0=", "解析 TOKEN#BASE64 失败"},
      {"empty token", "", "解析 TOKEN#JSON 失败"},
      {"JSON array", Base64("[1]"), "解析 TOKEN#JSON 失败"},
      {"not JSON", Base64("host=x"), "解析 TOKEN#JSON 失败"},
      {"JSON null", Base64("null"), "解析 HOST#VALUE 失败"},
      {"host a number", Base64(R"({"host":1,"auth":"a"})"), "解析 HOST#VALUE 失败"},
      {"host missing", Base64(R"({"auth":"a"})"), "解析 HOST#VALUE 失败"},
      {"auth a number", Base64(R"({"host":"h","auth":7})"), "解析 AUTH#VALUE 失败"},
      {"auth null", Base64(R"({"host":"h","auth":null})"), "解析 AUTH#VALUE 失败"},
      {"key in other case", Base64(R"({"Host":"h","auth":"a"})"), "解析 HOST#VALUE 失败"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* action : {"find", "verify", "create"}) {
      auto r = RunTool({row.token, action, std::string(action) == "find" ? "1|min" : "B1"});
      EXPECT_EQ(r.status, 1) << action;
      EXPECT_EQ(r.out, "") << action;
      // Comparing the whole vector also fails a run that logs anything besides the expected
      // message.
      EXPECT_EQ(r.LogMessages(), std::vector<std::string>{row.message}) << action;
    }
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Token, LineBreaksAndOtherTypesAreAccepted) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":1,"data":{"ok":true}})"});
  std::string json = R"({"host":")" + server.Host() + R"(","auth":"a","target":7,"more":[1]})";
  std::string token = Base64(json);
  std::string lf, crlf;
  // A break after every seventh character falls at shifting places within the four-character
  // Base64 groups, first after the third character of the second group.
  for (size_t i = 0; i < token.size(); ++i) {
    lf += token[i];
    crlf += token[i];
    if (i % 7 == 6) {
      lf += '\n';
      crlf += "\r\n";
    }
  }
  // The four spellings carry the same JSON, so one expected output serves them all; the last one
  // has just a trailing newline.
  for (const std::string& t : {token, lf, crlf, token + "\n"}) {
    auto r = RunTool({t, "find", "1|min"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, R"({"code":"success","data":{"ok":true,"verify":")" + std::string("0002") +
                         R"("},"info":"nolq查询成功"})"
                         "\n");
  }
  EXPECT_EQ(server.Requests().size(), 4u);
}

}  // namespace
