// The JSON log's documented kinds against the ones the code can write.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/Support.h"
#include "unit/Log.h"

namespace {

TEST(LogKinds, TheDocumentsTableNamesExactlyTheKindsTheCodeWrites) {
  const std::string doc = support::ReadFile(std::string(NOLQ_SOURCE_DIR) + "/docs/log.md");
  std::map<std::string, std::set<std::string>> documented;
  static const std::regex kRow(R"(^\| (record|outcome|error) \| `([a-z-]+)` \|)");
  for (const std::string& line : support::Lines(doc)) {
    std::smatch m;
    if (std::regex_search(line, m, kRow)) {
      EXPECT_TRUE(documented[m[1]].insert(m[2]).second) << "twice: " << line;
    }
  }
  std::set<std::string> records(std::begin(unit::kRecordKinds), std::end(unit::kRecordKinds));
  std::set<std::string> outcomes(std::begin(unit::kOutcomes), std::end(unit::kOutcomes));
  std::set<std::string> errors;
  for (unit::ErrorKind kind : unit::kErrorKinds) {
    EXPECT_TRUE(errors.insert(std::string(unit::ErrorKindName(kind))).second);
  }
  EXPECT_EQ(documented["record"], records);
  EXPECT_EQ(documented["outcome"], outcomes);
  EXPECT_EQ(documented["error"], errors);
}

}  // namespace
