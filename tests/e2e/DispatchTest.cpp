// The command front end through the real executable.

#include <gtest/gtest.h>

#include "support/Support.h"

namespace {

using support::RunTool;

// Expected log text for an action word the tool does not know. The test of the log prefix also
// counts its bytes, so the length matters as well as the wording.
constexpr char kUndefined[] = "未定义的操作动作";
constexpr char kHelpHint[] = "usage: nolq-coder --help";

// Action words must match exactly: "Find" fails on its capital and "create " on its trailing
// blank. The row with a token that is not Base64 still expects just the one line, so a bad token
// adds no message of its own here.
TEST(Dispatch, UndefinedActionsLogOneLineAndPrintNothing) {
  support::ScriptedServer server;
  std::string token = support::MakeToken(server.Host());
  struct Row {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {
      {"no arguments", {}},
      {"only the token", {token}},
      {"capitalised word", {token, "Find", "1|min"}},
      {"trailing blank", {token, "create ", "B1"}},
      {"unknown word", {token, "delete", "B1"}},
      {"unknown word, token not Base64", {"%%% not base64 %%%", "nope", "x"}},
      {"empty word", {token, "", "x"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = RunTool(row.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Without any argument the tool also points to its usage.
    const std::vector<std::string> log = row.args.empty()
                                             ? std::vector<std::string>{kUndefined, kHelpHint}
                                             : std::vector<std::string>{kUndefined};
    EXPECT_EQ(r.LogMessages(), log);
  }
  // The rows share one server, so a single check after the loop covers them all.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Dispatch, LogLinePrefixIsLocalDateAndTime) {
  support::RunOptions options;
  options.env = {{"TZ", "Asia/Shanghai"}};
  auto r = RunTool({"token-only"}, options);
  // The message has 8 characters of 3 UTF-8 bytes, so the line is 20 + 24 + 1 = 45 bytes. The
  // assertion stops the test before a short line could be indexed below.
  ASSERT_EQ(r.err.size(), 20 + std::string(kUndefined).size() + 1);
  // "YYYY/MM/DD HH:MM:SS "
  const std::string stamp = r.err.substr(0, 20);
  // These are the digit positions; the separators at 4, 7, 10, 13, 16 and 19 are checked on their
  // own. The cast matters because isdigit is undefined for negative char values.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
  }
  EXPECT_EQ(stamp[4], '/');
  EXPECT_EQ(stamp[7], '/');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], ':');
  EXPECT_EQ(stamp[16], ':');
  EXPECT_EQ(stamp[19], ' ');
  EXPECT_EQ(r.err.back(), '\n');
}

TEST(Dispatch, MissingArgumentsGiveTheActionsErrorEnvelope) {
  support::ScriptedServer server;
  std::string token = support::MakeToken(server.Host());
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // Two rows use the raw string delimiter x because their text contains a bracket followed by a
    // quote, which would end a plain raw string early.
    std::string out;
  } rows[] = {
      {"find without argument",
       {token, "find"},
       R"x({"code":"error","data":{},"info":"nolq查询失败, 原因:  缺少查询参数(编码|类型)"})x"
       "\n"},
      {"find without bar",
       {token, "find", "123"},
       R"x({"code":"error","data":{},"info":"nolq查询失败, 原因:  查询参数缺少类型(编码|类型)"})x"
       "\n"},
      {"create without argument",
       {token, "create"},
       R"({"code":"error","data":{},"info":"nolq创建失败, 原因: 缺少批次号"})"
       "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = RunTool(row.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
  }
  // Unlike find and create, verify reports a missing argument through exit status 1 and the log,
  // with nothing on stdout.
  auto r = RunTool({token, "verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.LogMessages().back(), "缺少要生成验证码的编码");
  EXPECT_TRUE(server.Requests().empty());
}

// One refusal is given to both actions: find puts two blanks after the colon, create puts one.
TEST(Dispatch, FailurePrefixesDifferByOneBlank) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":0,"info":"abc"})"});
  std::string token = support::MakeToken(server.Host());
  auto find = RunTool({token, "find", "1|min"});
  EXPECT_EQ(find.out, R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  abc"})"
                      "\n");
  auto create = RunTool({token, "create", "B1"});
  EXPECT_EQ(create.out, R"({"code":"error","data":{},"info":"nolq创建失败, 原因: abc"})"
                        "\n");
}

TEST(Dispatch, FindArgumentPiecesAndExtraArguments) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":0,"info":"no"})"});
  std::string token = support::MakeToken(server.Host());
  (void)RunTool({token, "find", "A|mid|ignored|more", "extra", "args"});
  (void)RunTool({token, "find", "B|"});
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  // The whole body is compared, so field order counts too. A blank is sent as "+", a real plus as
  // %2B, and é as its two UTF-8 bytes. Pieces after the second bar are dropped.
  EXPECT_EQ(seen[0].body, "token=s3cr%26t%3D%2B+x%2F%C3%A9~&code=A&type=mid");
  // An empty type after the bar is still sent, whereas an argument with no bar at all is an error.
  EXPECT_EQ(seen[1].body, "token=s3cr%26t%3D%2B+x%2F%C3%A9~&code=B&type=");
}

}  // namespace
