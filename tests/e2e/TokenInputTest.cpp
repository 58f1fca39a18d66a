// A launch token on standard input as editors and terminals hand it over: a
// UTF-8 byte-order mark, UTF-16 with its mark, or typed at a terminal.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/Support.h"

namespace {

std::string Utf16(const std::string& ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

TEST(TokenInput, AByteOrderMarkIsSkippedAndUtf16IsDecoded) {
  support::ScriptedServer server;
  server.Always({200, R"({"code":1,"info":"ok","data":{}})"});
  const std::string token = support::MakeToken(server.Host());
  struct Row {
    const char* name;
    std::string input;
  } rows[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + token + "\r\n"},
      {"UTF-16 little-endian", Utf16(token + "\r\n", false)},
      {"UTF-16 big-endian", Utf16(token + "\n", true)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::RunOptions options;
    options.stdin_text = row.input;
    auto r = support::RunTool({"-", "find", "100000000001|min"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("等待从标准输入读取启动令牌"), std::string::npos) << "not a terminal";
    EXPECT_EQ(r.out.rfind(R"({"code":"success")", 0), 0u) << r.out;
  }
}

TEST(TokenInput, ATerminalOnStandardInputIsToldTheTokenIsAwaited) {
  if (support::UnderWine()) {
    // Seen under Wine 8: the awaited line shows (in the OEM code page), but its
    // terminal console ends the input neither on Ctrl-D nor on Ctrl-Z and Enter.
    GTEST_SKIP() << "Wine's terminal console never ends the typed input";
  }
  if (!std::filesystem::exists("/usr/bin/script")) {
    GTEST_SKIP() << "script(1) makes the terminal here; it is missing";
  }
  support::ScriptedServer server;
  server.Always({200, R"({"code":1,"info":"ok","data":{}})"});
  const std::string token = support::MakeToken(server.Host());
  std::string command;
  for (const std::string& word : support::ToolCommand()) {
    command += "'" + word + "' ";
  }
  command += "- find '100000000001|min'";
  support::RunOptions options;
  // Typed at the terminal: the token, Enter, and Ctrl-D to end the input.
  options.stdin_text = token + "\n\x04";
  auto r = support::RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, options);
  EXPECT_EQ(r.status, 0) << r.out;
  // The terminal carries the log and the envelope alike.
  EXPECT_NE(r.out.find("等待从标准输入读取启动令牌 (Base64, 以文件结束符结束: Ctrl-D, "
                       "Windows上Ctrl-Z回车)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"({"code":"success")"), std::string::npos) << r.out;
}

}  // namespace
