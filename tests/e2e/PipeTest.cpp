// A caller that stops reading: the tool's writes to a pipe without a reader
// fail, and it still finishes its work and ends normally.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::RunOptions;
using support::RunTool;

TEST(Pipe, StandardOutputReaderGoneBeforeTheEnvelope) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
    const char* reply;  // nullptr: no launch token, no request
  } rows[] = {
      {"find", {"find", "1234567|min"}, R"({"code":1,"data":{"product":"tea"}})"},
      {"find refused", {"find", "1|min"}, R"({"code":0,"info":"不存在"})"},
      {"verify", {"verify", "1234567"}, R"({"code":1,"data":{"product":"tea"}})"},
      {"version", {"--version"}, nullptr},
      {"help", {"--help"}, nullptr},
  };
  RunOptions stdout_gone;
  stdout_gone.out_limit = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::ScriptedServer server;
    std::vector<std::string> args = row.words;
    if (row.reply) {
      server.Always({200, row.reply});
      args.insert(args.begin(), support::MakeToken(server.Host()));
    }
    auto r = RunTool(args, stdout_gone);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(server.Requests().size(), row.reply ? 1u : 0u);
  }
}

TEST(Pipe, CreateFinishesWhenTheLogReaderGoes) {
  // 40,000 progress lines of about 80 bytes: megabytes of log, so the tool
  // writes to standard error long after the reader has gone, whatever the
  // pipe holds. The lines are checked whole below.
  constexpr int kLines = 40000;
  const json range = {{"max", {{"range_start", 70}, {"range_number", 1}}},
                      {"mid", {{"range_start", 500}, {"range_number", 1}}},
                      {"min", {{"range_start", 100}, {"range_number", kLines}}}};
  struct Row {
    const char* name;
    size_t err_read;  // bytes of the log read before its reader goes
    bool out_read;
  } rows[] = {
      {"log reader goes after its first lines", 4096, true},
      {"nobody reads anything", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::CreateFixture f;
    f.server.Always({200, support::BatchReply(support::DefaultRule(), range)});
    RunOptions options;
    options.err_limit = row.err_read;
    if (!row.out_read) {
      options.out_limit = 0;
    }
    auto r =
        RunTool({support::MakeToken(f.server.Host(), support::kSecret, f.Target()), "create", "B1"},
                options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.size(), row.err_read);
    if (row.err_read > 0) {
      EXPECT_EQ(r.LogMessages().front().rfind("HttpRequestHead: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(r.out, row.out_read ? R"({"code":"success","data":{"file":")" +
                                        support::JsonString(f.ToolArchivePath("B1")) +
                                        R"("},"info":"nolq创建成功"})"
                                        "\n"
                                  : "");
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "B1")) << "batch folder left behind";
    support::Archive a = support::ReadArchive(f.ArchivePath("B1"));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "max.txt", "mid.txt", "min.txt"}));
    auto min = support::Lines(a.Content("min.txt"));
    ASSERT_EQ(min.size(), static_cast<size_t>(kLines));
    int wrong = 0;
    for (int i = 0; i < kLines; ++i) {
      std::string want = std::to_string(100 + i) + "|" + std::to_string(500 + i / 10) + "|" +
                         std::to_string(70 + i / 50);
      if (min[static_cast<size_t>(i)] != want && ++wrong <= 3) {
        ADD_FAILURE() << "min line " << i << ": " << min[static_cast<size_t>(i)];
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(support::Lines(a.Content("mid.txt")).size(), static_cast<size_t>(kLines / 10));
    EXPECT_EQ(support::Lines(a.Content("max.txt")).size(), static_cast<size_t>(kLines / 50));
  }
}

}  // namespace
