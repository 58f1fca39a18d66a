// Printed labels live for years: the same batch reply must give the same
// files forever. Any change to the noise, the check codes or the formats
// fails here. Refresh the expected files only for a deliberate format change
// (NOLQ_UPDATE_GOLDEN=1).

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/CreateSupport.h"

namespace {

constexpr char kHostMark[] = "@HOST@";

std::string Unhost(std::string text, const std::string& host) {
  for (size_t at = text.find(host); at != std::string::npos; at = text.find(host, at)) {
    text.replace(at, host.size(), kHostMark);
  }
  return text;
}

TEST(Golden, BatchFilesNeverChange) {
  const std::string dir = std::string(NOLQ_SOURCE_DIR) + "/tests/data/golden/";
  support::CreateFixture f;
  auto r = f.Create("G1", support::ReadFile(dir + "reply.json"));
  ASSERT_EQ(r.status, 0) << r.err;
  auto archive = support::ReadArchive(f.ArchivePath("G1"));
  ASSERT_TRUE(archive.ok);
  const bool update = std::getenv("NOLQ_UPDATE_GOLDEN") != nullptr;
  for (const char* name : {"max.txt", "mid.txt", "min.txt"}) {
    SCOPED_TRACE(name);
    std::string got = Unhost(archive.Content(name), f.server.Host());
    if (update) {
      support::WriteFile(dir + name, got);
    }
    EXPECT_EQ(got, support::ReadFile(dir + name));
  }
}

// Both builds deflate with the same library and settings, so the Windows
// build's archive holds the very bytes the Linux build's does. Compared in the
// same run, never against stored bytes: ISA-L picks its code by processor.
TEST(Golden, WindowsBuildDeflatesLikeLinuxBuild) {
  if (!support::UnderWine()) {
    GTEST_SKIP() << "compares the Windows build with this one";
  }
  auto reply = nlohmann::json::parse(
      support::ReadFile(std::string(NOLQ_SOURCE_DIR) + "/tests/data/golden/reply.json"));
  reply["data"]["range"]["min"]["range_number"] = 50000;  // several Deflate blocks
  support::CreateFixture windows;
  auto r = windows.Create("G2", reply.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  support::TempDir linux_dir;
  r = support::RunProgram(
      NOLQ_TOOL, {support::MakeToken(windows.server.Host(), support::kSecret, linux_dir.Folder()),
                  "create", "G2"});
  ASSERT_EQ(r.status, 0) << r.err;

  auto from_windows = support::ReadArchive(windows.ArchivePath("G2"));
  auto from_linux = support::ReadArchive(linux_dir.Folder() + "G2.zip");
  ASSERT_TRUE(from_windows.ok && from_linux.ok);
  ASSERT_EQ(from_windows.Names(), from_linux.Names());
  for (size_t i = 0; i < from_linux.entries.size(); ++i) {
    const auto& w = from_windows.entries[i];
    const auto& l = from_linux.entries[i];
    SCOPED_TRACE(l.name);
    EXPECT_EQ(w.method, l.method);
    EXPECT_EQ(w.crc, l.crc);
    EXPECT_EQ(w.compressed.size(), l.compressed.size());
    EXPECT_TRUE(w.compressed == l.compressed) << "compressed bytes differ";
  }
}

}  // namespace
