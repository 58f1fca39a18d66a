// The archive, read back by independent readers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "code/Zip.h"
#include "code/ZipDirectory.h"
#include "support/CreateSupport.h"

namespace code {
namespace {

namespace fs = std::filesystem;
using support::TempDir;

// Each archive test builds a folder inside a TempDir, packs it with zipDirectory and reads the
// result back through support::ReadArchive, Info-ZIP or Python's zipfile. Entries are expected in
// a fixed order, the packed folder itself first as a lone backslash and then its content by name,
// which is why later checks may pick entries by index. Where times matter, they are set after the
// files are written, because creating a file moves its folder's own time. The last test calls
// DosDateTime directly, with no archive at all.
void SetMtime(const fs::path& p, std::time_t t) {
  struct utimbuf times {
    t, t
  };
  // A failed ASSERT leaves only this helper; the calling test goes on with the old time.
  ASSERT_EQ(utime(p.c_str(), &times), 0);
}

TEST(Archive, EntriesMethodsAttributesTimes) {
  TempDir dir;
  std::string folder = dir.Folder() + "B7/";
  fs::create_directories(folder + "a");
  support::WriteFile(folder + "a/b", "inner");
  support::WriteFile(folder + "z.txt", "zz");
  support::WriteFile(folder + "max.txt", "");
  support::WriteFile(folder + "mid.txt", "5\n");
  support::WriteFile(folder + "min.txt", std::string(100000, 'x'));
  support::WriteFile(folder + "批.txt", "cn");
  fs::permissions(folder + "z.txt", fs::perms::owner_read | fs::perms::group_read);
  // 2026-03-04 05:06:08 UTC
  const std::time_t when = 1772600768;
  // Content and permissions come first, times last. The empty name stands for the packed folder
  // itself, and 批.txt is left out, so its time is not checked below.
  for (const char* p : {"a/b", "z.txt", "max.txt", "mid.txt", "min.txt", "a", ""}) {
    SetMtime(folder + p, when);
  }
  std::string archive = dir.Folder() + "B7.zip";
  ASSERT_TRUE(zipDirectory(folder, archive).ok());

  auto a = support::ReadArchive(archive);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "a\\", "a\\b", "max.txt", "mid.txt",
                                                 "min.txt", "z.txt", "批.txt"}));
  EXPECT_TRUE(support::UnzipTestPasses(archive));
  for (const auto& e : a.entries) {
    SCOPED_TRACE(e.name);
    bool folder_entry = e.name.back() == '\\';
    // Folders are stored (0) and files deflated (8), the empty max.txt included.
    EXPECT_EQ(e.method, folder_entry ? 0 : 8);
    EXPECT_EQ(e.create_system, 3);
    // Bit 3 says that the sizes and the checksum follow the data instead of standing in the local
    // header.
    EXPECT_TRUE(e.flag_bits & 0x8);
    // Bit 11 marks a UTF-8 name and is expected only where the name leaves ASCII.
    EXPECT_EQ((e.flag_bits & 0x800) != 0, e.name == "批.txt");
    EXPECT_EQ(e.dos_attr & 0x10, folder_entry ? 0x10u : 0u);
    EXPECT_EQ((e.mode & 0170000), folder_entry ? 0040000u : 0100000u);
    if (e.name != "批.txt") {
      EXPECT_EQ(e.date_time, (std::vector<int>{2026, 3, 4, 5, 6, 8}));
      // 0x5455, 5 bytes, flags 1, the same instant in Unix seconds.
      EXPECT_EQ(e.extra_hex, "5554050001c0bda769");
    }
  }
  // Index 6 is z.txt, made readable by owner and group above: 0400 + 0040.
  EXPECT_EQ(a.entries[6].mode & 0777, 0440u);
  EXPECT_EQ(a.entries[6].dos_attr, 0x01u);  // the owner may not write
  EXPECT_EQ(a.entries[3].content, "");
  EXPECT_EQ(a.entries[2].content, "inner");
  EXPECT_EQ(a.entries[5].content, std::string(100000, 'x'));
}

TEST(Archive, TimesAreUtcWhateverTheZone) {
  TempDir dir;
  std::string folder = dir.Folder() + "B/";
  fs::create_directories(folder);
  support::WriteFile(folder + "max.txt", "1\n");
  // 10:00 in a zone 8 hours ahead is 02:00 UTC: 2026-01-01 02:00:00 UTC.
  SetMtime(folder + "max.txt", 1767232800);
  SetMtime(folder, 1767232800);
  // tzset makes the C library reread TZ. From here on a conversion through local time would yield
  // 10:00 instead of 02:00.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  ASSERT_TRUE(zipDirectory(folder, dir.Folder() + "B.zip").ok());
  unsetenv("TZ");
  tzset();
  auto a = support::ReadArchive(dir.Folder() + "B.zip");
  // Entry 0 is the folder itself, entry 1 is max.txt.
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[1].date_time, (std::vector<int>{2026, 1, 1, 2, 0, 0}));
}

TEST(Archive, NamesAreRelativeHoweverTheFolderIsSpelled) {
  TempDir dir;
  fs::create_directories(dir.path() / "B");
  support::WriteFile(dir.path() / "B" / "min.txt", "1\n");
  // All three spell the same folder. If the prefix were cut by the length of the text as given, a
  // doubled slash or "./" could eat into "min.txt" or leave part of the path in front of it.
  for (std::string spelling : {dir.Folder() + "B/", dir.Folder() + "/B//", dir.Folder() + "./B/"}) {
    SCOPED_TRACE(spelling);
    ASSERT_TRUE(zipDirectory(spelling, dir.Folder() + "B.zip").ok());
    auto a = support::ReadArchive(dir.Folder() + "B.zip");
    EXPECT_EQ(a.Names(), (std::vector<std::string>{"\\", "min.txt"}));
  }
}

TEST(Archive, MissingArchiveFolderIsAnError) {
  TempDir dir;
  fs::create_directories(dir.path() / "B");
  Status s = zipDirectory(dir.Folder() + "B/", dir.Folder() + "nope/B.zip");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error->find("No such file"), std::string::npos) << *s.error;
  // The archive's parent folder is not created on the way to the error.
  EXPECT_FALSE(fs::exists(dir.path() / "nope"));
}

TEST(Archive, MissingFolderIsAnErrorAndTheArchiveStaysReadable) {
  TempDir dir;
  Status s = zipDirectory(dir.Folder() + "none/", dir.Folder() + "none.zip");
  ASSERT_FALSE(s.ok());
  // rfind from position 0 tests for a prefix. The message names the folder without its trailing
  // slash and ends in the system's own text.
  EXPECT_EQ(s.error->rfind("examine " + dir.Folder() + "none: ", 0), 0u) << *s.error;
  auto a = support::ReadArchive(dir.Folder() + "none.zip");
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.entries.empty());
}

// The classic end record counts entries in 16 bits, so 70000 files plus the folder entry need
// ZIP64. testzip prints None when every checksum matches.
TEST(ArchiveSlow, MoreThan65535Entries) {
  TempDir dir;
  std::string folder = dir.Folder() + "many/";
  fs::create_directories(folder);
  for (int i = 0; i < 70000; ++i) {
    std::ofstream(folder + std::to_string(i));
  }
  ASSERT_TRUE(zipDirectory(folder, dir.Folder() + "many.zip").ok());
  auto r = support::RunProgram(
      "/usr/bin/python3",
      {"-c",
       "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), z.testzip())",
       dir.Folder() + "many.zip"});
  EXPECT_EQ(r.out, "70001 None\n") << r.err;
  EXPECT_TRUE(support::UnzipTestPasses(dir.Folder() + "many.zip"));
}

// The size, 5 * 2^30 + 7 = 5368709127, is past the 32-bit limit of 4294967295, so the entry needs
// ZIP64 sizes. b.txt sorts behind it and shows that an entry after the large one can still be
// found and read.
TEST(ArchiveSlow, EntryAbove4GiB) {
  TempDir dir;
  std::string folder = dir.Folder() + "big/";
  fs::create_directories(folder);
  support::WriteFile(folder + "a.txt", "head\n");
  // A sparse file: reads as zeros, costs no disk.
  fs::resize_file(fs::path(folder + "a.txt"), (5ULL << 30) + 7);
  support::WriteFile(folder + "b.txt", "after\n");
  ASSERT_TRUE(zipDirectory(folder, dir.Folder() + "big.zip").ok());
  auto r = support::RunProgram("/usr/bin/python3",
                               {"-c",
                                "import zipfile,sys\n"
                                "z=zipfile.ZipFile(sys.argv[1])\n"
                                "print([(i.filename, i.file_size) for i in z.infolist()])\n"
                                "print(z.read('b.txt'))\n"
                                "with z.open('a.txt') as f:\n"
                                "  print(f.read(5))\n",
                                dir.Folder() + "big.zip"});
  EXPECT_EQ(r.out, "[('\\\\', 0), ('a.txt', 5368709127), ('b.txt', 6)]\nb'after\\n'\nb'head\\n'\n")
      << r.err;
  EXPECT_TRUE(support::UnzipTestPasses(dir.Folder() + "big.zip"));
}

TEST(DosTime, Fields) {
  std::uint16_t date, time;
  DosDateTime(1772600768, &date, &time);  // 2026-03-04 05:06:08 UTC
  EXPECT_EQ(date, ((2026 - 1980) << 9) | (3 << 5) | 4);
  // Seconds are held in steps of two, so 8 is written as 4.
  EXPECT_EQ(time, (5 << 11) | (6 << 5) | 4);
  DosDateTime(0, &date, &time);  // before 1980: the earliest the fields hold
  // Year field 0, month 1, day 1: the first of January 1980.
  EXPECT_EQ(date, (1 << 5) | 1);
}

}  // namespace
}  // namespace code
