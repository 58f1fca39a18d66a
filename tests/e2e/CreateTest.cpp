// The create action end to end: a scripted back office, the real executable,
// the archive read back by Python's zipfile and Info-ZIP.

#include <gtest/gtest.h>

#include <filesystem>

#include "code/CheckCode.h"
#include "code/Coder.h"
#include "code/Create.h"
#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::Archive;
using support::BatchReply;
using support::CreateFixture;
using support::DefaultRule;
using support::Lines;

// CreateAndRead is the common path: it runs create once with a rule and a range, checks the
// envelope, the entry list and that the batch folder is gone, and returns the lines of the three
// files for the test to compare. DefaultRule is the base that tests patch: its type 1 puts ten min
// codes under a mid code and five mid codes under a max code, and its template prints min|mid|max.
// The tests about leftover folders, the default target and a Chinese batch id run the tool
// themselves, because they need another setup or another id.
struct Files {
  std::vector<std::string> max, mid, min;
};

// Runs create and returns the three files from the archive.
Files CreateAndRead(CreateFixture& f, const json& rule, const json& range,
                    support::RunResult* run = nullptr, const std::string& host = "") {
  // An empty host leaves the choice to the fixture; the URL test passes its own.
  auto r = host.empty() ? f.Create("B1", BatchReply(rule, range))
                        : f.Create("B1", BatchReply(rule, range), host);
  EXPECT_EQ(r.status, 0) << r.err;
  // The envelope is compared as one string, so the order of its keys and the single line end count
  // too.
  EXPECT_EQ(r.out, R"({"code":"success","data":{"file":")" +
                       support::JsonString(f.ToolArchivePath("B1")) +
                       R"("},"info":"nolq创建成功"})"
                       "\n");
  if (run) {
    *run = r;
  }
  Archive a = support::ReadArchive(f.ArchivePath("B1"));
  // All three files are expected even when a level yields no codes. An empty vector returned from
  // here therefore means an empty file, not a missing one.
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "max.txt", "mid.txt", "min.txt"}));
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "B1")) << "batch folder left behind";
  return Files{Lines(a.Content("max.txt")), Lines(a.Content("mid.txt")),
               Lines(a.Content("min.txt"))};
}

// Seq(500, 12) gives "500" to "511"; a count of 0 gives an empty list.
std::vector<std::string> Seq(long long from, long long count) {
  std::vector<std::string> out;
  for (long long i = 0; i < count; ++i) {
    out.push_back(std::to_string(from + i));
  }
  return out;
}

TEST(Create, TypeOneHierarchy) {
  CreateFixture f;
  json range = {{"max", {{"range_start", 70}, {"range_number", 1}}},
                {"mid", {{"range_start", 500}, {"range_number", 1}}},
                {"min", {{"range_start", 100}, {"range_number", 120}}}};
  Files files = CreateAndRead(f, DefaultRule(), range);
  ASSERT_EQ(files.min.size(), 120u);
  for (int i = 0; i < 120; ++i) {
    // The min codes run from 100 to 219, so three digits and the bar fill the four characters
    // compared.
    EXPECT_EQ(files.min[static_cast<size_t>(i)].substr(0, 4), std::to_string(100 + i) + "|");
  }
  // Under type 1 the range_number of mid and max, 1 here, does not set how many codes are written.
  // The min lines do: 120 lines / 10 = 12 mid codes, and 12 mid codes in groups of five begin 3
  // max codes.
  EXPECT_EQ(files.mid, Seq(500, 12));
  EXPECT_EQ(files.max, Seq(70, 3));
  EXPECT_EQ(files.min[49], "149|504|70");
  EXPECT_EQ(files.min[50], "150|505|71");
  EXPECT_EQ(files.min[100], "200|510|72");
}

// A level applies when its start is above 0. With a max start of 0, or no max entry, max.txt stays
// empty and {max} prints 0, whatever range_number says. With no min lines, mid.txt and max.txt are
// empty as well, even though both ranges ask for three codes.
TEST(Create, TypeOneCornerCases) {
  struct Row {
    const char* name;
    // Only the keys that differ from DefaultRule.
    json rule_patch;
    json range;
    // With mid_min -2 and max_mid -1, the line at index 1 has 1 / -2 = 0 and stays at mid 20,
    // while index 2 has -1: mid 19, and -1 / -1 = 1 gives max 11. In the last row 2.9, 3.7, 1.99
    // and 3.5 become 2, 3, 1 and 3 before anything is divided, so the third line is the first with
    // mid 4.
    std::vector<std::string> max, mid, min;
  } rows[] = {
      {"mid_min 3, seven lines",
       {{"mid_min", 3}},
       {{"mid", {{"range_start", 40}, {"range_number", 0}}},
        {"min", {{"range_start", 1}, {"range_number", 7}}}},
       {},
       {"40", "41", "42"},
       {"1|40|0", "2|40|0", "3|40|0", "4|41|0", "5|41|0", "6|41|0", "7|42|0"}},
      {"no min lines",
       json::object(),
       {{"max", {{"range_start", 70}, {"range_number", 3}}},
        {"mid", {{"range_start", 500}, {"range_number", 3}}},
        {"min", {{"range_start", 100}, {"range_number", 0}}}},
       {},
       {},
       {}},
      {"max start 0, mid start above 0",
       {{"mid_min", 2}},
       {{"max", {{"range_start", 0}, {"range_number", 3}}},
        {"mid", {{"range_start", 9}, {"range_number", 3}}},
        {"min", {{"range_start", 5}, {"range_number", 3}}}},
       {},
       {"9", "10"},
       {"5|9|0", "6|9|0", "7|10|0"}},
      {"negative divisors truncate toward zero",
       {{"mid_min", -2}, {"max_mid", -1}},
       {{"max", {{"range_start", 10}, {"range_number", 1}}},
        {"mid", {{"range_start", 20}, {"range_number", 1}}},
        {"min", {{"range_start", 1}, {"range_number", 4}}}},
       {"10", "11"},
       {"20", "19"},
       {"1|20|10", "2|20|10", "3|19|11", "4|19|11"}},
      {"fractions truncate",
       {{"mid_min", 2.9}},
       {{"mid", {{"range_start", 3.7}, {"range_number", 1}}},
        {"min", {{"range_start", 1.99}, {"range_number", 3.5}}}},
       {},
       {"3", "4"},
       {"1|3|0", "2|3|0", "3|4|0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CreateFixture f;
    json rule = DefaultRule();
    // update takes an object, so the row without changes holds json::object(): plain braces would
    // make a null, which update rejects.
    rule.update(row.rule_patch);
    Files files = CreateAndRead(f, rule, row.range);
    EXPECT_EQ(files.max, row.max);
    EXPECT_EQ(files.mid, row.mid);
    EXPECT_EQ(files.min, row.min);
  }
}

// Type 2 treats max and mid as independent lists, each as long as its own range_number, and its
// min lines print 0 for both. Types 3 and 0 write min codes only, although the same range also
// offers mid and max.
TEST(Create, OtherTypes) {
  json range = {{"max", {{"range_start", 70}, {"range_number", 3}}},
                {"mid", {{"range_start", 500}, {"range_number", 2}}},
                {"min", {{"range_start", 100}, {"range_number", 2}}}};
  {
    CreateFixture f;
    json rule = DefaultRule();
    rule["type"] = 2;
    Files files = CreateAndRead(f, rule, range);
    EXPECT_EQ(files.max, Seq(70, 3));
    EXPECT_EQ(files.mid, Seq(500, 2));
    EXPECT_EQ(files.min, (std::vector<std::string>{"100|0|0", "101|0|0"}));
  }
  for (int type : {3, 0}) {
    CreateFixture f;
    json rule = DefaultRule();
    rule["type"] = type;
    Files files = CreateAndRead(f, rule, range);
    EXPECT_TRUE(files.max.empty());
    EXPECT_TRUE(files.mid.empty());
    EXPECT_EQ(files.min, (std::vector<std::string>{"100|0|0", "101|0|0"}));
  }
}

// The template is asked for only when there is a min entry; with one, its absence is an error.
// Type 2 lets the max list stand without min lines.
TEST(Create, NoMinEntryNeedsNoTemplate) {
  CreateFixture f;
  json rule = DefaultRule();
  rule.erase("template");
  rule["type"] = 2;
  support::RunResult run;
  Files files = CreateAndRead(f, rule, {{"max", {{"range_start", 1}, {"range_number", 2}}}}, &run);
  EXPECT_EQ(files.max, Seq(1, 2));
  EXPECT_TRUE(files.min.empty());
  for (const std::string& line : run.LogMessages()) {
    // Progress is logged per min line, so a run without any must not log it.
    EXPECT_EQ(line.find("创建nolq单行数据"), std::string::npos);
  }
}

// Unlike mid and max, min may start at 0 and still yields lines. {sns} counts up by one per line
// from sns_start. sns_length pads but never cuts: 7 at width 3 is "007", 987 at width 2 stays
// "987". Unknown names and other letter case, such as {text} and {MIN}, stay in the line as they
// are.
TEST(Create, PlaceholdersAndTexts) {
  struct Row {
    const char* name;
    json rule_patch;
    json range;
    std::vector<std::string> min;
  } rows[] = {
      {"min start 0",
       {{"template", "{sns}:{min}"}, {"min_length", 6}, {"hex_length", 8}, {"sns_start", 4}},
       {{"min", {{"range_start", 0}, {"range_number", 3}}}},
       {"4:0", "5:0", "6:0"}},
      {"sns padded",
       {{"template", "{sns}"}, {"sns_start", 7}, {"sns_length", 3}},
       {{"min", {{"range_start", 100}, {"range_number", 3}}}},
       {"007", "008", "009"}},
      {"sns longer than its length",
       {{"template", "{sns}"}, {"sns_start", 987}, {"sns_length", 2}},
       {{"min", {{"range_start", 100}, {"range_number", 1}}}},
       {"987"}},
      {"no placeholder",
       {{"template", "plain {text} {MIN}"}},
       {{"min", {{"range_start", 100}, {"range_number", 2}}}},
       {"plain {text} {MIN}", "plain {text} {MIN}"}},
      {"min twice",
       {{"template", "{min}-{min}"}},
       {{"min", {{"range_start", 100}, {"range_number", 1}}}},
       {"100-100"}},
      {"mid and max of levels that do not apply",
       {{"template", "{mid}{max}"}, {"type", 2}},
       {{"min", {{"range_start", 100}, {"range_number", 1}}}},
       {"00"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CreateFixture f;
    json rule = DefaultRule();
    rule.update(row.rule_patch);
    Files files = CreateAndRead(f, rule, row.range);
    EXPECT_EQ(files.min, row.min);
  }
}

TEST(Create, CheckCodeWidths) {
  for (int ver_length : {2, 4, 6}) {
    SCOPED_TRACE(ver_length);
    CreateFixture f;
    json rule = DefaultRule();
    rule["template"] = "{minver}|{midver}|{maxver}";
    rule["ver_length"] = ver_length;
    Files files = CreateAndRead(f, rule,
                                {{"mid", {{"range_start", 500}, {"range_number", 1}}},
                                 {"min", {{"range_start", 100}, {"range_number", 1}}}});
    // Check codes are at least four wide: a ver_length of 2 or 4 gives 4, and 6 gives 6.
    size_t w = static_cast<size_t>(std::max(ver_length, 4));
    ASSERT_EQ(files.min.size(), 1u);
    // The expected codes come from code::VerCode itself, so this pins the width and which value
    // each placeholder is computed from, not the digits. The range has no max entry, so {maxver}
    // is the check code of "0".
    EXPECT_EQ(files.min[0], code::VerCode("100", static_cast<int>(w), code::kPrintFull) + "|" +
                                code::VerCode("500", static_cast<int>(w), code::kPrintFull) + "|" +
                                code::VerCode("0", static_cast<int>(w), code::kPrintFull));
  }
}

TEST(Create, UrlsAndRoundTrips) {
  CreateFixture f;
  json rule = DefaultRule();
  // The spaces matter: the loop below splits each line at white space and expects seven parts, in
  // this order.
  rule["template"] = "{min} {number} {encode} {numurl} {encurl} {midurl} {maxurl}";
  rule["min_length"] = 19;
  rule["hex_length"] = 16;
  json range = {{"max", {{"range_start", 70}, {"range_number", 1}}},
                {"mid", {{"range_start", 500}, {"range_number", 1}}},
                {"min", {{"range_start", 100000000000}, {"range_number", 60}}}};
  const std::string host = f.server.Host() + "/";  // a trailing slash doubles before the path
  Files files = CreateAndRead(f, rule, range, nullptr, host);
  ASSERT_EQ(files.min.size(), 60u);
  for (size_t i = 0; i < files.min.size(); ++i) {
    const std::string& line = files.min[i];
    SCOPED_TRACE(line);
    std::vector<std::string> part;
    std::stringstream ss(line);
    for (std::string p; ss >> p;) {
      part.push_back(p);
    }
    ASSERT_EQ(part.size(), 7u);
    const std::string& min = part[0];
    EXPECT_EQ(part[1].size(), 19u);
    EXPECT_EQ(part[2].size(), 16u);
    // Both codes must lead back to the min code: {number} through DeNumb, and {encode} through
    // DeCode, whose result is again a number code for DeNumb.
    EXPECT_EQ(code::DeNumb(part[1]).value, min);
    EXPECT_EQ(code::DeNumb(code::DeCode(part[2]).value).value, min);
    // Both min URLs carry the check of the min code itself, not of the longer code shown in their
    // path.
    std::string check = code::MinUrlVerify(min);
    EXPECT_EQ(part[3], host + "/n/" + part[1] + "!" + check);
    // {encurl} spells the code in lower case, while {encode} keeps the case that DeCode was given
    // above.
    std::string lower = part[2];
    for (char& c : lower) {
      c = static_cast<char>(tolower(c));
    }
    EXPECT_EQ(part[4], host + "/c/" + lower + "!" + check);
    // The default grouping again: 10 lines to a mid code and 5 * 10 = 50 to a max code. The last
    // line, index 59, has mid 505 and max 71.
    std::string mid = std::to_string(500 + i / 10);
    std::string max = std::to_string(70 + i / 50);
    // Mid and max codes share the "/m/" path, and each carries the check of its own code.
    EXPECT_EQ(part[5], host + "/m/" + mid + "!" + code::MinUrlVerify(mid));
    EXPECT_EQ(part[6], host + "/m/" + max + "!" + code::MinUrlVerify(max));
  }
}

TEST(Create, ProgressLines) {
  CreateFixture f;
  json rule = DefaultRule();
  rule["template"] = "{min}";
  support::RunResult run;
  (void)CreateAndRead(f, rule, {{"min", {{"range_start", 100}, {"range_number", 3}}}}, &run);
  auto log = run.LogMessages();
  ASSERT_EQ(log.size(), 7u);  // request head, body, reply, three lines, elapsed time
  // The percentage counts the line being reported, so the first of three shows 1/3 and the last
  // reaches 100. The whole part is padded to three digits.
  EXPECT_EQ(log[3], "创建nolq单行数据 (033.333333%) >> 100 ");
  EXPECT_EQ(log[4], "创建nolq单行数据 (066.666667%) >> 101 ");
  EXPECT_EQ(log[5], "创建nolq单行数据 (100.000000%) >> 102 ");
  // The duration differs from run to run, so only the words before it are compared.
  EXPECT_EQ(log[6].rfind("创建文件共消耗时间：", 0), 0u);
}

// The number codes hold noise digits, so equal lines show that the noise repeats for the same
// reply. The second run uses the same fixture and batch id and replaces the first archive, which
// is why the first result is kept in memory.
TEST(Create, SameReplySameFiles) {
  CreateFixture f;
  json rule = DefaultRule();
  rule["template"] = "{number} {encode} {numurl}";
  json range = {{"min", {{"range_start", 123456}, {"range_number", 50}}}};
  Files first = CreateAndRead(f, rule, range);
  Files second = CreateAndRead(f, rule, range);
  EXPECT_EQ(first.min, second.min);
}

}  // namespace

namespace {

TEST(Create, EarlierFolderContentIsPackedThenRemoved) {
  CreateFixture f;
  std::filesystem::create_directories(f.dir.path() / "B1" / "a");
  support::WriteFile(f.dir.path() / "B1" / "a" / "b", "bb");
  support::WriteFile(f.dir.path() / "B1" / "z.txt", "zz");
  // Longer than the new content "100\n", so bytes left over from a file that was not emptied would
  // show.
  support::WriteFile(f.dir.path() / "B1" / "min.txt", "old content\n");
  json rule = DefaultRule();
  rule["template"] = "{min}";
  auto r = f.Create("B1", BatchReply(rule, {{"min", {{"range_start", 100}, {"range_number", 1}}}}));
  ASSERT_EQ(r.status, 0);
  auto a = support::ReadArchive(f.ArchivePath("B1"));
  // Files that create did not write, a/b and z.txt, are packed along with its own.
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "a\\", "a\\b", "max.txt", "mid.txt",
                                                 "min.txt", "z.txt"}));
  EXPECT_EQ(a.Content("min.txt"), "100\n");
  EXPECT_TRUE(support::UnzipTestPasses(f.ArchivePath("B1")));
  // The whole folder goes after packing, including the files that were there before the run. They
  // live on only in the archive.
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "B1"));
}

TEST(Create, DefaultTargetIsBesideTheExecutable) {
  support::ScriptedServer server;
  json rule = DefaultRule();
  rule["template"] = "{min}";
  server.Always({200, BatchReply(rule, {{"min", {{"range_start", 100}, {"range_number", 1}}}})});
  // This archive lands beside the real executable and not in a temporary folder, so it has a name
  // of its own and is removed at the end.
  const std::string batch = "default-target-test";
  const std::filesystem::path code_dir =
      std::filesystem::path(support::ToolExecutable()).parent_path() / "code";
  // The token names no target, which is what selects the default folder.
  auto r = support::RunTool({support::MakeToken(server.Host()), "create", batch});
  const std::string archive = (code_dir / (batch + ".zip")).string();
  EXPECT_EQ(r.out, R"({"code":"success","data":{"file":")" +
                       support::JsonString(support::ToolPath(archive)) +
                       R"("},"info":"nolq创建成功"})"
                       "\n");
  EXPECT_TRUE(std::filesystem::exists(archive));
  std::filesystem::remove(archive);
}

// An installed executable's folder is rarely writable: the fatal stop stays
// as it is, after a line that names the way out.
TEST(Create, DefaultTargetThatCannotBeMadeAsksForTarget) {
  support::ScriptedServer server;
  server.Always(
      {200, BatchReply(DefaultRule(), {{"min", {{"range_start", 100}, {"range_number", 1}}}})});
  // The default folder is found from the executable's own place, so a copy runs from a temporary
  // folder where a plain file can occupy the name "code".
  support::TempDir bin;
  std::vector<std::string> command = support::ToolCommand();
  const std::filesystem::path copy = bin.path() / std::filesystem::path(command.back()).filename();
  std::filesystem::copy_file(command.back(), copy);
  support::WriteFile(bin.path() / "code", "a file where the folder would be");
  // The executable is the last element of the command. Anything before it has to stay in front,
  // and the tool's own arguments go after it.
  command.back() = copy.string();
  command.insert(command.end(), {support::MakeToken(server.Host()), "create", "B1"});
  auto r = support::RunProgram(command.front(), {command.begin() + 1, command.end()});
  support::ExpectNoSecret(r.out + r.err, "output");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string target = support::ToolPath(bin.Folder() + "code/");
  const std::vector<std::string> log = r.LogMessages();
  // Without two lines, end() - 2 would point before the beginning, so this has to stop the test.
  ASSERT_GE(log.size(), 2u);
  // The advice comes first, and the fatal line stays the last one in the log.
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{
                "the default output folder " + target +
                    " cannot be made: give \"target\", a folder the tool may write to, in the "
                    "launch token",
                "create directory " + target + "B1" + support::Sep() + " failed."}));
}

}  // namespace

namespace {

// The id has to survive three ways: as a JSON string in the envelope, as a request parameter and
// as a file name.
TEST(Create, ChineseBatchId) {
  CreateFixture f;
  json rule = DefaultRule();
  rule["template"] = "{min}";
  auto r =
      f.Create("批次一", BatchReply(rule, {{"min", {{"range_start", 100}, {"range_number", 2}}}}));
  EXPECT_EQ(r.out, R"({"code":"success","data":{"file":")" +
                       support::JsonString(f.ToolArchivePath("批次一")) +
                       R"("},"info":"nolq创建成功"})"
                       "\n");
  // The parameter as the server received it must equal the original UTF-8 text.
  EXPECT_EQ(f.server.Requests().at(0).params.find("batch")->second, "批次一");
  auto a = support::ReadArchive(f.ArchivePath("批次一"));
  EXPECT_EQ(a.Content("min.txt"), "100\n101\n");
}

}  // namespace
