// create's archive is complete or absent, one run of a batch at a time, and
// nothing outside the target is deleted, read or packed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::BatchReply;
using support::CreateFixture;
using support::DefaultRule;
namespace fs = std::filesystem;

constexpr char kCreateFailed[] = "nolq创建失败, 原因: ";

json MinRange(int count, std::int64_t start = 100) {
  return {{"min", {{"range_start", start}, {"range_number", count}}}};
}

// Twelve-digit min codes, as CodesRule's lengths expect.
constexpr std::int64_t kLongCodes = 100000000001;

// A rule whose lines compress poorly: codes and check codes, no repeated text.
json CodesRule() {
  json rule = DefaultRule();
  rule["min_length"] = 19;
  rule["hex_length"] = 16;
  rule["template"] = "{min} {number} {encode} {minver} {numurl}";
  return rule;
}

std::string Info(const support::RunResult& r) {
  auto envelope = json::parse(r.out, nullptr, false);
  return envelope.is_object() ? envelope.value("info", "") : "<no envelope: " + r.out + ">";
}

// A tmpfs of `size` mounted for the test's life; unusable where mounting is refused.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& where, const std::string& size) : where_(where) {
    fs::create_directories(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) {
      ::umount2(where_.c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST(Integrity, FullFileSystemIsAnErrorAndKeepsTheEarlierArchive) {
  CreateFixture f;
  const std::string reply = BatchReply(CodesRule(), MinRange(3000, kLongCodes));
  // Measured first: room for the text files and half the archive.
  ASSERT_EQ(Info(f.Create("measure", reply)), "nolq创建成功");
  std::uintmax_t text = 0;
  for (const auto& [name, content] : support::ArchiveContents(f.ArchivePath("measure"))) {
    text += content.size();
  }
  const std::uintmax_t room = (text + fs::file_size(f.ArchivePath("measure")) / 2) / 4096 * 4096 +
                              5 * 4096;  // the text files' last pages and the earlier archive
  SmallFileSystem small(f.dir.path() / "small", std::to_string(room));
  if (!small.mounted()) {
    GTEST_SKIP() << "mounting a tmpfs is refused here";
  }
  const fs::path target = f.dir.path() / "small";
  support::WriteFile(target / "B1.zip", "an earlier archive");
  f.server.Always({200, reply});

  auto r = support::RunTool({support::MakeToken(f.server.Host(), support::kSecret,
                                                support::ToolPath(target.string() + "/")),
                             "create", "B1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Info(r).rfind(std::string(kCreateFailed) + "打包批次文件失败: ", 0), 0u) << r.out;
  EXPECT_EQ(support::Snapshot(target.string()),
            (std::map<std::string, std::string>{{"B1.zip", "an earlier archive"}}))
      << "the text files fitted, so only packing can have failed; nothing else may stay";
}

TEST(Integrity, ConcurrentRunsOfOneBatchNeverInterleave) {
  CreateFixture f;
  f.server.Always({200, BatchReply(CodesRule(), MinRange(20000, kLongCodes))});
  const std::string token = support::MakeToken(f.server.Host(), support::kSecret, f.Target());
  ASSERT_EQ(Info(support::RunTool({token, "create", "alone"})), "nolq创建成功");

  std::vector<support::RunResult> results(3);
  std::vector<std::thread> runs;
  for (auto& result : results) {
    runs.emplace_back([&result, &token] { result = support::RunTool({token, "create", "B1"}); });
  }
  for (auto& t : runs) {
    t.join();
  }
  int successes = 0;
  for (const auto& r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    if (Info(r) == "nolq创建成功") {
      ++successes;
    } else {
      EXPECT_EQ(Info(r), std::string(kCreateFailed) + "批次\"B1\"正在由另一个进程生成");
    }
  }
  EXPECT_GE(successes, 1);
  EXPECT_EQ(support::ArchiveContents(f.ArchivePath("B1")),
            support::ArchiveContents(f.ArchivePath("alone")));
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(f.dir.path())) {
    left.push_back(item.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"B1.zip", "alone.zip"}));
}

TEST(Integrity, HeldOrStaleLocks) {
  if (support::UnderWine()) {
    GTEST_SKIP() << "the Windows build locks with share modes, which a POSIX lock does not meet";
  }
  CreateFixture f;
  const std::string lock_path = f.dir.Folder() + "B1.lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto busy = f.Create("B1", BatchReply(DefaultRule(), MinRange(3)));
  EXPECT_EQ(Info(busy), std::string(kCreateFailed) + "批次\"B1\"正在由另一个进程生成");
  EXPECT_FALSE(fs::exists(f.dir.path() / "B1"));

  // A lock file whose holder died (its lock gone with it) is taken over and removed.
  ::close(fd);
  auto taken = f.Create("B1", BatchReply(DefaultRule(), MinRange(3)));
  EXPECT_EQ(Info(taken), "nolq创建成功");
  EXPECT_FALSE(fs::exists(lock_path));
}

TEST(Integrity, FatalStopReleasesTheLock) {
  CreateFixture f;
  json rule = DefaultRule();
  rule["min_length"] = 3;  // too short for the codes: a fatal stop mid-batch
  ASSERT_EQ(f.Create("B1", BatchReply(rule, MinRange(3))).status, 1);
  auto r = f.Create("B1", BatchReply(DefaultRule(), MinRange(3)));
  EXPECT_EQ(Info(r), "nolq创建成功");
}

TEST(Integrity, PollerNeverSeesAPartialArchive) {
  CreateFixture f;
  ASSERT_EQ(Info(f.Create("B1", BatchReply(DefaultRule(), MinRange(10)))), "nolq创建成功");
  const std::string earlier = support::ReadFile(f.ArchivePath("B1"));

  std::atomic<bool> done{false};
  std::vector<std::string> seen;
  std::thread poller([&] {
    while (!done) {
      std::string now = support::ReadFile(f.ArchivePath("B1"));
      if (seen.empty() || seen.back() != now) {
        seen.push_back(std::move(now));
      }
    }
  });
  auto r = f.Create("B1", BatchReply(CodesRule(), MinRange(100000, kLongCodes)));
  done = true;
  poller.join();
  ASSERT_EQ(Info(r), "nolq创建成功");
  const std::string final_bytes = support::ReadFile(f.ArchivePath("B1"));
  for (const std::string& s : seen) {
    EXPECT_TRUE(s == earlier || s == final_bytes) << "a read of " << s.size() << " bytes";
  }
}

TEST(Integrity, LinksNeverLeadOutsideTheTarget) {
  enum class Link { kBatchFolder, kFolderInside, kFileInside };
  struct Row {
    const char* name;
    std::string reply;
    Link link;
  } rows[] = {
      {"refused batch, folder is a link", R"({"code":0,"info":"作废"})", Link::kBatchFolder},
      {"granted batch, folder is a link", BatchReply(DefaultRule(), MinRange(3)),
       Link::kBatchFolder},
      {"link to a folder inside", BatchReply(DefaultRule(), MinRange(3)), Link::kFolderInside},
      {"link to a file inside", BatchReply(DefaultRule(), MinRange(3)), Link::kFileInside},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.link == Link::kFileInside && support::UnderWine()) {
      // Wine shows a link to a file as the file itself; Windows marks it a reparse point.
      continue;
    }
    support::TempDir outside;
    support::WriteFile(outside.path() / "a.txt", "a");
    fs::create_directories(outside.path() / "deep");
    support::WriteFile(outside.path() / "deep" / "b.txt", "b");
    const auto before = support::Snapshot(outside.path().string());

    CreateFixture f;
    const fs::path batch = f.dir.path() / "B1";
    if (row.link == Link::kBatchFolder) {
      fs::create_directory_symlink(outside.path(), batch);
    } else {
      fs::create_directories(batch);
      if (row.link == Link::kFolderInside) {
        fs::create_directory_symlink(outside.path(), batch / "link");
      } else {
        fs::create_symlink(outside.path() / "a.txt", batch / "link");
      }
    }
    auto r = f.Create("B1", row.reply);
    EXPECT_EQ(r.status, 0) << r.err;
    if (row.link == Link::kBatchFolder) {
      EXPECT_EQ(Info(r).rfind(std::string(kCreateFailed) + "批次文件夹是符号链接", 0), 0u) << r.out;
      EXPECT_TRUE(fs::is_symlink(batch));
      EXPECT_FALSE(fs::exists(f.ArchivePath("B1")));
    } else {
      EXPECT_EQ(Info(r), "nolq创建成功");
      auto names = support::ReadArchive(f.ArchivePath("B1")).Names();
      EXPECT_EQ(names, (std::vector<std::string>{"\\", "max.txt", "mid.txt", "min.txt"}));
      if (!support::UnderWine()) {  // Wine can remove a link to a folder by no call of Windows'
        EXPECT_FALSE(fs::exists(fs::symlink_status(batch)));
      }
    }
    EXPECT_EQ(support::Snapshot(outside.path().string()), before);
  }
}

}  // namespace
