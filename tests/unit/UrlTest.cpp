#include <gtest/gtest.h>

#include "unit/Url.h"

namespace unit {
namespace {

// The address a label prints: the user part, as the clients read it, left out.
TEST(Url, WithoutUserPart) {
  struct Row {
    std::string host;
    std::string want;
  } rows[] = {
      {"http://opsuser:S3cretPass@127.0.0.1:28080", "http://127.0.0.1:28080"},
      {"http://ops2:p%40ss%3Aw%2Frd%25x@h", "http://h"},
      {"https://u:a:b@h:1/pre/fix", "https://h:1/pre/fix"},
      {"http://user@h", "http://h"},
      {"http://u:p@q@h", "http://h"},
      {"http://h/path@x", "http://h/path@x"},
      {"http://h:1/a?b@c", "http://h:1/a?b@c"},
      {"http://h", "http://h"},
      {"u:p@h", "h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(WithoutUserPart(row.host), row.want);
  }
}

}  // namespace
}  // namespace unit
