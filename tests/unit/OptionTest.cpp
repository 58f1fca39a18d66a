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

namespace {

TEST(Option, TokenTextFromInputSkipsAByteOrderMarkAndDecodesUtf16) {
  struct Row {
    const char* name;
    std::string input;
    std::string text;
  } rows[] = {
      {"plain", "eyJh\n", "eyJh\n"},
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "eyJh\n",
       "eyJh\n"},
      {"UTF-16 LE",
       std::string("\xFF\xFE"
                   "e\0y\0J\0h\0\r\0\n\0",
                   14),
       "eyJh\r\n"},
      {"UTF-16 BE", std::string("\xFE\xFF\0e\0y\0J\0h", 10), "eyJh"},
      {"UTF-16 pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"UTF-16 lone surrogate",
       std::string("\xFF\xFE\x00\xD8"
                   "a\0",
                   6),
       "\xEF\xBF\xBD"
       "a"},
      {"UTF-16 odd byte",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "a\xEF\xBF\xBD"},
      {"mark only", "\xEF\xBB\xBF", ""},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(unit::TokenTextFromInput(row.input), row.text);
  }
}

}  // namespace
