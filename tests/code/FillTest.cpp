#include <gtest/gtest.h>

#include "code/Fill.h"

namespace code {
namespace {

LineValues Values(std::string_view host) {
  return LineValues{"007",  "100",  "500",  "70",     "789378420393", "A2MKV5J33C9YB0", host,
                    "1111", "2222", "3333", "444444", "555555",       "666666"};
}

TEST(Fill, AllPlaceholdersInOrder) {
  const std::string tmpl =
      "{sns}|{min}|{mid}|{max}|{number}|{encode}|{numurl}|{encurl}|{midurl}|{maxurl}|"
      "{minver}|{midver}|{maxver}|{other}|{min";
  const std::string want =
      "007|100|500|70|789378420393|A2MKV5J33C9YB0|h/n/789378420393!1111|h/c/a2mkv5j33c9yb0!1111|"
      "h/m/500!2222|h/m/70!3333|444444|555555|666666|{other}|{min";
  EXPECT_EQ(FillSequential(tmpl, Values("h")), want);
  Template t(tmpl, "h");
  std::string out = "stale";
  ASSERT_TRUE(t.Fill(Values("h"), out));
  EXPECT_EQ(out, want);
}

TEST(Fill, HostsHoldingPlaceholderTextFollowTheSteps) {
  struct Row {
    const char* host;
    const char* tmpl;
    const char* want;
  } rows[] = {
      // {numurl} (step 7) brings "{minver}", which step 11 then replaces.
      {"x{minver}", "{numurl}", "x444444/n/789378420393!1111"},
      // "{min}" arrives after step 2 has run: it stays.
      {"x{min}", "{numurl}", "x{min}/n/789378420393!1111"},
      // A brace in the host completes a placeholder with the template's text.
      {"maxver}", "{{numurl}", "666666/n/789378420393!1111"},
      {"{", "{encurl}min}", "{/c/a2mkv5j33c9yb0!1111min}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(FillSequential(row.tmpl, Values(row.host)), row.want);
    Template t(row.tmpl, row.host);
    std::string out;
    ASSERT_TRUE(t.Fill(Values(row.host), out));
    EXPECT_EQ(out, row.want);
  }
}

std::string Repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t k = 0; k < times; ++k) {
    out.append(text);
  }
  return out;
}

// Both fills keep a line at the limit and refuse one a byte past it. The steps
// judge the line, not their text on the way: a host of {minver} makes every
// URL 341 bytes at step 7 and 261 once step 11 has run.
TEST(Fill, LineLimit) {
  const size_t url = std::string_view("h/n/789378420393!1111").size();
  struct Row {
    const char* name;
    std::string host;
    std::string tmpl;
    bool fits;
  } rows[] = {
      {"at the limit", "h", std::string(kMaxLineBytes, 'x'), true},
      {"one past", "h", std::string(kMaxLineBytes + 1, 'x'), false},
      {"URLs at the limit", "h",
       std::string(kMaxLineBytes % url, 'x') + Repeat("{numurl}", kMaxLineBytes / url), true},
      {"URLs one past", "h",
       std::string(kMaxLineBytes % url + 1, 'x') + Repeat("{numurl}", kMaxLineBytes / url), false},
      {"larger on the way", Repeat("{minver}", 40), Repeat("{numurl}", 4000), true},
      {"larger on the way, past", Repeat("{minver}", 40), Repeat("{numurl}", 4100), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sequential = FillSequential(row.tmpl, Values(row.host));
    EXPECT_EQ(sequential.has_value(), row.fits);
    Template t(row.tmpl, row.host);
    std::string out;
    EXPECT_EQ(t.Fill(Values(row.host), out), row.fits);
    if (row.fits && sequential) {
      EXPECT_EQ(out, *sequential);
    }
  }
}

// A host of placeholders multiplies the line at every URL step: the steps stop
// at their bound instead of building hundreds of megabytes.
TEST(Fill, MultiplyingHostStopsAtTheLimit) {
  const std::string host =
      "h" + Repeat("{encurl}", 4) + Repeat("{midurl}", 5) + Repeat("{maxurl}", 6);
  const std::string tmpl = Repeat("{numurl}", 60);
  EXPECT_FALSE(FillSequential(tmpl, Values(host)).has_value());
  std::string out;
  EXPECT_FALSE(Template(tmpl, host).Fill(Values(host), out));
}

// Lines filled one after another equal lines filled afresh, whether a value
// keeps its length (written in place) or not (laid out again), for every
// placeholder, repeated ones and URLs among them, and after a refused line.
TEST(Fill, SuccessiveLinesEqualFreshOnes) {
  namespace bit = value_bit;
  const std::string tmpl =
      "<{sns}|{min}|{mid}|{max}|{number}|{encode}|{numurl}|{encurl}|{midurl}|{maxurl}|"
      "{minver}|{midver}|{maxver}|{min}{encurl}>";
  const std::string host = "https://u.example/p";
  const LineValues first = Values(host);
  const std::string long_min(kMaxLineBytes, '1');
  struct Row {
    const char* name;
    LineValues v;
    unsigned changed;
  } rows[] = {
      {"the first line", first, bit::kAll},
      {"per-line values, same lengths",
       {"008", "101", "500", "70", "789378420394", "A2MKV5J33C9YB1", host, "1112", "2222", "3333",
        "444445", "555555", "666666"},
       bit::kSns | bit::kMin | bit::kNumber | bit::kEncode | bit::kMinCheck | bit::kMinver},
      {"mid and max change too",
       {"009", "102", "501", "71", "789378420395", "A2MKV5J33C9YB2", host, "1113", "2223", "3334",
        "444446", "555556", "666667"},
       bit::kAll & ~bit::kHost},
      {"a longer min code",
       {"010", "1000", "501", "71", "7893784203955", "A2MKV5J33C9YB3", host, "1114", "2223", "3334",
        "444447", "555556", "666667"},
       bit::kSns | bit::kMin | bit::kNumber | bit::kEncode | bit::kMinCheck | bit::kMinver},
      {"a refused line",
       {"011", long_min, "501", "71", "7", "A", host, "1", "2", "3", "4", "5", "6"},
       bit::kSns | bit::kMin | bit::kNumber | bit::kEncode | bit::kMinCheck | bit::kMinver},
      {"after it, nothing assumed",
       {"012", "1001", "501", "71", "7893784203956", "A2MKV5J33C9YB4", host, "1115", "2223", "3334",
        "444448", "555556", "666667"},
       bit::kSns | bit::kMin | bit::kNumber | bit::kEncode | bit::kMinCheck | bit::kMinver},
  };
  const Template t(tmpl, host);
  LineFiller filler(t);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string fresh;
    const bool fits = t.Fill(row.v, fresh);
    ASSERT_EQ(filler.Fill(row.v, row.changed), fits);
    if (fits) {
      EXPECT_EQ(filler.line(), fresh);
    }
  }
}

// The {encurl} code is lower-cased in words: "A" to "Z" and nothing else,
// whatever the bytes around them, at every length a word path takes.
TEST(Fill, EncodeUrlLowerCasesOnlyCapitals) {
  const std::string host = "https://u.example/p";
  const Template t("{encurl}", host);
  std::string all;
  for (int c = 0; c < 256; ++c) {
    all.push_back(static_cast<char>(c));
  }
  for (size_t n = 1; n <= 20; ++n) {
    for (size_t at = 0; at + n <= all.size(); at += 3) {
      LineValues v = Values(host);
      const std::string code = all.substr(at, n);
      v.encode = code;
      std::string line;
      ASSERT_TRUE(t.Fill(v, line));
      std::string lower = code;
      for (char& c : lower) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      }
      const std::string want = host + "/c/" + lower + "!" + std::string(v.min_check);
      ASSERT_EQ(line, want) << at << " " << n;
      LineFiller filler(t);
      ASSERT_TRUE(filler.Fill(v, value_bit::kAll));
      ASSERT_EQ(filler.line(), want) << at << " " << n;
    }
  }
}

}  // namespace
}  // namespace code
