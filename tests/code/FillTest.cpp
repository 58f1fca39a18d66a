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
  t.Fill(Values("h"), out);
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
    t.Fill(Values(row.host), out);
    EXPECT_EQ(out, row.want);
  }
}

}  // namespace
}  // namespace code
