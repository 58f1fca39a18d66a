// A run owns its folder against neighbours that may write in `target`: ids
// that would share a folder or fail late are refused up front, links planted
// at the run's own names never make it touch what they lead to, closed
// standard streams never become its files, and a read-only target is no
// "busy" batch.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <thread>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::BatchReply;
using support::CreateError;
using support::CreateFixture;
using support::DefaultRule;
namespace fs = std::filesystem;

constexpr char kCreateOk[] = "nolq创建成功";

std::string Info(const support::RunResult& r) {
  auto envelope = json::parse(r.out, nullptr, false);
  return envelope.is_object() && envelope["info"].is_string() ? envelope["info"].get<std::string>()
                                                              : "(no envelope) " + r.out;
}

std::string Refused(const std::string& id) {
  return CreateError("批次号不能用作文件夹名: \\\"" + support::JsonString(id) + "\\\"");
}

const json kRange = {{"min", {{"range_start", 100}, {"range_number", 5}}}};

// Whether `path` (as the tool names it) exists for a Windows program: asked
// through the Windows build's probe under Wine.
bool ExistsForWindows(const std::string& path) {
  const std::string probe =
      fs::path(support::ToolExecutable()).parent_path() / "nolq-platform-probe.exe";
  EXPECT_TRUE(fs::exists(probe)) << probe;
  auto command = support::ToolCommand();
  std::string wine = command.front();
  std::vector<std::string> args(command.begin() + 1, command.end() - 1);
  args.insert(args.end(), {probe, path});
  support::RunOptions quiet;
  quiet.env["WINEDEBUG"] = "-all";
  auto r = support::RunProgram(wine.find('/') == std::string::npos ? "/usr/bin/" + wine : wine,
                               args, quiet);
  return r.out.find("exists:1") != std::string::npos;
}

// Windows gives a folder a second, short name: under Wine `LONG~2V2` for
// `LONGBATCHNAME` (NTFS would say `LONGBA~1`). An id holding '~' is refused,
// whichever of the two comes first; elsewhere '~' is an ordinary letter.
TEST(Neighbour, ShortNameNeverSharesAFolder) {
  const std::string alias = "LONG~2V2", id = "LONGBATCHNAME";
  if (!support::UnderWine()) {
    CreateFixture f;
    EXPECT_EQ(Info(f.Create(alias, BatchReply(DefaultRule(), kRange))), kCreateOk);
    EXPECT_EQ(Info(f.Create(id, BatchReply(DefaultRule(), kRange))), kCreateOk);
    EXPECT_EQ(support::NamesIn(f.dir.Folder()),
              (std::vector<std::string>{id + ".zip", alias + ".zip"}));
    return;
  }
  {
    SCOPED_TRACE("long name first: its folder stands while the alias asks");
    CreateFixture f;
    fs::create_directories(f.dir.path() / id);
    support::WriteFile(f.dir.path() / id / "max.txt", "the long batch's\n");
    ASSERT_TRUE(ExistsForWindows(f.Target() + alias + "\\max.txt"))
        << "this Wine names the folder otherwise; the test needs its short name";
    EXPECT_EQ(f.Create(alias, BatchReply(DefaultRule(), kRange)).out, Refused(alias));
    EXPECT_TRUE(f.server.Requests().empty());
    EXPECT_EQ(support::Snapshot(f.dir.Folder()),
              (std::map<std::string, std::string>{{id, "<folder>"},
                                                  {id + "/max.txt", "the long batch's\n"}}));
  }
  {
    SCOPED_TRACE("alias first: refused, then the long name is a batch of its own");
    CreateFixture f;
    EXPECT_EQ(f.Create(alias, BatchReply(DefaultRule(), kRange)).out, Refused(alias));
    EXPECT_TRUE(f.server.Requests().empty());
    EXPECT_TRUE(fs::is_empty(f.dir.path()));
    EXPECT_EQ(Info(f.Create(id, BatchReply(DefaultRule(), kRange))), kCreateOk);
    EXPECT_EQ(support::NamesSettleTo(f.dir.Folder(), {id + ".zip"}),
              std::vector<std::string>{id + ".zip"});
  }
}

// The longest name a batch needs is `<id>.zip.part`: 255 bytes (Windows: 255
// UTF-16 units) is the limit of one name, counted from the last separator of
// `target` + id, as `target` is a prefix.
TEST(Neighbour, IdsWithinTheNameLimit) {
  struct Row {
    const char* name;
    std::string prefix;  // added to the target folder
    std::string id;
    bool fits;
  } rows[] = {
      {"246 letters", "", std::string(246, 'a'), true},
      {"247 letters", "", std::string(247, 'a'), false},
      {"a prefix's letters count", "pre", std::string(243, 'b'), true},
      {"a prefix's letters count, one past", "pre", std::string(244, 'b'), false},
  };
  std::vector<Row> all(std::begin(rows), std::end(rows));
  std::string e123;
  for (int k = 0; k < 123; ++k) {
    e123 += "é";
  }
  all.push_back({"123 two-byte letters", "", e123, true});
  if (!support::UnderWine()) {
    // Windows counts them as 124 units; Wine stores them in UTF-8 bytes on the
    // host's file system, whose limit it does not report.
    all.push_back({"124 two-byte letters", "", e123 + "é", false});
  }
  for (const Row& row : all) {
    SCOPED_TRACE(row.name);
    CreateFixture f;
    f.server.Always({200, BatchReply(DefaultRule(), kRange)});
    const std::string target = f.Target() + row.prefix;
    auto r = support::RunTool(
        {support::MakeToken(f.server.Host(), support::kSecret, target), "create", row.id});
    if (row.fits) {
      EXPECT_EQ(Info(r), kCreateOk) << r.err.substr(0, 2000);
      EXPECT_EQ(support::NamesSettleTo(f.dir.Folder(), {row.prefix + row.id + ".zip"}),
                std::vector<std::string>{row.prefix + row.id + ".zip"});
    } else {
      EXPECT_EQ(r.out, Refused(row.id));
      EXPECT_TRUE(f.server.Requests().empty());
      EXPECT_TRUE(fs::is_empty(f.dir.path()));
    }
  }
}

// A link that a neighbour put at one of the run's own names, leading outside
// `target`: what it leads to stays as it was, whatever the run answers.
TEST(Neighbour, PlantedLinksLeadNowhere) {
  struct Row {
    const char* name;
    std::string link;  // inside the target folder
  } rows[] = {
      {"at the lock", "B1.lock"},
      {"at the temporary archive", "B1.zip.part"},
      {"in the batch folder", "B1/notes.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CreateFixture f;
    support::TempDir outside;
    const fs::path kept = outside.path() / "kept.txt";
    support::WriteFile(kept, "someone else's\n");
    fs::create_directories((f.dir.path() / row.link).parent_path());
    fs::create_symlink(kept, f.dir.path() / row.link);
    auto r = f.Create("B1", BatchReply(DefaultRule(), kRange));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Info(r).rfind("(no envelope)", 0) == 0) << r.out;
    EXPECT_EQ(support::ReadFile(kept), "someone else's\n");
    EXPECT_EQ(support::NamesIn(outside.path().string()), std::vector<std::string>{"kept.txt"});
  }
}

// A lock file that no run holds (its holder died; on Windows only when
// Wine's server died with it) is taken over and removed with the run's own.
TEST(Neighbour, StaleLockFileIsTakenOver) {
  CreateFixture f;
  support::WriteFile(f.dir.path() / "B1.lock", "");
  EXPECT_EQ(Info(f.Create("B1", BatchReply(DefaultRule(), kRange))), kCreateOk);
  EXPECT_EQ(support::NamesSettleTo(f.dir.Folder(), {"B1.zip"}), std::vector<std::string>{"B1.zip"});
}

// A scratch file that a dead run left in the target folder (under Wine when
// its server died) is removed by the next create there; names that only look
// alike, and a link under the scratch pattern, are not touched.
TEST(Neighbour, StaleScratchIsRemoved) {
  if (!support::UnderWine()) {
    GTEST_SKIP() << "the Linux build's scratch file never has a name";
  }
  CreateFixture f;
  support::TempDir outside;
  support::WriteFile(outside.path() / "kept.txt", "someone else's\n");
  for (const char* name : {"~nolq-4000000-0.tmp", "~nolq-4000000-17.tmp"}) {
    support::WriteFile(f.dir.path() / name, "a dead run's stream");
  }
  const std::vector<std::string> alike = {"~nolq-x-0.tmp", "~nolq-1-2.txt", "~nolq-1-2-3.tmp",
                                          "~nolq--.tmp"};
  for (const std::string& name : alike) {
    support::WriteFile(f.dir.path() / name, "not a scratch file");
  }
  fs::create_symlink(outside.path() / "kept.txt", f.dir.path() / "~nolq-4000001-0.tmp");

  EXPECT_EQ(Info(f.Create("B1", BatchReply(DefaultRule(), kRange))), kCreateOk);
  std::vector<std::string> expected = alike;
  expected.insert(expected.end(), {"B1.zip", "~nolq-4000001-0.tmp"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(support::NamesSettleTo(f.dir.Folder(), expected), expected);
  EXPECT_EQ(support::ReadFile(outside.path() / "kept.txt"), "someone else's\n");
}

// A run that sweeps stale scratch files while another run's is in use leaves
// that one alone: the other run's archive is whole.
TEST(Neighbour, ScratchInUseSurvivesTheSweep) {
  CreateFixture f;
  json rule = DefaultRule();
  rule["template"] = "{min}|{number}|{encode}|{numurl}|{minver}";
  rule["min_length"] = 19;
  rule["hex_length"] = 16;
  const std::string big =
      BatchReply(rule, {{"min", {{"range_start", 100000000001}, {"range_number", 60000}}}});
  f.server.Always({200, big});
  const std::string token = support::MakeToken(f.server.Host(), support::kSecret, f.Target());
  ASSERT_EQ(Info(support::RunTool({token, "create", "alone"})), kCreateOk);

  support::RunResult first;
  std::atomic<bool> done{false};
  std::thread run([&] {
    first = support::RunTool({token, "create", "B1"});
    done = true;
  });
  // Until the first run's folder is there (or it has ended), then the second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done && !fs::exists(f.dir.path() / "B1") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto second = support::RunTool({token, "create", "B2"});
  run.join();
  EXPECT_EQ(Info(first), kCreateOk);
  EXPECT_EQ(Info(second), kCreateOk);
  EXPECT_EQ(support::ArchiveContents(f.ArchivePath("B1")),
            support::ArchiveContents(f.ArchivePath("alone")));
  EXPECT_EQ(support::ArchiveContents(f.ArchivePath("B2")),
            support::ArchiveContents(f.ArchivePath("alone")));
}

// Standard streams the caller closed: files the run opens must not take their
// numbers, or the log would be written into the batch's files.
TEST(Neighbour, ClosedStandardStreams) {
  if (support::UnderWine()) {
    // Seen with Wine 8.0: started with standard output and error closed it
    // ran none of the tool (no archive, status 0) or hung, its server then
    // stuck ("Protocol error: partial recvmsg"). Windows itself never gives
    // a file a standard handle, so the Windows build has nothing to mend.
    GTEST_SKIP() << "Wine breaks before the tool runs when a standard descriptor is closed";
  }
  struct Row {
    const char* name;
    std::string redirections;
  } rows[] = {
      {"output", ">&-"},
      {"error", "2>&-"},
      {"all three", "<&- >&- 2>&-"},
  };
  CreateFixture f;
  f.server.Always({200, BatchReply(DefaultRule(), kRange)});
  const std::string token = support::MakeToken(f.server.Host(), support::kSecret, f.Target());
  ASSERT_EQ(Info(support::RunTool({token, "create", "alone"})), kCreateOk);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + row.redirections};
    std::vector<std::string> command = support::ToolCommand();
    if (command.front().find('/') == std::string::npos) {
      command.front() = "/usr/bin/" + command.front();
    }
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), {token, "create", "B1"});
    support::RunOptions options;
    options.env["WINEDEBUG"] = "-all";
    auto r = support::RunProgram("/bin/sh", args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    support::ExpectNoSecret(r.out + r.err, "the run's output");
    EXPECT_EQ(support::ArchiveContents(f.ArchivePath("B1")),
              support::ArchiveContents(f.ArchivePath("alone")));
    EXPECT_EQ(support::NamesSettleTo(f.dir.Folder(), {"B1.zip", "alone.zip"}),
              (std::vector<std::string>{"B1.zip", "alone.zip"}));
  }
}

// A target the run may not write: the run says why, and never that another
// run makes the batch (a caller retrying on "busy" would retry for ever).
TEST(Neighbour, ReadOnlyTargetIsNotBusy) {
  CreateFixture f;
  const fs::path target = f.dir.path() / "ro";
  fs::create_directories(target);
  if (::mount("tmpfs", target.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is refused here";
  }
  f.server.Always({200, BatchReply(DefaultRule(), kRange)});
  auto r = support::RunTool({support::MakeToken(f.server.Host(), support::kSecret,
                                                support::ToolPath(target.string() + "/")),
                             "create", "B9"});
  ::umount2(target.c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string info = Info(r);
  EXPECT_EQ(info.rfind("nolq创建失败, 原因: ", 0), 0u) << info;
  EXPECT_EQ(info.find("正在由另一个进程生成"), std::string::npos) << info;
  EXPECT_NE(info.find(support::ToolPath(target.string() + "/B9.lock")), std::string::npos) << info;
}

}  // namespace
