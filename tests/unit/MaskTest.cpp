#include <gtest/gtest.h>

#include "unit/Mask.h"

namespace unit {
namespace {

TEST(MaskToken, EveryFormAndOccurrence) {
  const std::string auth = "ab/é\"\\\x01\xF0\x9F\x98\x80";
  struct Row {
    const char* name;
    std::string text;
    std::string want;
  } rows[] = {
      {"as sent, twice", "x" + auth + "y" + auth, "x********y********"},
      {"form-encoded", "t=ab%2F%C3%A9%22%5C%01%F0%9F%98%80&", "t=********&"},
      {"JSON, PHP's default", R"({"t":"ab\/\u00e9\"\\\u0001\ud83d\ude00"})", R"({"t":"********"})"},
      {"JSON, slashes as they are", R"("ab/\u00e9\"\\\u0001\ud83d\ude00")", R"("********")"},
      {"JSON, non-ASCII as it is", "\"ab\\/é\\\"\\\\\\u0001\xF0\x9F\x98\x80\"", "\"********\""},
      {"JSON, neither escaped", "\"ab/é\\\"\\\\\\u0001\xF0\x9F\x98\x80\"", "\"********\""},
      {"a part is no occurrence", "a/é", "a/é"},
      {"none", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MaskToken(row.text, auth), row.want);
  }
  EXPECT_EQ(MaskToken("abc", ""), "abc");
  // A token that its own mask holds is masked once, not again inside masks.
  EXPECT_EQ(MaskToken("a*b*c*d*e", "*b*c*d*e"), "a********");
}

// Every character of the token in any escape of the writers back offices use.
TEST(MaskToken, EchoSpellingsOfRealWriters) {
  const std::string auth = "Tok en~&<é/x+1";
  struct Row {
    const char* writer;
    std::string text;
    std::string want;
  } rows[] = {
      {"PHP urlencode", "t=Tok+en%7E%26%3C%C3%A9%2Fx%2B1&", "t=********&"},
      {"PHP rawurlencode", "t=Tok%20en~%26%3C%C3%A9%2Fx%2B1&", "t=********&"},
      {"lower-case percent hex", "t=Tok%20en%7e%26%3c%c3%a9%2fx%2b1&", "t=********&"},
      {"PHP json_encode default", R"({"t":"Tok en~&<\u00e9\/x+1"})", R"({"t":"********"})"},
      {"PHP JSON_HEX_AMP|JSON_HEX_TAG", R"({"t":"Tok en~\u0026\u003C\u00E9\/x+1"})",
       R"({"t":"********"})"},
      {"Python json.dumps", R"({"t": "Tok en~&<\u00e9/x+1"})", R"({"t": "********"})"},
      {"Go encoding/json", R"({"t":"Tok en~\u0026\u003c\u00e9/x+1"})", R"({"t":"********"})"},
      {"every character escaped",
       R"({"t":"\u0054\u006F\u006b\u0020\u0065\u006e\u007e\u0026\u003c\u00e9\u002f\u0078\u002b\u0031"})",
       R"({"t":"********"})"},
      {"percent and JSON mixed", R"(Tok%20en\u007e&<%C3%A9\/x+1.)", "********."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.writer);
    EXPECT_EQ(MaskToken(row.text, auth), row.want);
  }
  // A token holding what reads as an escape is still found as written.
  EXPECT_EQ(MaskToken("x\\\\abcdefg%41y", "\\\\abcdefg%41"), "x********y");
  // A surrogate pair stands for its one character.
  EXPECT_EQ(MaskToken(R"(["a\uD83D\uDE00b-c-d-e"])",
                      "a\xF0\x9F\x98\x80"
                      "b-c-d-e"),
            R"(["********"])");
}

// A token of fewer than 8 characters is masked where it fills a whole value
// only: masked everywhere, its letters would vanish from common words and the
// masks around them would show it.
TEST(MaskToken, ShortTokensOnlyAsWholeValues) {
  struct Row {
    const char* name;
    std::string auth;
    std::string text;
    std::string want;
  } rows[] = {
      {"JSON value", "dax", R"({"token":"dax","info":"daxter"})",
       R"({"token":"********","info":"daxter"})"},
      {"JSON value escaped", "d/x", R"({"token":"d\/x"})", R"({"token":"********"})"},
      {"form value", "dax", "a=1&token=dax&b=dax2", "a=1&token=********&b=dax2"},
      {"form value at the end", "dax", "token=d%61x", "token=********"},
      {"inside words", "da", "data: dada", "data: dada"},
      {"a mask holds it", "*", "a*b", "a*b"},
      {"seven characters", "abcdefg", R"(xabcdefgx "abcdefg")", R"(xabcdefgx "********")"},
      {"eight characters", "abcdefgh", "xabcdefghx", "x********x"},
      {"counted in characters", "ééééééé", "xéééééééx", "xéééééééx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MaskToken(row.text, row.auth), row.want);
  }
}

// From "://" to the last "@" of the host, user and password alike, whether or
// not a client can read the URL.
TEST(MaskUrl, TheWholeUserPart) {
  struct Row {
    std::string host;
    std::string shown;
  } rows[] = {
      {"http://u:p@h:1", "http://********@h:1"},
      {"http://u@h:1", "http://********@h:1"},
      {"http://u:@h:1", "http://********@h:1"},
      {"https://u:p%40q@h", "https://********@h"},
      {"http://u:p@q@h", "http://********@h"},
      {"http://u:sec?ret@h:1", "http://********@h:1"},
      {"http://u:sec#ret@h:1", "http://********@h:1"},
      {"http://u:se/cret@h:1", "http://********@h:1"},
      {"u:p@h:1", "********@h:1"},
      {"http://h:1", "http://h:1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(MaskUrl(row.host + "/route@x", row.host.size()), row.shown + "/route@x");
  }
}

}  // namespace
}  // namespace unit
