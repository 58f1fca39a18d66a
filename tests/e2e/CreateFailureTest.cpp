// create's refusals, errors, fatal stops and clean-up.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::BatchReply;
using support::CreateError;
using support::CreateFixture;
using support::DefaultRule;
namespace fs = std::filesystem;

// These tests tell two kinds of failure apart. A reported error exits with 0, prints an error
// envelope and leaves no batch folder; a fatal stop exits with 1, prints nothing on standard
// output, puts its reason in the last log line and leaves what was written so far. The fixture's
// scripted server supplies the reply, and each test then judges the exit status, the output, the
// log and the files on disk. This range, min codes 100 to 104 with no mid or max entry, serves
// wherever the range is not the point.
const json kRange = {{"min", {{"range_start", 100}, {"range_number", 5}}}};

TEST(CreateFailure, RefusedBatchIdsSendNothing) {
  CreateFixture f;
  // Beside the path-like ids, those whose folder would stand on another
  // batch's archive, temporary archive or lock (letter case ignored), and on
  // Windows those that Windows would cut to another batch's folder. Control
  // characters (C0, DEL, C1) would reach the log raw.
  std::vector<std::string> ids = {"",       ".",       "..",     "a/b",         "a\\b",
                                  "c:",     "../x",    "/abs",   "B1.zip",      "B1.ZIP",
                                  "x.part", "x.Lock",  "y.lock", "B1.zip.part", "a\nb",
                                  "a\rb",   "\x1b[2J", "a\tb",   "a\x7f",       "a\u0085b"};
  if (support::UnderWine()) {
    // Also a short name's '~' and what no Windows name may hold.
    ids.insert(ids.end(),
               {"W.", "W ", "W.. ", "LONG~2V2", "a~", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b"});
  }
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    auto r = f.Create(id, BatchReply(DefaultRule(), kRange));
    EXPECT_EQ(r.status, 0);
    // Parsing undoes the JSON escapes, so the info can be compared with the raw id even when that
    // holds a line break or an escape character.
    auto envelope = json::parse(r.out);
    EXPECT_EQ(envelope["code"], "error");
    EXPECT_EQ(envelope["info"],
              std::string("nolq创建失败, 原因: 批次号不能用作文件夹名: \"") + id + "\"");
  }
  // One server and one folder serve the whole loop, so a request sent or a file made for any of
  // the ids shows up here. The id must therefore be judged before the back office is asked.
  EXPECT_TRUE(f.server.Requests().empty());
  EXPECT_TRUE(fs::is_empty(f.dir.path()));
}

// Near misses of the refused endings: "B.zip.1" and "a.zipx" hold ".zip" but do not end in it,
// "zip" and "lock" lack the dot, and U+00A0 is the first character past the C1 controls.
TEST(CreateFailure, NeighboursOfRefusedIdsAreBatches) {
  CreateFixture f;
  std::vector<std::string> ids = {"B.zip.1", "zip", "a.zipx", "lock", "a\u00a0b", "é"};
  if (!support::UnderWine()) {
    ids.insert(ids.end(), {"W.", "A~1"});  // a POSIX host keeps the dot; '~' is a letter
  }
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    auto r = f.Create(id, BatchReply(DefaultRule(), kRange));
    EXPECT_EQ(json::parse(r.out)["info"], "nolq创建成功");
    EXPECT_TRUE(fs::exists(f.ArchivePath(id)));
  }
}

TEST(CreateFailure, RefusalKeepsAnEarlierArchive) {
  CreateFixture f;
  ASSERT_EQ(f.Create("B1", BatchReply(DefaultRule(), kRange)).status, 0);
  std::string before = support::ReadFile(f.ArchivePath("B1"));
  // A reply with code 0 is a refusal, and its info becomes the reason in the envelope. The archive
  // from the first run must stay byte for byte as it was.
  auto r = f.Create("B1", R"({"code":0,"info":"批次已作废"})");
  EXPECT_EQ(r.out, CreateError("批次已作废"));
  EXPECT_EQ(support::ReadFile(f.ArchivePath("B1")), before);
  EXPECT_FALSE(fs::exists(f.dir.path() / "B1"));

  // A success replaces it.
  json rule = DefaultRule();
  rule["template"] = "new {min}";
  ASSERT_EQ(f.Create("B1", BatchReply(rule, kRange)).status, 0);
  auto archive = support::ReadArchive(f.ArchivePath("B1"));
  // Eight bytes cover just the first of the five lines, "new 100" and its line end.
  EXPECT_EQ(archive.Content("min.txt").substr(0, 8), "new 100\n");
}

TEST(CreateFailure, RepliesOutsideTheShapesAreErrors) {
  json no_number_rule = DefaultRule();
  no_number_rule["sns_start"] = "1";
  json no_template = DefaultRule();
  no_template.erase("template");
  json zero_mid_min = DefaultRule();
  zero_mid_min["mid_min"] = 0;
  json zero_max_mid = DefaultRule();
  zero_max_mid["max_mid"] = 0;
  json long_number = DefaultRule();
  long_number["min_length"] = 20;  // noise count 16: the number code holds a letter
  json too_much_noise = DefaultRule();
  too_much_noise["min_length"] = 60;
  json huge_sns = DefaultRule();
  huge_sns["sns_length"] = 1e18;
  json huge_ver = DefaultRule();
  huge_ver["ver_length"] = 70000;
  // A zero divisor is tried with a range that starts the level it serves: mid_min with a mid start
  // of 5, max_mid with a max start of 5. kRange starts neither level.
  json mid_range = {{"mid", {{"range_start", 5}, {"range_number", 1}}},
                    {"min", {{"range_start", 100}, {"range_number", 1}}}};
  json max_range = {{"max", {{"range_start", 5}, {"range_number", 1}}},
                    {"min", {{"range_start", 100}, {"range_number", 1}}}};
  struct Row {
    const char* name;
    std::string reply;
    // May be just the beginning of the reason: "sns_length过大: " leaves open how the number after
    // it is written. The last row's start, 562949953421312, is one above the limit its message
    // names.
    std::string message;
  } rows[] = {
      {"grant without data", R"({"code":1,"data":"x"})", "接口返回的data不是对象"},
      {"no rule", R"({"code":1,"data":{"range":{}}})", "接口的nolq规则不能为空！"},
      {"rule not an object", R"({"code":1,"data":{"rule":[],"range":{}}})",
       "接口的nolq规则不能为空！"},
      {"no range", R"({"code":1,"data":{"rule":{}}})", "接口的nolq范围不能为空！"},
      {"rule number a string", BatchReply(no_number_rule, kRange),
       "接口的nolq规则缺少数字sns_start"},
      {"range entry null", BatchReply(DefaultRule(), {{"mid", nullptr}}),
       "接口的nolq范围mid不是对象"},
      {"range start missing", BatchReply(DefaultRule(), {{"min", {{"range_number", 1}}}}),
       "接口的nolq范围min缺少数字range_start或range_number"},
      {"no template", BatchReply(no_template, kRange), "接口的nolq规则缺少文字模板template"},
      {"mid_min 0", BatchReply(zero_mid_min, mid_range), "接口的nolq规则mid_min不能为0"},
      {"max_mid 0", BatchReply(zero_max_mid, max_range), "接口的nolq规则max_mid不能为0"},
      {"number code with a letter", BatchReply(long_number, kRange), "数字码含有非数字字符: "},
      {"noise above 35", BatchReply(too_much_noise, kRange), "编码存储位长度60过长, 噪声位数"},
      {"sns_length beyond any label", BatchReply(huge_sns, kRange),
       "接口的nolq规则sns_length过大: "},
      {"ver_length beyond any label", BatchReply(huge_ver, kRange),
       "接口的nolq规则ver_length过大: 70000"},
      {"min code above the limit",
       BatchReply(DefaultRule(),
                  {{"min", {{"range_start", 562949953421312}, {"range_number", 1}}}}),
       "最小码超出可编码范围(562949953421311): 562949953421312"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fixture for each row, so that the empty-folder check below speaks for this reply
    // alone.
    CreateFixture f;
    auto r = f.Create("B1", row.reply);
    EXPECT_EQ(r.status, 0);
    // The last three characters of the expected envelope are the closing quote, the brace and the
    // line end. Without them the rest serves as a prefix, and the reason may run on.
    EXPECT_EQ(
        r.out.rfind(CreateError(row.message).substr(0, CreateError(row.message).size() - 3), 0), 0u)
        << r.out;
    EXPECT_TRUE(fs::is_empty(f.dir.path())) << "clean-up left something";
  }
}

// The storage width is checked line by line, not before the first line: 62 and 63 are written,
// then 64 stops the run. The template prints only {min}, yet the number code is still built for
// each line, so its width matters even when no label shows it.
TEST(CreateFailure, TooShortStorageStopsAndKeepsWhatWasWritten) {
  CreateFixture f;
  json rule = DefaultRule();
  rule["template"] = "{min}";
  rule["min_length"] = 3;  // 62 and 63 have 2 data digits, 64 ("100" in octal) has 3
  json range = {{"mid", {{"range_start", 9}, {"range_number", 1}}},
                {"min", {{"range_start", 62}, {"range_number", 5}}}};
  auto r = f.Create("B1", BatchReply(rule, range));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.LogMessages().back(), "编码存储位长度不足！");
  EXPECT_FALSE(fs::exists(f.ArchivePath("B1")));
  std::string min = support::ReadFile(f.dir.path() / "B1" / "min.txt");
  EXPECT_EQ(min, "62\n63\n");
  // Both written lines belong to mid code 9, so it stands in the file once.
  EXPECT_EQ(support::ReadFile(f.dir.path() / "B1" / "mid.txt"), "9\n");
  // Every progress line of a written line was logged before the stop.
  EXPECT_EQ(r.LogMessages().size(), 3u + 2u + 1u);
}

TEST(CreateFailure, UnusableTargetIsAFatalStop) {
  CreateFixture f;
  support::WriteFile(f.dir.path() / "file", "x");
  std::string target = support::ToolPath(f.dir.Folder() + "file/");
  // The reply is set by hand because this run needs a token with its own target, a path that goes
  // through a regular file and so can't be made into a folder.
  f.server.Always({200, BatchReply(DefaultRule(), kRange)});
  auto r = support::RunTool(
      {support::MakeToken(f.server.Host(), support::kSecret, target), "create", "B1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.LogMessages().back(),
            "create directory " + target + "B1" + support::Sep() + " failed.");
  EXPECT_EQ(r.err.substr(r.err.size() - 9), " failed.\n");  // one line end, not two
}

TEST(CreateFailure, FileThatCannotBeOpenedIsAFatalStop) {
  CreateFixture f;
  // A non-empty folder named min.txt cannot be removed or opened as a file.
  fs::create_directories(f.dir.path() / "B1" / "min.txt" / "x");
  auto r = f.Create("B1", BatchReply(DefaultRule(), kRange));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string last = r.LogMessages().back();
  // Only the beginning is compared, since the text after the path is the system's reason.
  EXPECT_EQ(last.rfind("open " + support::ToolPath(f.dir.Folder() + "B1/min.txt") + ": ", 0), 0u)
      << last;
}

}  // namespace
