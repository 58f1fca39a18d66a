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

}  // namespace
}  // namespace code
