// min.txt deflated while it is written, straight into the archive file: the
// archive takes the stream in the file's place, read back by independent
// readers; the stream never shows as an item of any folder; every way the
// stream can be unusable begins the archive again and deflates the file.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#include "code/BatchFile.h"
#include "code/DeflateAhead.h"
#include "code/Zip.h"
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

// The whole stream, read from the archive file behind the reserved header.
std::string StreamOf(const DeflatedAhead& ahead) {
  std::string bytes(ahead.stream_size, '\0');
  auto [got, err] = ahead.stream->ReadAt(PlacedHeaderSize(ahead.name), bytes.data(), bytes.size());
  EXPECT_FALSE(err) << *err;
  EXPECT_EQ(got, bytes.size());
  return bytes;
}

// Writes `lines` to <holder>B/min.txt with `ahead` deflating alongside into
// `archive`, as a batch does.
DeflatedAhead WriteWithAhead(const std::string& holder, DeflateAhead& ahead,
                             platform::OutputFile& archive, const std::string& lines) {
  BatchFile file = getWriteFile(holder + "B/", "min");
  EXPECT_TRUE(ahead.Start(&archive, "min.txt"));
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

platform::OutputFile OpenArchive(const std::string& path) {
  auto [file, err] = platform::OutputFile::Open(path);
  EXPECT_FALSE(err) << *err;
  return std::move(file);
}

platform::Folder OpenFolder(const std::string& path) {
  auto [folder, err] = platform::Folder::Open(path);
  EXPECT_FALSE(err) << *err;
  return std::move(folder);
}

TEST(DeflateAhead, StreamTakesTheFilesPlace) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  const std::string lines = Lines(60000);
  platform::OutputFile archive = OpenArchive(dir.Folder() + "B.zip");
  DeflateAhead ahead;
  DeflatedAhead result = WriteWithAhead(dir.Folder(), ahead, archive, lines);
  ASSERT_TRUE(result.complete);
  EXPECT_EQ(result.name, "min.txt");
  EXPECT_EQ(result.size, lines.size());
  EXPECT_EQ(result.crc, crc32(0, reinterpret_cast<const Bytef*>(lines.data()),
                              static_cast<uInt>(lines.size())));
  const std::string stream = StreamOf(result);
  EXPECT_LT(stream.size(), lines.size() / 2);
  // The stream has no name but the archive's.
  EXPECT_EQ(support::NamesIn(dir.Folder()), (std::vector<std::string>{"B", "B.zip"}));
  EXPECT_EQ(support::NamesIn(folder), (std::vector<std::string>{"min.txt"}));

  support::WriteFile(folder + "a.txt", "first in the entry order");
  ASSERT_TRUE(zipFolder(OpenFolder(folder), {}, &result, archive).ok());
  archive.Close();
  auto a = support::ReadArchive(dir.Folder() + "B.zip");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "a.txt", "min.txt"}));
  EXPECT_TRUE(a.Content("min.txt") == lines);
  EXPECT_TRUE(a.entries[2].compressed == stream);
  EXPECT_TRUE(support::UnzipTestPasses(dir.Folder() + "B.zip"));
  // Stands first in the file: its local header is at the very start.
  EXPECT_EQ(support::ReadFile(dir.Folder() + "B.zip").substr(30, 7), "min.txt");

  // The same bytes give the same stream, however the threads ran.
  TempDir again;
  platform::OutputFile second_archive = OpenArchive(again.Folder() + "B.zip");
  DeflateAhead second;
  DeflatedAhead repeat = WriteWithAhead(again.Folder(), second, second_archive, lines);
  ASSERT_TRUE(repeat.complete);
  EXPECT_TRUE(StreamOf(repeat) == stream);
}

TEST(DeflateAhead, UnusableStreamBeginsTheArchiveAgain) {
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
    platform::OutputFile archive = OpenArchive(dir.Folder() + "B.zip");
    DeflateAhead ahead;
    DeflatedAhead result = WriteWithAhead(dir.Folder(), ahead, archive, lines);
    result.complete = c.complete;
    support::WriteFile(folder + "min.txt", lines + c.appended);
    support::WriteFile(folder + "z.txt", "zz");
    ASSERT_TRUE(zipFolder(OpenFolder(folder), {}, &result, archive).ok());
    archive.Close();
    auto a = support::ReadArchive(dir.Folder() + "B.zip");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "min.txt", "z.txt"}));
    EXPECT_TRUE(a.Content("min.txt") == lines + c.appended);
    EXPECT_TRUE(support::UnzipTestPasses(dir.Folder() + "B.zip"));
  }
}

TEST(DeflateAhead, ItemNamedLikeAnOldStreamIsPackedAsItIs) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  const std::string lines = Lines(3000);
  platform::OutputFile archive = OpenArchive(dir.Folder() + "B.zip");
  DeflateAhead ahead;
  DeflatedAhead result = WriteWithAhead(dir.Folder(), ahead, archive, lines);
  support::WriteFile(folder + "min.txt.deflate", "the folder's own");
  ASSERT_TRUE(zipFolder(OpenFolder(folder), {}, &result, archive).ok());
  archive.Close();
  auto a = support::ReadArchive(dir.Folder() + "B.zip");
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "min.txt", "min.txt.deflate"}));
  EXPECT_TRUE(a.Content("min.txt") == lines);
  EXPECT_EQ(a.Content("min.txt.deflate"), "the folder's own");
}

TEST(DeflateAhead, NoArchiveFileMeansNoStream) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  fs::create_directories(folder);
  DeflateAhead ahead;
  platform::OutputFile closed;
  EXPECT_FALSE(ahead.Start(&closed, "min.txt"));
  EXPECT_FALSE(ahead.started());
  // Without a stream, the write-outs are written at once.
  platform::OutputFile min = OpenArchive(folder + "min.txt");
  std::string bytes = "1\n";
  ASSERT_TRUE(ahead.Take(min, bytes).ok());
  EXPECT_TRUE(bytes.empty());
  DeflatedAhead result = ahead.Finish();
  EXPECT_EQ(result.stream, nullptr);
  min.Close();
  platform::OutputFile archive = OpenArchive(dir.Folder() + "B.zip");
  ASSERT_TRUE(zipFolder(OpenFolder(folder), {}, &result, archive).ok());
  archive.Close();
  auto a = support::ReadArchive(dir.Folder() + "B.zip");
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "min.txt"}));
  EXPECT_EQ(a.Content("min.txt"), "1\n");
}

TEST(DeflateAhead, AbortEndsTheThreadMidStream) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  fs::create_directories(folder);
  platform::OutputFile archive = OpenArchive(dir.Folder() + "B.zip");
  DeflateAhead ahead;
  ASSERT_TRUE(ahead.Start(&archive, "min.txt"));
  platform::OutputFile min = OpenArchive(folder + "min.txt");
  for (int i = 0; i < 8; ++i) {
    std::string bytes = Lines(2000);
    EXPECT_TRUE(ahead.Take(min, bytes).ok());
    EXPECT_TRUE(bytes.empty());
  }
  ahead.Abort();
  EXPECT_FALSE(ahead.started());
  EXPECT_EQ(support::NamesIn(dir.Folder()), (std::vector<std::string>{"B", "B.zip"}));
}

// The thread writes the file: a failed write stops the writing, and every
// later hand-over and the wait for the end report it.
TEST(DeflateAhead, FailedWriteIsReported) {
  TempDir dir;
  platform::OutputFile archive = OpenArchive(dir.Folder() + "B.zip");
  platform::OutputFile closed;
  DeflateAhead ahead;
  ASSERT_TRUE(ahead.Start(&archive, "min.txt"));
  std::string bytes = Lines(10);
  (void)ahead.Take(closed, bytes);
  Status drained = ahead.Drain();
  ASSERT_FALSE(drained.ok());
  EXPECT_EQ(drained.error->rfind("write ", 0), 0u) << *drained.error;
  bytes = Lines(10);
  EXPECT_FALSE(ahead.Take(closed, bytes).ok());
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(ahead.Finish().complete);
}

// A stream that cannot be written ends only the stream: the file is still
// written whole, and packing then deflates it afresh.
TEST(DeflateAhead, FailedStreamStillWritesTheWholeFile) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  fs::create_directories(folder);
  platform::OutputFile archive = OpenArchive(dir.Folder() + "B.zip");
  DeflateAhead ahead;
  ASSERT_TRUE(ahead.Start(&archive, "min.txt"));
  archive.Close();  // the thread's first write of the stream fails
  platform::OutputFile min = OpenArchive(folder + "min.txt");
  std::string all;
  for (int i = 0; i < 16; ++i) {
    std::string bytes = Lines(4000 + i);
    all += bytes;
    ASSERT_TRUE(ahead.Take(min, bytes).ok());
  }
  ASSERT_TRUE(ahead.Drain().ok());
  EXPECT_FALSE(ahead.Finish().complete);
  min.Close();
  EXPECT_TRUE(support::ReadFile(folder + "min.txt") == all);
}

// The walk packs the files this run wrote only as those very files.
TEST(DeflateAhead, OwnFilesMustBeTheFilesWritten) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> meddle;
    bool packs;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, true},
      {"removed", [](const std::string& f) { fs::remove(f + "mid.txt"); }, false},
      {"replaced by a file",
       [](const std::string& f) {
         fs::rename(f + "mid.txt", f + "old");
         support::WriteFile(f + "mid.txt", "5\n");
       },
       false},
      {"replaced by a link",
       [](const std::string& f) {
         fs::rename(f + "mid.txt", f + "old");
         fs::create_symlink(f + "old", f + "mid.txt");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string folder = dir.Folder() + "B/";
    BatchFile mid = getWriteFile(folder, "mid");
    ASSERT_TRUE(writeLineToFile(mid, "5").ok());
    ASSERT_TRUE(mid.Flush().ok());
    auto [id, err] = mid.Id();
    ASSERT_FALSE(err);
    const OwnFile own[] = {{"mid.txt", id}};
    c.meddle(folder);
    platform::OutputFile archive = OpenArchive(dir.Folder() + "B.zip");
    Status s = zipFolder(OpenFolder(folder), own, nullptr, archive);
    EXPECT_EQ(s.ok(), c.packs) << (s.ok() ? "" : *s.error);
  }
}

TEST(DeflateAhead, FolderOpensOnlyAsItself) {
  TempDir dir;
  fs::create_directories(dir.path() / "B");
  fs::create_directory_symlink(dir.path() / "B", dir.path() / "L");
  support::WriteFile(dir.path() / "F", "");
  EXPECT_TRUE(platform::Folder::Open(dir.Folder() + "L/").error.has_value());
  EXPECT_TRUE(platform::Folder::Open(dir.Folder() + "F").error.has_value());
  auto [held, err] = platform::Folder::Open(dir.Folder() + "B/");
  ASSERT_FALSE(err);
  EXPECT_TRUE(held.IsAt(dir.Folder() + "B/"));
  EXPECT_FALSE(held.IsAt(dir.Folder() + "L"));
  fs::rename(dir.path() / "B", dir.path() / "moved");
  fs::create_directories(dir.path() / "B");
  EXPECT_FALSE(held.IsAt(dir.Folder() + "B"));
  EXPECT_TRUE(held.IsAt(dir.Folder() + "moved"));
}

}  // namespace
}  // namespace code

namespace code {
namespace {

// A stream whose file passes 4 GiB needs the ZIP64 local header, longer than
// the reserved one: the stream moves up behind it. The file's bytes are
// zeros, written to the null device; the folder holds a sparse file of the
// same size, which reads as the same zeros.
TEST(DeflateAheadSlow, StreamOfAFileAbove4GiBMovesBehindItsHeader) {
  TempDir dir;
  const std::string folder = dir.Folder() + "B/";
  fs::create_directories(folder);
  const std::uint64_t size = (4ULL << 30) + 12345;
  platform::OutputFile archive = OpenArchive(dir.Folder() + "B.zip");
  platform::OutputFile sink = OpenArchive("/dev/null");
  DeflateAhead ahead;
  ASSERT_TRUE(ahead.Start(&archive, "min.txt"));
  const std::string zeros(1 << 20, '\0');
  for (std::uint64_t at = 0; at < size;) {
    std::string bytes =
        zeros.substr(0, static_cast<size_t>(std::min<std::uint64_t>(zeros.size(), size - at)));
    at += bytes.size();
    ASSERT_TRUE(ahead.Take(sink, bytes).ok());
  }
  DeflatedAhead result = ahead.Finish();
  ASSERT_TRUE(result.complete);
  ASSERT_EQ(result.size, size);
  support::WriteFile(folder + "a.txt", "before\n");
  support::WriteFile(folder + "min.txt", "");
  fs::resize_file(fs::path(folder + "min.txt"), size);
  support::WriteFile(folder + "z.txt", "after\n");
  Status packed = zipFolder(OpenFolder(folder), {}, &result, archive);
  ASSERT_TRUE(packed.ok()) << *packed.error;
  archive.Close();
  auto r = support::RunProgram("/usr/bin/python3",
                               {"-c",
                                "import zipfile,sys\n"
                                "z=zipfile.ZipFile(sys.argv[1])\n"
                                "print([(i.filename, i.file_size) for i in z.infolist()])\n"
                                "print(z.read('a.txt'), z.read('z.txt'))\n"
                                "n=0\n"
                                "with z.open('min.txt') as f:\n"
                                "  while True:\n"
                                "    b=f.read(1<<24)\n"
                                "    if not b: break\n"
                                "    n+=len(b)-b.count(0)\n"
                                "print(n)\n",
                                dir.Folder() + "B.zip"});
  EXPECT_EQ(r.out,
            "[('\\\\', 0), ('a.txt', 7), ('min.txt', 4294979641), ('z.txt', 6)]\n"
            "b'before\\n' b'after\\n'\n0\n")
      << r.err;
}

}  // namespace
}  // namespace code
