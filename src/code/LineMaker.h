#pragma once
// The min lines of a batch: for index i, its min, mid and max codes, the
// number and encode codes, the six check codes and the scan URLs, filled into
// the template. Lines are made in index order, since the encoders draw their
// noise from one sequence.

#include <cstdint>
#include <string>
#include <string_view>

#include "Result.h"
#include "code/Fill.h"
#include "code/Noise.h"
#include "code/Plan.h"

namespace code {

// The decimal text of a value, with zeros in front up to `width` characters,
// for a value that mostly goes up by one from call to call: the digits are
// then counted up in place.
class CountingDecimal {
 public:
  explicit CountingDecimal(std::int64_t width = 0) : width_(width) {}
  // Valid until the next call.
  std::string_view Set(std::int64_t v);

 private:
  std::int64_t width_;
  std::string text_;
  std::int64_t value_ = 0;
  bool valid_ = false;
};

class LineMaker {
 public:
  struct Codes {
    std::int64_t min = 0, mid = 0, max = 0;  // 0 at a level that does not apply
  };

  // REQUIRES: `plan` passed ReadBatchPlan (type 1 divisors are not 0) and
  // outlives the maker.
  LineMaker(const BatchPlan& plan, std::string_view host, DrawSource& noise);
  LineMaker(const LineMaker&) = delete;
  LineMaker& operator=(const LineMaker&) = delete;

  // The codes of line i. Sums wrap as two's complement.
  Codes CodesOf(std::int64_t i) const;
  // The codes of lines 0, 1, 2, ... in turn, as CodesOf gives them: counted
  // instead of divided, since a division per line costs as much as a code.
  Codes NextCodes();

  // Makes line i from CodesOf(i); line() holds it until the next call. A
  // length too short for a code is a fatal Status (the message the encoders
  // stop with); a code the encoders refuse is an error.
  Status Make(std::int64_t i, const Codes& codes);
  std::string_view line() const { return filler_.line(); }

 private:
  // The text and check codes of the mid or max code last seen: they change
  // every mid_min lines at most.
  struct CachedCode {
    bool valid = false;
    std::int64_t code = 0;
    char digits[24];
    std::string_view text;
    std::string url, printed;
  };
  // The codes of line i, given its steps: i / mid_min and that / max_mid.
  Codes CodesAt(std::int64_t i, std::int64_t mid_step, std::int64_t max_step) const;
  // Whether `code` differs from the cached one, which it then replaces.
  bool Refresh(CachedCode& cache, std::int64_t code) const;

  const BatchPlan& plan_;
  std::string host_;
  DrawSource& noise_;
  int width_;  // printed check codes
  Template template_;
  LineFiller filler_;
  CountingDecimal sns_, min_;
  std::string min_check_, minver_, number_, encode_;
  CachedCode mid_, max_;
  // Where NextCodes stands: the next line, and its place among the lines of
  // its mid code and among the mid codes of its max code.
  std::int64_t next_ = 0, in_mid_ = 0, in_max_ = 0, mid_step_ = 0, max_step_ = 0;
};

// a + b with two's-complement wrap-around instead of signed overflow.
inline std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The decimal text of v, written into buf (at least 24 bytes).
std::string_view Decimal(char* buf, std::int64_t v);

}  // namespace code
