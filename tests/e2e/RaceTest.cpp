// A neighbour who may write in the target races the run: swapping a batch
// file for a link, or moving the batch folder away and putting something else
// at its path. A swap may fail the run; it never gives a success whose
// archive differs from a lone run's, and the clean-up never removes what the
// neighbour put there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::BatchReply;
using support::CreateFixture;
using support::DefaultRule;
namespace fs = std::filesystem;

constexpr int kRuns = 12;

std::string Reply() {
  return BatchReply(DefaultRule(), {{"min", {{"range_start", 100}, {"range_number", 20000}}}});
}

// What a lone run of the batch packs.
std::map<std::string, std::string> LoneArchive() {
  CreateFixture lone;
  EXPECT_EQ(lone.Create("B1", Reply()).status, 0);
  return support::ArchiveContents(lone.ArchivePath("B1"));
}

// Runs create of B1 in `f` while `race` runs on a thread of its own until the
// run has ended (it polls `over`); returns whether the envelope was a success.
bool RaceOnce(CreateFixture& f, const std::function<void(const std::atomic<bool>& over)>& race) {
  std::atomic<bool> over{false};
  std::thread racer([&] { race(over); });
  support::RunResult r = f.Create("B1", Reply());
  over = true;
  racer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out)["code"] == "success";
}

// Waits for `path` to stand, or for the run to end; whether it stands.
bool AwaitPath(const std::string& path, const std::atomic<bool>& over) {
  struct stat st;
  while (!over) {
    if (::lstat(path.c_str(), &st) == 0) {
      return true;
    }
  }
  return false;
}

TEST(Race, FileSwappedForALinkIsNeverPacked) {
  const auto lone = LoneArchive();
  ASSERT_FALSE(lone.empty());
  int successes = 0;
  for (int run = 0; run < kRuns; ++run) {
    CreateFixture f;
    const std::string folder = f.dir.Folder() + "B1/";
    const std::string outside = f.dir.Folder() + "outside.txt";
    const std::string link = f.dir.Folder() + "link";
    support::WriteFile(outside, "not the batch's\n");
    fs::create_symlink(outside, link);
    // Each exchange swaps the names: mid.txt is the link every other moment.
    const bool success = RaceOnce(f, [&](const std::atomic<bool>& over) {
      if (!AwaitPath(folder + "mid.txt", over)) {
        return;
      }
      while (!over) {
        (void)::renameat2(AT_FDCWD, (folder + "mid.txt").c_str(), AT_FDCWD, link.c_str(),
                          RENAME_EXCHANGE);
      }
    });
    if (success) {
      ++successes;
      EXPECT_EQ(support::ArchiveContents(f.ArchivePath("B1")), lone) << "run " << run;
    }
    if (!support::UnderWine()) {
      // Under Wine a link to a file shows as that file, and the clean-up
      // removes what it leads to (SECURITY.md names this limit of Wine).
      EXPECT_EQ(support::ReadFile(outside), "not the batch's\n");
    }
  }
  std::cout << successes << " of " << kRuns << " raced runs succeeded\n";
}

TEST(Race, ReplacedBatchFolderIsNeitherPackedNorRemoved) {
  const auto lone = LoneArchive();
  ASSERT_FALSE(lone.empty());
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& moved)> put;
  };
  const Case cases[] = {
      {"a link to the moved folder",
       [](const std::string& path, const std::string& moved) {
         fs::create_directory_symlink(moved, path);
       }},
      {"an empty folder",
       [](const std::string& path, const std::string&) { fs::create_directory(path); }},
      {"a file",
       [](const std::string& path, const std::string&) { support::WriteFile(path, "x"); }},
      {"a pipe", [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (support::UnderWine() && std::string(c.what) == "a pipe") {
      // A case of POSIX hosts: Windows folders hold no pipes.
      continue;
    }
    for (int run = 0; run < kRuns / 3; ++run) {
      CreateFixture f;
      const std::string path = f.dir.Folder() + "B1";
      const std::string moved = f.dir.Folder() + "moved";
      std::atomic<bool> replaced{false};
      const bool success = RaceOnce(f, [&](const std::atomic<bool>& over) {
        if (!AwaitPath(path + "/min.txt", over)) {
          return;
        }
        // Moved while the lines are written, or as soon as it can be.
        while (!over) {
          if (::rename(path.c_str(), moved.c_str()) == 0) {
            c.put(path, moved);
            replaced = true;
            return;
          }
        }
      });
      if (!replaced) {
        continue;  // the run ended before the folder could be moved
      }
      struct stat st;
      EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "the replacement was removed";
      if (success) {
        EXPECT_EQ(support::ArchiveContents(f.ArchivePath("B1")), lone) << "run " << run;
      }
    }
  }
}

}  // namespace
