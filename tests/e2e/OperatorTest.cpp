// What an operator meets: usage and version, the launch token on standard
// input, and progress lines on demand.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "code/Create.h"
#include "support/CreateSupport.h"
#include "support/Support.h"

namespace {

using nlohmann::json;
using support::RunTool;

// A launch token with the given extra members.
std::string TokenWith(const std::string& host, const std::string& target, const json& extra) {
  // The usual three members go in first and `extra` is merged over them, so a member of the same
  // name would replace the usual one. `extra` must be a JSON object, if only an empty one, as
  // update() throws on other values.
  json object = {{"host", host}, {"auth", support::kSecret}, {"target", target}};
  object.update(extra);
  return support::Base64(object.dump());
}

support::RunOptions WithStdin(const std::string& text) {
  support::RunOptions options;
  options.stdin_text = text;
  return options;
}

// The token as a back office might pipe it: broken into lines, blanks around it.
std::string Piped(const std::string& token) {
  // Leading blanks and a line break come first, then a break after each 20 characters: a token of
  // 45 characters is broken after the 20th and the 40th.
  std::string out = " \t\r\n";
  for (size_t i = 0; i < token.size(); ++i) {
    out += token[i];
    if (i % 20 == 19) {
      out += "\r\n";
    }
  }
  return out + "\n \n";
}

TEST(Operator, HelpVersionAndNoArguments) {
  // The last case shows that --help wins over the arguments that follow it.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--help", "find", "1|min"}}) {
    SCOPED_TRACE(args.size() == 1 ? args[0] : "--help with more arguments");
    auto r = RunTool(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Only the start of the text is fixed, so the rest of the help can change without breaking
    // this check.
    EXPECT_EQ(r.out.rfind("Usage:\n  nolq-coder <launch token> <action> <argument>\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("  nolq-coder - <action> <argument>"), std::string::npos);
  }

  auto version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  const std::string platform = support::UnderWine() ? "Windows" : "Linux";
  // The project version of CMakeLists.txt, its dots taken literally.
  const std::string dotted = std::regex_replace(NOLQ_VERSION, std::regex(R"(\.)"), R"(\.)");
  // The commit is at least seven hexadecimal digits or the word "unknown". regex_match covers the
  // whole output, so an extra line or a missing line break fails.
  EXPECT_TRUE(std::regex_match(
      version.out, std::regex("nolq-coder " + dotted + R"( \(commit ([0-9a-f]{7,}|unknown), )" +
                              platform + "\\)\n")))
      << version.out;

  // Without arguments the hint goes to the log while standard output stays empty, and the exit
  // status is still 0.
  auto none = RunTool({});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.LogMessages(),
            (std::vector<std::string>{"未定义的操作动作", "usage: nolq-coder --help"}));
}

TEST(Operator, TokenOnStandardInputActsAsOnTheCommandLine) {
  support::CreateFixture f;
  const std::string token = support::MakeToken(f.server.Host(), support::kSecret, f.Target());
  json rule = support::DefaultRule();
  // A template of just the number keeps the batch's content predictable; the two create runs use
  // the same id and so must report the same archive.
  rule["template"] = "{min}";
  const std::string batch_reply =
      support::BatchReply(rule, {{"min", {{"range_start", 100}, {"range_number", 3}}}});
  const std::string find_reply = R"({"code":1,"data":{"product":"tea"}})";
  struct Row {
    const char* name;
    std::vector<std::string> args;  // after the token
    std::string reply;
  } rows[] = {
      {"find", {"find", "1234567|min"}, find_reply},
      {"verify", {"verify", "1234567"}, find_reply},
      {"create", {"create", "B1"}, batch_reply},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    f.server.Always({200, row.reply});
    // The two command lines differ in their first argument only: the token itself, or "-" for
    // reading it from standard input.
    std::vector<std::string> on_line = {token}, on_stdin = {"-"};
    on_line.insert(on_line.end(), row.args.begin(), row.args.end());
    on_stdin.insert(on_stdin.end(), row.args.begin(), row.args.end());
    auto expected = RunTool(on_line);
    auto r = RunTool(on_stdin, WithStdin(Piped(token)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    // Equal output alone would also hold if both runs failed in the same way, so success is
    // required too.
    EXPECT_NE(r.out.find(R"("code":"success")"), std::string::npos) << r.out;
    auto seen = f.server.Requests();
    ASSERT_FALSE(seen.empty());
    // The last request belongs to the run that read standard input. Its token has the exact
    // secret, so the line breaks and blanks of the piped text did no harm.
    EXPECT_EQ(seen.back().params.find("token")->second, support::kSecret);
  }
  // Checked after both runs, so this is the archive left by the one that read its token from
  // standard input.
  EXPECT_TRUE(support::ReadArchive(f.ArchivePath("B1")).ok);
}

TEST(Operator, BadTokenOnStandardInputStopsAsOnTheCommandLine) {
  support::ScriptedServer server;
  // The input fails at successive stages: Base64, JSON, then host, then auth. Empty input is valid
  // Base64 of an empty text, so it fails as JSON. "e30=" would be "{}", yet a blank inside it is
  // refused, unlike the line breaks and outer blanks of a piped token.
  struct Row {
    const char* name;
    std::string input;
    const char* message;
  } rows[] = {
      {"nothing", "", "解析 TOKEN#JSON 失败"},
      {"only line breaks", "\r\n\n", "解析 TOKEN#JSON 失败"},
      {"bad character", "e30*\n", "解析 TOKEN#BASE64 失败"},
      {"blank inside", "e3 0=\n", "解析 TOKEN#BASE64 失败"},
      {"JSON null", support::Base64("null"), "解析 HOST#VALUE 失败"},
      {"auth missing", support::Base64(R"({"host":"h"})"), "解析 AUTH#VALUE 失败"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both arguments are well formed for their action, so the token is what stops the run.
    for (const char* action : {"find", "create"}) {
      const std::string arg = std::string(action) == "find" ? "1|min" : "B1";
      auto r = RunTool({"-", action, arg}, WithStdin(row.input));
      EXPECT_EQ(r.status, 1) << action;
      EXPECT_EQ(r.out, "") << action;
      EXPECT_EQ(r.LogMessages(), std::vector<std::string>{row.message}) << action;
    }
  }
  // An undefined action word never takes the token.
  auto r = RunTool({"-", "delete", "B1"}, WithStdin("e30*"));
  // This input would end with status 1 and the Base64 message if it were read; status 0 and the
  // message about the action show that the action is checked first.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.LogMessages(), std::vector<std::string>{"未定义的操作动作"});
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Operator, ProgressLinesOnDemand) {
  support::CreateFixture f;
  json rule = support::DefaultRule();
  rule["template"] = "{min}";
  f.server.Always(
      {200, support::BatchReply(rule, {{"min", {{"range_start", 100}, {"range_number", 10}}}})});
  const std::vector<int> every = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // `logged` holds the indexes, from 0, of the numbers that get a progress line. With 3 these are
  // 2, 5 and 8, the third, sixth and ninth, plus 9, as the last number is logged whatever the
  // step. 2.9 counts as 2, while 0.5 becomes 0 and, like negative or non-numeric values, logs
  // every line. 1e30 fits no integer type and must act like any step past the end.
  struct Row {
    const char* name;
    json extra;  // launch-token members besides host, auth and target
    std::vector<int> logged;
  } rows[] = {
      {"absent", json::object(), every},
      {"1", {{"progress", 1}}, every},
      {"3", {{"progress", 3}}, {2, 5, 8, 9}},
      {"2.9 truncated", {{"progress", 2.9}}, {1, 3, 5, 7, 9}},
      {"10", {{"progress", 10}}, {9}},
      {"1000", {{"progress", 1000}}, {9}},
      {"1e30", {{"progress", 1e30}}, {9}},
      {"0", {{"progress", 0}}, every},
      {"0.5", {{"progress", 0.5}}, every},
      {"negative", {{"progress", -3}}, every},
      {"a text", {{"progress", "3"}}, every},
      {"null", {{"progress", nullptr}}, every},
  };
  std::string min_txt;
  for (int i = 0; i < 10; ++i) {
    min_txt += std::to_string(100 + i) + "\n";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = RunTool({TokenWith(f.server.Host(), f.Target(), row.extra), "create", "B1"});
    EXPECT_EQ(r.status, 0);
    // The path is escaped as JSON text because the separators of a Windows path are backslashes.
    EXPECT_EQ(r.out, R"({"code":"success","data":{"file":")" +
                         support::JsonString(f.ToolArchivePath("B1")) +
                         R"("},"info":"nolq创建成功"})"
                         "\n");
    std::vector<std::string> progress, expected;
    for (const std::string& message : r.LogMessages()) {
      // The log has other messages too; only those starting with the progress wording are
      // compared.
      if (message.rfind("创建nolq单行数据", 0) == 0) {
        progress.push_back(message);
      }
    }
    // Index 2 stands for the number 102 and the progress text for 2 of 10. The blank at the end is
    // part of the message.
    for (int i : row.logged) {
      expected.push_back("创建nolq单行数据 (" + code::ProgressText(i, 10) + ") >> " +
                         std::to_string(100 + i) + " ");
    }
    EXPECT_EQ(progress, expected);
    // The batch itself does not depend on what is logged.
    auto archive = support::ReadArchive(f.ArchivePath("B1"));
    ASSERT_TRUE(archive.ok);
    EXPECT_EQ(archive.Content("min.txt"), min_txt);
  }
}

}  // namespace
