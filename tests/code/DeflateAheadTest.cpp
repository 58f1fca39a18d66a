// min.txt deflated while it is written: the archive takes the stream in the
// file's place, read back by independent readers; the stream never shows as
// an item of any folder; every way the stream can be unusable falls back to
// deflating the file.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "code/BatchFile.h"
#include "code/DeflateAhead.h"
#include "code/ZipDirectory.h"
#include "support/CreateSupport.h"

namespace code {
namespace {

namespace fs = std::filesystem;
using support::TempDir;

// Lines of varied length, so write-outs end at varied places; several MB, so
// every buffer of the hand-over comes round more than once.
std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "line " + std::to_string(i * 7919 % 100003) + std::string(i % 97, 'a' + i % 26) + "\n";
  }
  return text;
}

// The whole stream, read through its open scratch file.
std::string StreamOf(const DeflatedAhead& ahead) {
  std::string bytes(ahead.stream_size, '\0');
  auto [got, err] = ahead.stream->ReadAt(0, bytes.data(), bytes.size());
  EXPECT_FALSE(err) << *err;
  EXPECT_EQ(got, bytes.size());
  return bytes;
}

// Writes `lines` to <holder>B/min.txt with `ahead` deflating alongside, its
// scratch file in `holder`, as a batch does.
DeflatedAhead WriteWithAhead(const std::string& holder, DeflateAhead& ahead,
                             const std::string& lines) {
  BatchFile file = getWriteFile(holder + "B/", "min");
  EXPECT_TRUE(ahead.Start(holder, "min.txt"));
  file.DeflateAlongside(&ahead);
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    EXPECT_TRUE(writeLineToFile(file, std::string_view(lines).substr(at, end - at)).ok());
    at = end + 1;
  }
  EXPECT_TRUE(file.Flush().ok());
  DeflatedAhead result = ahead.Finish();
  file.Close();
  return result;
}

TEST(DeflateAhead, StreamTakesTheFilesPlace) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  const std::string lines = Lines(60000);
  DeflateAhead ahead;
  DeflatedAhead result = WriteWithAhead(dir.Folder(), ahead, lines);
  ASSERT_TRUE(result.complete);
  EXPECT_EQ(result.name, "min.txt");
  EXPECT_EQ(result.size, lines.size());
  EXPECT_EQ(result.crc, crc32(0, reinterpret_cast<const Bytef*>(lines.data()),
                              static_cast<uInt>(lines.size())));
  const std::string stream = StreamOf(result);
  EXPECT_LT(stream.size(), lines.size() / 2);
  // While the stream is open, it has no name anywhere a batch can see.
  EXPECT_EQ(support::NamesIn(dir.Folder()), (std::vector<std::string>{"B"}));
  EXPECT_EQ(support::NamesIn(folder), (std::vector<std::string>{"min.txt"}));

  ASSERT_TRUE(zipDirectory(folder, dir.Folder() + "B.zip", &result).ok());
  auto a = support::ReadArchive(dir.Folder() + "B.zip");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "min.txt"}));
  EXPECT_TRUE(a.Content("min.txt") == lines);
  EXPECT_TRUE(support::UnzipTestPasses(dir.Folder() + "B.zip"));
  ahead.Abort();
  EXPECT_EQ(support::NamesIn(dir.Folder()), (std::vector<std::string>{"B", "B.zip"}));

  // The same bytes give the same stream, however the threads ran.
  TempDir again;
  DeflateAhead second;
  DeflatedAhead repeat = WriteWithAhead(again.Folder(), second, lines);
  ASSERT_TRUE(repeat.complete);
  EXPECT_TRUE(StreamOf(repeat) == stream);
}

TEST(DeflateAhead, UnusableStreamFallsBackToTheFile) {
  struct Case {
    const char* what;
    bool complete;
    std::string appended;  // to min.txt after the stream ended
  };
  const Case cases[] = {
      {"usable", true, ""},
      {"the file grew afterwards", true, "late line\n"},
      {"the stream failed", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string folder = dir.Folder() + "B/";
    const std::string lines = Lines(3000);
    DeflateAhead ahead;
    DeflatedAhead result = WriteWithAhead(dir.Folder(), ahead, lines);
    result.complete = c.complete;
    support::WriteFile(folder + "min.txt", lines + c.appended);
    support::WriteFile(folder + "z.txt", "zz");
    ASSERT_TRUE(zipDirectory(folder, dir.Folder() + "B.zip", &result).ok());
    auto a = support::ReadArchive(dir.Folder() + "B.zip");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "min.txt", "z.txt"}));
    EXPECT_TRUE(a.Content("min.txt") == lines + c.appended);
    EXPECT_TRUE(support::UnzipTestPasses(dir.Folder() + "B.zip"));
  }
}

// A file that a 1.1 run left in the folder is the folder's own item now.
TEST(DeflateAhead, ItemNamedLikeAnOldStreamIsPackedAsItIs) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  const std::string lines = Lines(3000);
  DeflateAhead ahead;
  DeflatedAhead result = WriteWithAhead(dir.Folder(), ahead, lines);
  support::WriteFile(folder + "min.txt.deflate", "the folder's own");
  ASSERT_TRUE(zipDirectory(folder, dir.Folder() + "B.zip", &result).ok());
  auto a = support::ReadArchive(dir.Folder() + "B.zip");
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "min.txt", "min.txt.deflate"}));
  EXPECT_TRUE(a.Content("min.txt") == lines);
  EXPECT_EQ(a.Content("min.txt.deflate"), "the folder's own");
}

TEST(DeflateAhead, NoScratchFileMeansNoStream) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  fs::create_directories(folder);
  DeflateAhead ahead;
  EXPECT_FALSE(ahead.Start(dir.Folder() + "missing/", "min.txt"));
  EXPECT_FALSE(ahead.started());
  std::string bytes = "ignored\n";
  ahead.Take(bytes);
  DeflatedAhead result = ahead.Finish();
  EXPECT_EQ(result.stream, nullptr);
  support::WriteFile(folder + "min.txt", "1\n");
  ASSERT_TRUE(zipDirectory(folder, dir.Folder() + "B.zip", &result).ok());
  auto a = support::ReadArchive(dir.Folder() + "B.zip");
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "min.txt"}));
  EXPECT_EQ(a.Content("min.txt"), "1\n");
}

TEST(DeflateAhead, AbortEndsTheThreadMidStream) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  fs::create_directories(folder);
  DeflateAhead ahead;
  ASSERT_TRUE(ahead.Start(dir.Folder(), "min.txt"));
  for (int i = 0; i < 8; ++i) {
    std::string bytes = Lines(2000);
    ahead.Take(bytes);
    EXPECT_TRUE(bytes.empty());
  }
  ahead.Abort();
  EXPECT_FALSE(ahead.started());
  EXPECT_EQ(support::NamesIn(dir.Folder()), (std::vector<std::string>{"B"}));
}

}  // namespace
}  // namespace code
