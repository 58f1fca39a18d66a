#include <gtest/gtest.h>

#include "unit/Mask.h"

namespace unit {
namespace {

TEST(MaskToken, EveryFormAndOccurrence) {
  const std::string auth = "a/é\"\\\x01\xF0\x9F\x98\x80";
  struct Row {
    const char* name;
    std::string text;
    std::string want;
  } rows[] = {
      {"as sent, twice", "x" + auth + "y" + auth, "x********y********"},
      {"form-encoded", "t=a%2F%C3%A9%22%5C%01%F0%9F%98%80&", "t=********&"},
      {"JSON, PHP's default", R"({"t":"a\/\u00e9\"\\\u0001\ud83d\ude00"})", R"({"t":"********"})"},
      {"JSON, slashes as they are", R"("a/\u00e9\"\\\u0001\ud83d\ude00")", R"("********")"},
      {"JSON, non-ASCII as it is", "\"a\\/é\\\"\\\\\\u0001\xF0\x9F\x98\x80\"", "\"********\""},
      {"JSON, neither escaped", "\"a/é\\\"\\\\\\u0001\xF0\x9F\x98\x80\"", "\"********\""},
      {"a part is no occurrence", "a/é", "a/é"},
      {"none", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MaskToken(row.text, auth), row.want);
  }
  EXPECT_EQ(MaskToken("abc", ""), "abc");
  // A token that its own mask holds is masked once, not again inside masks.
  EXPECT_EQ(MaskToken("a*b", "*"), "a********b");
}

// As libcurl reads the URL; one it cannot read is masked from "://" to the
// last "@" before the route (the host's end).
TEST(MaskUrl, AsTheClientReadsIt) {
  struct Row {
    std::string host;
    std::string shown;
  } rows[] = {
      {"http://u:p@h:1", "http://u:********@h:1"},
      {"http://u@h:1", "http://u@h:1"},
      {"http://u:@h:1", "http://u:@h:1"},
      {"https://u:p%40q@h", "https://u:********@h"},
      {"http://u:p@q@h", "http://********@h"},
      {"http://u:sec?ret@h:1", "http://********@h:1"},
      {"http://u:sec#ret@h:1", "http://********@h:1"},
      {"http://u:se/cret@h:1", "http://********@h:1"},
      {"u:p@h:1", "********@h:1"},
      {"http://h:1/path@x", "http://h:1/path@x"},
      {"http://h:1", "http://h:1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(MaskUrl(row.host + "/route@x", row.host.size()), row.shown + "/route@x");
  }
}

}  // namespace
}  // namespace unit
