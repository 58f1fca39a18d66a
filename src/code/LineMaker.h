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

class LineMaker {
 public:
  struct Codes {
    std::int64_t min = 0, mid = 0, max = 0;  // 0 at a level that does not apply
  };

  // REQUIRES: `plan` passed ReadBatchPlan (type 1 divisors are not 0) and
  // outlives the maker.
  LineMaker(const BatchPlan& plan, std::string_view host, DrawSource& noise);

  // The codes of line i. Sums wrap as two's complement.
  Codes CodesOf(std::int64_t i) const;

  // Makes line i from CodesOf(i); line() holds it until the next call. A
  // length too short for a code is a fatal Status (the message the encoders
  // stop with); a code the encoders refuse is an error.
  Status Make(std::int64_t i, const Codes& codes);
  std::string_view line() const { return line_; }

 private:
  // The check codes of the mid or max code last seen: they change every
  // mid_min lines at most.
  struct CachedChecks {
    bool valid = false;
    std::int64_t code = 0;
    std::string url, printed;
  };
  void Refresh(CachedChecks& cache, std::int64_t code, std::string_view text) const;

  const BatchPlan& plan_;
  std::string host_;
  DrawSource& noise_;
  int width_;  // printed check codes
  Template template_;
  char sns_buf_[24], min_buf_[24], mid_buf_[24], max_buf_[24];
  std::string sns_, min_check_, minver_, number_, encode_, line_;
  CachedChecks mid_, max_;
};

// a + b with two's-complement wrap-around instead of signed overflow.
inline std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The decimal text of v, written into buf (at least 24 bytes).
std::string_view Decimal(char* buf, std::int64_t v);

}  // namespace code
