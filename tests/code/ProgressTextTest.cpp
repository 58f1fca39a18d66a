// The elapsed-time text, and the progress text against the standard library's own fixed notation,
// on every line of batches whose percentages fall exactly halfway between two six-decimal texts
// (ties go to the even digit).

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

#include "code/Create.h"

namespace code {
namespace {

std::string Reference(std::int64_t i, std::int64_t count) {
  const double percent = (static_cast<double>(i) + 1) / static_cast<double>(count) * 100;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 6);
  std::string text(buf, res.ptr);
  return std::string(text.size() < 10 ? 10 - text.size() : 0, '0') + text + "%";
}

TEST(ProgressText, Examples) {
  EXPECT_EQ(ProgressText(0, 3), "033.333333%");
  EXPECT_EQ(ProgressText(1, 3), "066.666667%");
  EXPECT_EQ(ProgressText(2, 3), "100.000000%");
  EXPECT_EQ(ProgressText(0, 12800), "000.007812%");  // 0.0078125: a tie, to even
  EXPECT_EQ(ProgressText(2, 12800), "000.023438%");  // 0.0234375: a tie, to even
  EXPECT_EQ(ProgressText(0, INT64_MAX), "000.000000%");
  // Outside 0..100 the general notation takes over.
  EXPECT_EQ(ProgressText(4, 2), "250.000000%");
  EXPECT_EQ(ProgressText(-3, 2), "-100.000000%");
}

TEST(ProgressText, EveryLineAsTheStandardLibraryWritesIt) {
  for (std::int64_t count : {std::int64_t{1} << 20, std::int64_t{1000000}, std::int64_t{12800},
                             std::int64_t{999983}, std::int64_t{3}}) {
    SCOPED_TRACE(count);
    int wrong = 0;
    for (std::int64_t i = 0; i < count && wrong < 5; ++i) {
      if (ProgressText(i, count) != Reference(i, count)) {
        ADD_FAILURE() << "line " << i << ": " << ProgressText(i, count) << " against "
                      << Reference(i, count);
        ++wrong;
      }
    }
  }
  for (std::int64_t count : {std::int64_t{1} << 40, std::int64_t{999999999999}, INT64_MAX}) {
    for (std::int64_t i : {std::int64_t{0}, std::int64_t{127}, count / 3, count / 2, count - 1}) {
      SCOPED_TRACE(std::to_string(i) + " of " + std::to_string(count));
      EXPECT_EQ(ProgressText(i, count), Reference(i, count));
    }
  }
}

TEST(ProgressText, Literal) { EXPECT_EQ(ProgressText(0, 400), "000.250000%"); }

TEST(ElapsedTime, Format) {
  using std::chrono::nanoseconds;
  struct Row {
    long long ns;
    const char* text;
  } rows[] = {
      {0, "0s"},
      {999, "999ns"},
      {1'500, "1.5µs"},
      {850'000, "850µs"},
      {12'345'000, "12.345ms"},
      {1'500'000'000, "1.5s"},
      {123'250'000'000, "2m3.25s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'723'000'000'001, "1h2m3.000000001s"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FormatElapsed(nanoseconds(row.ns)), row.text);
  }
}

}  // namespace
}  // namespace code
