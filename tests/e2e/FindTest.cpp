// The find and verify actions end to end.

#include <gtest/gtest.h>

#include "code/CheckCode.h"
#include "support/Support.h"

namespace {

using support::RunTool;

// The exact words "number" and "encode" make the tool decode the code first and send the result
// with type "min", so 789378420393|number goes out as 1234567. Any other word, including "Number"
// and "Encode", is sent as it stands with its code unchanged. Encoded codes may be in lower case,
// as the second row shows.
TEST(Find, TypeWordsDecideWhatIsSent) {
  // Made with the worked examples' draws: 1234567 -> 789378420393 -> A2MKV5J33C9YB0.
  struct Row {
    const char* arg;
    const char* code_sent;
    const char* type_sent;
  } rows[] = {
      {"A2MKV5J33C9YB0|encode", "1234567", "min"},
      {"a2mkv5j33c9yb0|encode", "1234567", "min"},
      {"789378420393|number", "1234567", "min"},
      {"789378420393|Number", "789378420393", "Number"},
      {"A2MKV5J33C9YB0|Encode", "A2MKV5J33C9YB0", "Encode"},
      {"1234567|min", "1234567", "min"},
      {"500|mid", "500", "mid"},
      {"x|", "x", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arg);
    // Each row gets its own server, so the recorded requests belong to that row alone.
    support::ScriptedServer server;
    server.Always({200, R"({"code":1,"data":{"product":"tea","verify":"old"}})"});
    auto r = RunTool({support::MakeToken(server.Host()), "find", row.arg});
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].params.find("code")->second, row.code_sent);
    EXPECT_EQ(seen[0].params.find("type")->second, row.type_sent);
    // The back office's own `verify` is replaced by the code-sent's check code.
    EXPECT_EQ(r.out, R"({"code":"success","data":{"product":"tea","verify":")" +
                         code::MinUrlVerify(row.code_sent) +
                         R"("},"info":"nolq查询成功"})"
                         "\n");
  }
}

TEST(Find, ReplyEnvelopeRule) {
  struct Row {
    const char* name;
    std::string reply;
    // Kept without the final newline, which the comparison adds. One row needs the delimiter x
    // because its text has a bracket right before a quote.
    std::string out;
  } rows[] = {
      {"grant 1.0", R"({"code":1.0,"data":{}})",
       R"({"code":"success","data":{"verify":"0002"},"info":"nolq查询成功"})"},
      {"grant 2.7", R"({"code":2.7,"data":{"a":1.50}})",
       R"({"code":"success","data":{"a":1.5,"verify":"0002"},"info":"nolq查询成功"})"},
      {"grant 9.2e18", R"({"code":9.2e18,"data":{}})",
       R"({"code":"success","data":{"verify":"0002"},"info":"nolq查询成功"})"},
      {"refusal 0", R"({"code":0,"info":"不存在","data":{"a":1}})",
       R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  不存在"})"},
      {"refusal 0.99", R"({"code":0.99,"info":"x"})",
       R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  x"})"},
      {"refusal -0.5", R"({"code":-0.5,"info":"y"})",
       R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  y"})"},
      {"refusal 9.3e18", R"({"code":9.3e18,"info":"z"})",
       R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  z"})"},
      {"no code", R"({"info":"x","data":{}})",
       R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  接口返回的code不是数字"})"},
      {"code a string", R"({"code":"1","data":{}})",
       R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  接口返回的code不是数字"})"},
      {"null reply", "null",
       R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  接口返回的code不是数字"})"},
      {"refusal without info", R"({"code":0})",
       R"x({"code":"error","data":{},"info":"nolq查询失败, 原因:  接口拒绝了请求, 但没有给出文字原因(info)"})x"},
      {"grant without data", R"({"code":1,"data":[]})",
       R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  接口返回的data不是对象"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::ScriptedServer server;
    server.Always({200, row.reply});
    auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out + "\n");
  }
}

TEST(Find, UndecodableCodesAreErrorsWithoutARequest) {
  support::ScriptedServer server;
  // The three codes fail in different ways: too few digits, nothing at all, and a letter among the
  // digits.
  for (const char* arg : {"12|number", "|encode", "1Z3|number"}) {
    SCOPED_TRACE(arg);
    auto r = RunTool({support::MakeToken(server.Host()), "find", arg});
    EXPECT_EQ(r.status, 0);
    // The prefix stops after the first word of the reason, so the test does not depend on the rest
    // of its wording.
    EXPECT_EQ(r.out.rfind(R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  编码)", 0), 0u)
        << r.out;
  }
  // Decoding comes before the network, so a code that cannot be decoded costs no request.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Verify, ReachedAndUnreachable) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":1,"data":{"product":"tea"}})"});
  auto r = RunTool({support::MakeToken(server.Host()), "verify", "100000000001"});
  // The check code appears twice in the output: inside the found data, where the tool adds it, and
  // beside the number.
  std::string check = code::MinUrlVerify("100000000001");
  EXPECT_EQ(r.out, R"({"code":"success","data":{"find":{"product":"tea","verify":")" + check +
                       R"("},"number":"100000000001","verify":")" + check +
                       R"("},"info":"生成验证码成功"})"
                       "\n");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // verify takes no type from the caller; it looks the code up as "min".
  EXPECT_EQ(seen[0].params.find("type")->second, "min");

  // The new reply affects only later requests; `seen` was taken before it.
  server.Always({200, R"({"code":0,"info":"不存在"})"});
  // A refused lookup does not make verify fail. The code "abc" is not a number and gets the check
  // code 0000.
  auto refused = RunTool({support::MakeToken(server.Host()), "verify", "abc"});
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(
      refused.out,
      R"({"code":"success","data":{"find":{},"number":"abc","verify":"0000"},"info":"生成验证码成功"})"
      "\n");
  // Nothing is expected to listen on port 1, so the connection fails. The check code is worked out
  // locally, so verify still succeeds and only the find object is empty.
  auto unreachable = RunTool({support::MakeToken("http://127.0.0.1:1"), "verify", "7"});
  EXPECT_EQ(unreachable.status, 0);
  EXPECT_EQ(unreachable.out, R"({"code":"success","data":{"find":{},"number":"7","verify":")" +
                                 code::MinUrlVerify("7") +
                                 R"("},"info":"生成验证码成功"})"
                                 "\n");
}

}  // namespace
