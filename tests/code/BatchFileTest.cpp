// The batch text files: lines as given, an existing file started afresh, and
// the design's stop when the folder cannot be made.

#include <gtest/gtest.h>

#include <filesystem>

#include "code/Create.h"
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

TEST(BatchFiles, FolderThroughARegularFileStops) {
  TempDir dir;
  support::WriteFile(dir.path() / "plain", "x");
  std::string folder = dir.Folder() + "plain/B1/";
  EXPECT_EXIT(getWriteFile(folder, "max"), testing::ExitedWithCode(1),
              "create directory " + folder + " failed.");
}

}  // namespace
}  // namespace code
