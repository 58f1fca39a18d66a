#include <gtest/gtest.h>

#include <cstdint>

#include "code/LineMaker.h"

namespace code {
namespace {

// Counting the lines through their mid and max codes gives the codes that
// dividing gives, for any divisors a grant may carry and across the wrap of
// the sums.
TEST(LineMaker, CountedCodesEqualDividedOnes) {
  struct Row {
    std::int64_t type, mid_min, max_mid, min_start, mid_start, max_start;
  } rows[] = {
      {1, 100, 10, 100000000000, 800000, 9000},
      {1, 1, 1, 1, 1, 1},
      {1, 3, 7, 5, 0, 2},
      {1, 4, 2, INT64_MAX - 500, INT64_MAX - 100, INT64_MAX - 10},
      {1, -3, 2, 7, 70, 700},
      {1, 5, -2, 7, 70, 700},
      {2, 100, 10, 7, 70, 700},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.mid_min << " " << row.max_mid << " " << row.type);
    BatchPlan plan;
    plan.rule.type = row.type;
    plan.rule.mid_min = row.mid_min;
    plan.rule.max_mid = row.max_mid;
    plan.min = {row.min_start, 3000};
    plan.mid = {row.mid_start, 100};
    plan.max = {row.max_start, 10};
    plan.tmpl = "{min}";
    LineMaker maker(plan, "h", Noise());
    for (std::int64_t i = 0; i < 3000; ++i) {
      const LineMaker::Codes counted = maker.NextCodes(), divided = maker.CodesOf(i);
      ASSERT_EQ(counted.min, divided.min) << i;
      ASSERT_EQ(counted.mid, divided.mid) << i;
      ASSERT_EQ(counted.max, divided.max) << i;
    }
  }
}

}  // namespace
}  // namespace code
