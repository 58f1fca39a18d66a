// The path answers of the options module on this host, in process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/Support.h"
#include "unit/Option.h"

namespace {

namespace fs = std::filesystem;

TEST(Platform, CheckFileExistOnThisHost) {
  support::TempDir dir;
  support::WriteFile(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  struct Row {
    std::string path;
    bool exists;
  } rows[] = {
      {dir.Folder() + "file", true},
      {dir.Folder(), true},
      {dir.Folder() + "missing.txt", false},
      {dir.Folder() + "nofolder/a.txt", false},
      {dir.Folder() + "file/below", false},  // ENOTDIR
      {dir.Folder() + "dangling", true},     // the link itself exists
      {"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(unit::CheckFileExist(row.path), row.exists) << row.path;
  }
}

TEST(Platform, PathsEndInTheSeparator) {
  std::string bin = unit::GetBinPath();
  EXPECT_EQ(bin, fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
  EXPECT_EQ(unit::GetCmdPath(), fs::current_path().string() + "/");
}

}  // namespace
