// The batch text files: lines as given, in write-outs of one size; an
// existing file started afresh; the fatal stop when the folder cannot be made.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "code/BatchFile.h"
#include "support/CreateSupport.h"

namespace code {
namespace {

using support::TempDir;

TEST(BatchFiles, LinesAndReplacement) {
  TempDir dir;
  std::string folder = dir.Folder() + "deep/er/B1/";
  support::WriteFile(dir.path() / "x", "");
  {
    BatchFile f = getWriteFile(folder, "min");
    ASSERT_TRUE(writeLineToFile(f, "a").ok());
    ASSERT_TRUE(writeLineToFile(f, "").ok());
    ASSERT_TRUE(writeLineToFile(f, "b\nc").ok());
    f.Close();
  }
  EXPECT_EQ(support::ReadFile(folder + "min.txt"), "a\n\nb\nc\n");
  {
    BatchFile f = getWriteFile(folder, "min");  // an existing file starts empty again
    f.Close();
  }
  EXPECT_EQ(support::ReadFile(folder + "min.txt"), "");
}

// A write-out is 256 KiB exactly, a line's end going with the next one; a
// line longer than a write-out spans several. Before the flush the file
// holds only whole write-outs; after it, every line as given.
TEST(BatchFiles, WriteOutsOfOneSizeKeepEveryLine) {
  constexpr size_t kWriteOut = 256 * 1024;
  struct Case {
    const char* what;
    std::vector<size_t> lines;  // their lengths, without the line feed
  };
  const Case cases[] = {
      {"short lines across a write-out's end", std::vector<size_t>(3000, 99)},
      {"a line ending just at a write-out's end", {kWriteOut - 1, 5}},
      {"a line longer than three write-outs", {10, 3 * kWriteOut + 77, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    BatchFile f = getWriteFile(dir.Folder() + "B/", "min");
    std::string all;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const std::string line(c.lines[i], static_cast<char>('a' + i % 26));
      ASSERT_TRUE(writeLineToFile(f, line).ok());
      all += line + "\n";
    }
    const auto on_disk = std::filesystem::file_size(dir.path() / "B" / "min.txt");
    EXPECT_EQ(on_disk, all.size() / kWriteOut * kWriteOut);
    ASSERT_TRUE(f.Flush().ok());
    f.Close();
    EXPECT_TRUE(support::ReadFile(dir.Folder() + "B/min.txt") == all);
  }
}

TEST(BatchFiles, FolderThroughARegularFileStops) {
  TempDir dir;
  support::WriteFile(dir.path() / "plain", "x");
  std::string folder = dir.Folder() + "plain/B1/";
  EXPECT_EXIT(getWriteFile(folder, "max"), testing::ExitedWithCode(1),
              "create directory " + folder + " failed.");
}

}  // namespace
}  // namespace code
