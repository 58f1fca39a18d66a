#pragma once
// The batch plan: what a granted batch reply asks to be made, read and checked
// before anything is written.

#include <cstdint>
#include <string>

#include "Result.h"
#include "unit/Json.h"

namespace code {

// The largest sns_length and ver_length taken.
inline constexpr std::int64_t kMaxTextWidth = 1 << 16;

struct RangeEntry {
  std::int64_t start = 0;  // absent entry: 0
  std::int64_t count = 0;
};

// The batch rule's numbers, in the order they are read.
struct Rule {
  std::int64_t max_mid = 0, mid_min = 0, sns_start = 0, type = 0, sns_length = 0, min_length = 0,
               hex_length = 0, ver_length = 0;
};

struct BatchPlan {
  Rule rule;
  RangeEntry max, mid, min;
  std::string tmpl;  // set when min lines are due
};

// Reads `rule` and `range` from a grant's `data`: numbers truncated toward zero
// (out of range: INT64_MIN). Errors for a missing rule or range object, a
// missing or non-number rule value, a range entry that is not an object or
// lacks its numbers, a missing template when min lines are due, a zero
// divisor with type 1, and widths above kMaxTextWidth.
Result<BatchPlan> ReadBatchPlan(const unit::Map& data);

}  // namespace code
