// The digit string reader and VerCode against their literal definitions.

#include <cstdlib>
#include <string>

#include "code/CheckCode.h"
#include "code/Coder.h"
#include "code/Create.h"
#include "code/Digits.h"

namespace {

// The digit string rule, spelled out.
std::uint64_t Literal(std::string_view text, int radix) {
  // v is at most 2^64 - 1 before each step, so v * 36 + 35 fits in 128 bits and the test below
  // sees an overflow before anything wraps.
  unsigned __int128 v = 0;
  for (unsigned char c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'z' ? c - 'a' + 10
            : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                   : 99;
    if (d >= radix) {
      return 0;
    }
    v = v * radix + d;
    // Saturation ends the reading, so later characters no longer count: in radix 10, twenty nines
    // and an "x" give 2^64 - 1, while "9x" gives 0.
    if (v > ~0ULL) {
      return ~0ULL;
    }
  }
  return static_cast<std::uint64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  int radix = 2 + data[0] % 35;
  int width = data[1] % 30;
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (code::ReadDigits(text, radix) != Literal(text, radix)) {
    std::abort();
  }
  std::uint64_t v = Literal(text, radix);
  if (Literal(code::WriteDigits(v, radix), radix) != v) {
    std::abort();
  }
  // Made together into strings reused at another width, the same as VerCode.
  std::string url, printed;
  // The two widths add up to 29, so they always differ and the second round must resize printed,
  // for example from 3 characters to 26.
  for (int w : {width, 29 - width}) {
    code::UrlAndPrintedCodes(text, w, url, printed);
    if (url != code::VerCode(text, code::kUrlWidth, code::kUrlFull) ||
        printed != code::VerCode(text, w, code::kPrintFull)) {
      std::abort();
    }
  }
  // The last value spans 4 to 36, the range VerCode takes without a fatal stop.
  for (int full : {code::kUrlFull, code::kPrintFull, 4 + data[0] % 33}) {
    // Remainders 0, 1 and 2 give the radices (10, 8), (9, 10) and (8, 9).
    int first = 10 - full % 3, second = 10 - (full + 2) % 3;
    std::uint64_t f = Literal(code::WriteDigits(Literal(text, 10), first), 10);
    std::uint64_t b = Literal(code::WriteDigits(Literal(code::reverse(text), 10), second), 10);
    std::string sum = std::to_string(f + b);
    if (sum.size() < static_cast<size_t>(width)) {
      sum.insert(0, static_cast<size_t>(width) - sum.size(), '0');
    }
    if (code::VerCode(text, width, full) != sum.substr(0, static_cast<size_t>(width))) {
      std::abort();
    }
  }
  return 0;
}
