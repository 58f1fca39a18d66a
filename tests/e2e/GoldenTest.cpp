// Printed labels live for years: the same batch reply must give the same
// files forever. Any change to the noise, the check codes or the formats
// fails here. Refresh the expected files only for a deliberate format change
// (NOLQ_UPDATE_GOLDEN=1).

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
