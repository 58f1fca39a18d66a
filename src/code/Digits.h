#pragma once
// Digit strings: a text read left to right in a radix (2..36, letters of
// either case for 10..35); the empty text is 0; at the first non-digit the
// value is 0 unless the digits before it already passed 2^64 - 1, which it then
// is. Writing gives the shortest lower-case form.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace code {

// REQUIRES: 2 <= radix <= 36.
std::uint64_t ReadDigits(std::string_view text, int radix);
std::string WriteDigits(std::uint64_t value, int radix);
// Writes into buf (at least 64 bytes) and returns the end; no allocation.
char* WriteDigitsTo(char* buf, std::uint64_t value, int radix);

// --- Building blocks of the rule, inlined where the code engine reads digits ---

// What a reading that passed 2^64 - 1 gives.
inline constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// 0..35 for a digit of any radix, 99 for anything else.
inline int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  return 99;
}

// One step of the digit string rule; false when the value saturated.
inline bool Accumulate(std::uint64_t& v, int d, int radix) {
  std::uint64_t shifted;
  if (__builtin_mul_overflow(v, static_cast<std::uint64_t>(radix), &shifted) ||
      __builtin_add_overflow(shifted, static_cast<std::uint64_t>(d), &v)) {
    return false;
  }
  return true;
}

// The digit string rule over [first, last), in either direction.
template <class It>
inline std::uint64_t ReadDigitsOf(It first, It last, int radix) {
  std::uint64_t v = 0;
  for (; first != last; ++first) {
    int d = DigitValue(static_cast<unsigned char>(*first));
    if (d >= radix) {
      return 0;
    }
    if (!Accumulate(v, d, radix)) {
      return kSaturated;
    }
  }
  return v;
}

}  // namespace code
