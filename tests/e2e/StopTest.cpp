// What a stopped or killed create leaves: exactly the batch's own files, and
// nothing that a later run of the batch packs; and a success is reported only
// for an archive already on the disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::BatchReply;
using support::CreateFixture;
using support::DefaultRule;
namespace fs = std::filesystem;

// What stands beside a stopped run's batch folder: the folder and, on POSIX
// hosts, the dead holder's empty lock file (taken over by the next run).
std::vector<std::string> BesideAStoppedRun() {
  if (support::UnderWine()) {
    return {"B1"};
  }
  return {"B1", "B1.lock"};
}

// A rule whose min lines are long and varied, and the same whatever the back
// office's address: the batch is several MB.
json LongLinesRule() {
  json rule = DefaultRule();
  rule["template"] = "{min} {number} {encode} {minver} {numver} padding-padding-padding-padding";
  return rule;
}

TEST(Stopped, FatalStopsLeaveExactlyTheBatchFiles) {
  json short_number = DefaultRule();
  short_number["template"] = "{min}";
  short_number["min_length"] = 3;  // 62 and 63 have 2 data digits, 64 ("100" in octal) has 3
  json short_encode = DefaultRule();
  short_encode["template"] = "{min} {encode}";
  short_encode["hex_length"] = 6;
  const std::string long_reply =
      BatchReply(LongLinesRule(), {{"min", {{"range_start", 100000}, {"range_number", 20000}}}});
  std::string long_min;
  {
    CreateFixture lone;
    ASSERT_EQ(lone.Create("B1", long_reply).status, 0);
    long_min = support::ReadArchive(lone.ArchivePath("B1")).Content("min.txt");
    ASSERT_GT(long_min.size(), 512u * 1024u);
  }
  struct Row {
    const char* name;
    std::string reply;
    std::optional<long> file_size_limit;
    std::map<std::string, std::string> files;  // the batch folder afterwards
  } rows[] = {
      {"number code too short",
       BatchReply(short_number, {{"mid", {{"range_start", 9}, {"range_number", 1}}},
                                 {"min", {{"range_start", 62}, {"range_number", 5}}}}),
       std::nullopt,
       {{"max.txt", ""}, {"mid.txt", "9\n"}, {"min.txt", "62\n63\n"}}},
      {"encode code too short",
       BatchReply(short_encode, {{"min", {{"range_start", 62}, {"range_number", 5}}}}),
       std::nullopt,
       {{"max.txt", ""}, {"mid.txt", ""}, {"min.txt", ""}}},
      {"a batch file that cannot be written",
       long_reply,
       512 * 1024,
       {{"max.txt", ""}, {"mid.txt", ""}, {"min.txt", long_min.substr(0, 512 * 1024)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CreateFixture f;
    f.server.Always({200, row.reply});
    support::RunOptions options;
    options.file_size_limit = row.file_size_limit;
    auto r = support::RunTool(
        {support::MakeToken(f.server.Host(), support::kSecret, f.Target()), "create", "B1"},
        options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(support::NamesSettleTo(f.dir.Folder(), BesideAStoppedRun()), BesideAStoppedRun());
    auto files = support::Snapshot(f.dir.Folder() + "B1");
    EXPECT_EQ(files.size(), row.files.size());
    for (const auto& [name, content] : row.files) {
      EXPECT_TRUE(files[name] == content) << name << " holds " << files[name].size() << " bytes";
    }
  }
}

// Kills a create of the batch once its log has `fraction` of a whole run's
// `full_log` bytes: the run logs every line, so it is then making lines.
support::RunResult CreateKilledAt(CreateFixture& f, const std::string& reply, double fraction,
                                  std::uintmax_t full_log) {
  f.server.Always({200, reply});
  support::RunOptions options;
  options.kill_when = [&](std::string_view err) {
    return static_cast<double>(err.size()) >= fraction * static_cast<double>(full_log);
  };
  return support::RunTool(
      {support::MakeToken(f.server.Host(), support::kSecret, f.Target()), "create", "B1"}, options);
}

TEST(Stopped, KilledRunNeverReachesALaterArchive) {
  const std::string reply =
      BatchReply(LongLinesRule(), {{"min", {{"range_start", 100000}, {"range_number", 40000}}}});
  std::map<std::string, std::string> lone;
  std::uintmax_t full_log = 0;
  {
    CreateFixture f;
    const auto whole = f.Create("B1", reply);
    ASSERT_EQ(whole.status, 0);
    full_log = whole.err.size();
    lone = support::ArchiveContents(f.ArchivePath("B1"));
  }
  ASSERT_GT(lone["min.txt"].size(), 2u << 20);

  CreateFixture f;
  for (double fraction : {0.3, 0.7}) {
    SCOPED_TRACE(fraction);
    auto killed = CreateKilledAt(f, reply, fraction, full_log);
    ASSERT_EQ(killed.status, 128 + 9) << "the run was not killed: " << killed.out;
    // The dead run's folder holds only the batch's own files.
    EXPECT_EQ(support::NamesIn((f.dir.path() / "B1").string()),
              (std::vector<std::string>{"max.txt", "mid.txt", "min.txt"}));

    auto again = f.Create("B1", reply);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(json::parse(again.out)["info"], "nolq创建成功");
    auto entries = support::ArchiveContents(f.ArchivePath("B1"));
    EXPECT_EQ(entries.size(), lone.size());
    for (const auto& [name, content] : lone) {
      EXPECT_TRUE(entries[name] == content) << name << " differs from a lone run's";
    }
    EXPECT_EQ(support::NamesSettleTo(f.dir.Folder(), {"B1.zip"}),
              (std::vector<std::string>{"B1.zip"}));
  }
}

// The order of the calls that put the archive on the disk, as strace sees
// them: the temporary archive's data, its rename, the folder's names, and
// only then the success envelope.
TEST(Stopped, SuccessComesAfterTheArchiveIsOnTheDisk) {
  if (support::UnderWine()) {
    GTEST_SKIP() << "strace of the Wine process shows Wine's calls, not the tool's";
  }
  if (!fs::exists("/usr/bin/strace")) {
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  }
  CreateFixture f;
  f.server.Always(
      {200, BatchReply(DefaultRule(), {{"min", {{"range_start", 100}, {"range_number", 50}}}})});
  const std::string trace = f.dir.Folder() + "trace";
  support::RunOptions traced;
  traced.env["ASAN_OPTIONS"] = "detect_leaks=0";  // LeakSanitizer cannot run under ptrace
  auto r = support::RunProgram(
      "/usr/bin/strace",
      {"-f", "-qq", "-e", "trace=fdatasync,fsync,rename,renameat,renameat2,write", "-o", trace,
       support::ToolExecutable(), support::MakeToken(f.server.Host(), support::kSecret, f.Target()),
       "create", "B1"},
      traced);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(json::parse(r.out)["info"], "nolq创建成功");
  std::vector<std::string> steps;
  for (const std::string& line : support::Lines(support::ReadFile(trace))) {
    if (line.find("fdatasync(") != std::string::npos) {
      steps.push_back("fdatasync");
    } else if (line.find("rename") != std::string::npos &&
               line.find("B1.zip.part") != std::string::npos) {
      steps.push_back("rename");
    } else if (line.find("fsync(") != std::string::npos) {
      steps.push_back("fsync");
    } else if (line.find("write(1, \"{") != std::string::npos) {
      steps.push_back("envelope");
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"fdatasync", "rename", "fsync", "envelope"}));
}

}  // namespace
