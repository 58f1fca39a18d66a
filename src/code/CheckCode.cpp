// Check codes.
//
// VerCode:
//   1. forward value: the code read as decimal; backward value: the code
//      reversed, read as decimal (read from the end in place, no copy);
//   2. each written in its radix and that text read back as decimal;
//   3. the wrapping 64-bit sum in decimal, padded left with "0" to `width`,
//      then cut to its first `width` characters.

#include "code/CheckCode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "code/DecimalLanes.h"
#include "code/Digits.h"
#include "unit/Log.h"

namespace code {

namespace {

constexpr std::uint64_t Pow(std::uint64_t base, int exponent) {
  std::uint64_t p = 1;
  for (int i = 0; i < exponent; ++i) {
    p *= base;
  }
  return p;
}

// kTriples<R, S>[r], r < R^3: the three digits of r in radix R read as
// decimal, times S: scaled in the table, not by a multiplication.
template <std::uint64_t R, std::uint32_t S = 1>
constexpr auto kTriples = [] {
  std::array<std::uint32_t, Pow(R, 3)> t{};
  for (std::uint64_t r = 0; r < t.size(); ++r) {
    t[r] = static_cast<std::uint32_t>((r / (R * R) * 100 + r / R % R * 10 + r % R) * S);
  }
  return t;
}();

// Term for values of 19 digits or more in radix R, with overflow tests.
template <std::uint64_t R>
[[gnu::noinline]] std::uint64_t LongTerm(std::uint64_t value) {
  std::uint64_t acc = 0, weight = 1;
  for (int i = 0; value != 0; ++i) {
    if (i == 20) {
      return kSaturated;  // a 21st digit: at least 10^20
    }
    std::uint64_t d = value % R, term;
    value /= R;
    if (__builtin_mul_overflow(d, weight, &term) || __builtin_add_overflow(acc, term, &acc)) {
      return kSaturated;
    }
    if (i < 19) {
      weight *= 10;
    }
  }
  return acc;
}

// Nine digits of radix R (g < R^9) read as decimal: three triples from the
// table, in 32-bit arithmetic.
template <std::uint64_t R>
[[gnu::always_inline]] inline std::uint64_t Nine(std::uint32_t g) {
  constexpr std::uint32_t kR3 = static_cast<std::uint32_t>(Pow(R, 3));
  const std::uint32_t high = g / kR3;
  return std::uint64_t{kTriples<R>[g % kR3]} + kTriples<R, 1000>[high % kR3] +
         kTriples<R, 1000000>[high / kR3];
}

// A value written in radix R and that text read back as decimal, computed
// without the text: the digits weighted by powers of ten, saturating as the
// digit string rule does (a value past 2^64 - 1 reads as 2^64 - 1).
// REQUIRES: R <= 10, so no digit is a letter.
template <std::uint64_t R>
[[gnu::always_inline]] inline std::uint64_t Term(std::uint64_t value) {
  if constexpr (R == 10) {
    return value;  // a decimal text reads back as itself
  } else {
    if (value >= Pow(R, 18)) {
      return LongTerm<R>(value);
    }
    // Up to 18 digits cannot saturate: two groups of nine, cut apart by one
    // division by a constant, each in 32 bits.
    constexpr std::uint64_t kR9 = Pow(R, 9);
    const std::uint64_t high = value / kR9;
    return Nine<R>(static_cast<std::uint32_t>(value - high * kR9)) +
           Nine<R>(static_cast<std::uint32_t>(high)) * 1000000000;
  }
}

#if defined(__SSE2__) && defined(__x86_64__)
// A code of 8 to 16 characters read both ways at once in 16-bit lanes: its
// digits right-aligned among 16 (led by zeros) for the forward value and
// left-aligned (followed by zeros) for the backward one, so neither carries
// zeros too many; then pairs, quads and eights, each weighted one way for the
// forward value and the other way for the backward one. One pass instead of
// two of eight-byte words each way, and no division.
[[gnu::always_inline]] inline void ReadSixteenBothWays(std::string_view code,
                                                       std::uint64_t* forward,
                                                       std::uint64_t* backward) {
  const char* s = code.data();
  const size_t n = code.size();
  // The first and the last eight characters, as digit values: all of them
  // digits when no byte exceeds 9 (a byte below "0" wraps above it).
  const __m128i digits = _mm_sub_epi8(_mm_set_epi64x(static_cast<long long>(LoadEight(s + n - 8)),
                                                     static_cast<long long>(LoadEight(s))),
                                      _mm_set1_epi8('0'));
  const __m128i zero = _mm_setzero_si128();
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(digits, _mm_set1_epi8(9)), zero)) != 0xFFFF) {
    *forward = *backward = 0;
    return;
  }
  // Shifting the last eight by the 16 - n characters that the first eight
  // already hold gives the right- and the left-aligned layout.
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(8 * (16 - n)));
  const __m128i right = _mm_castpd_si128(
      _mm_move_sd(_mm_castsi128_pd(digits), _mm_castsi128_pd(_mm_sll_epi64(digits, shift))));
  const __m128i left = _mm_castpd_si128(
      _mm_move_sd(_mm_castsi128_pd(_mm_srl_epi64(digits, shift)), _mm_castsi128_pd(digits)));
  const __m128i ten_one = _mm_set1_epi32(0x0001000A), one_ten = _mm_set1_epi32(0x000A0001);
  const __m128i pairs_forward =
      _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(right, zero), ten_one),
                      _mm_madd_epi16(_mm_unpackhi_epi8(right, zero), ten_one));
  const __m128i pairs_backward =
      _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(left, zero), one_ten),
                      _mm_madd_epi16(_mm_unpackhi_epi8(left, zero), one_ten));
  const __m128i quads = _mm_packs_epi32(_mm_madd_epi16(pairs_forward, _mm_set1_epi32(0x00010064)),
                                        _mm_madd_epi16(pairs_backward, _mm_set1_epi32(0x00640001)));
  const __m128i eights =
      _mm_madd_epi16(quads, _mm_set_epi32(0x27100001, 0x27100001, 0x00012710, 0x00012710));
  const auto forward_eights = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
  const auto backward_eights =
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights)));
  *forward = (forward_eights & 0xFFFFFFFF) * kPow10[8] + (forward_eights >> 32);
  *backward = (backward_eights & 0xFFFFFFFF) + (backward_eights >> 32) * kPow10[8];
}
#endif

// The code read as decimal, and reversed read as decimal.
[[gnu::always_inline]] inline void ReadBothWays(std::string_view code, std::uint64_t* forward,
                                                std::uint64_t* backward) {
  if (code.size() > kSafeDecimalDigits) {  // may saturate: the general reader, from both ends
    *forward = ReadDigitsOf(code.begin(), code.end(), 10);
    *backward = ReadDigitsOf(code.rbegin(), code.rend(), 10);
    return;
  }
#if defined(__SSE2__) && defined(__x86_64__)
  if (code.size() >= 8 && code.size() <= 16) {
    ReadSixteenBothWays(code, forward, backward);
    return;
  }
#endif
  ReadShortDecimal(code, forward, backward);
}

void CheckFull(int full) {
  if (full > 36) {
    unit::Fatal("full 不能大于 36", unit::ErrorKind::kBadPlan);
  }
  if (full < 4) {
    unit::Fatal("full 不能小于 4", unit::ErrorKind::kBadPlan);
  }
}

// The two radices of a `full` value, both in 8..10 and never equal; they
// depend on full % 3 alone.
//
// Why: the check code keeps the *leading* digits of the sum, so they must come
// from the backward value, whose leading digits are the code's last ones.
// Radices above 10 write letters (the term then reads as 0) and radices below 6
// make 15-digit codes saturate; of the pairs left, (9, 10) for URL codes and
// (10, 8) for printed codes spread best over consecutive codes (measured in
// the tests: 6,682 and 7,156 distinct 4-digit URL codes over 10,000
// consecutive 6- and 12-digit codes, no neighbours alike).
constexpr std::pair<std::uint64_t, std::uint64_t> Radices(int full) {
  return {10 - full % 3, 10 - (full + 2) % 3};
}

// The wrapping sum of the forward value written in radix First and the
// backward value written in radix Second, each read back as decimal.
template <std::uint64_t First, std::uint64_t Second>
[[gnu::always_inline]] inline std::uint64_t Sum(std::uint64_t forward, std::uint64_t backward) {
  return Term<First>(forward) + Term<Second>(backward);
}

// The leading digits of the sum: its decimal text padded left with "0" to
// `width`, then its first `width` characters, as one division.
// REQUIRES: width >= 1.
[[gnu::always_inline]] inline std::uint64_t Leading(std::uint64_t sum, int width) {
  const int len = DecimalLength(sum);
  return len > width ? DropDigits(sum, len - width) : sum;
}

void AppendLeading(std::string& out, std::uint64_t sum, int width) {
  if (width == 0) {
    return;
  }
  const std::uint64_t leading = Leading(sum, width);
  if (width <= 8) {
    // One 8-byte store that the append's copy can read back at once.
    char digits[8];
    const std::uint64_t packed = EightDigitsText(leading);
    std::memcpy(digits, &packed, 8);
    out.append(digits + 8 - width, static_cast<size_t>(width));
  } else {
    char digits[20];
    const int shown = std::min(DecimalLength(sum), width);
    std::to_chars(digits, digits + shown, leading);
    out.append(static_cast<size_t>(width - shown), '0');
    out.append(digits, static_cast<size_t>(shown));
  }
}

// `out` replaced with the last `width` of eight digits (the first in the
// lowest byte). A string reused for codes of one width keeps its size: the
// digits overwrite it in place, in fixed-size stores, where an append would
// call out to the library twice. REQUIRES: 1 <= width <= 8.
[[gnu::always_inline]] inline void SetDigits(std::string& out, std::uint64_t eight, int width) {
  if (out.size() != static_cast<size_t>(width)) {
    out.resize(static_cast<size_t>(width));
  }
  const std::uint64_t digits = eight >> (8 * (8 - width));
  char* to = out.data();
  if (width >= 4) {  // two 4-byte stores, overlapping unless width is 8
    StoreFour(to, digits);
    StoreFour(to + width - 4, digits >> (8 * (width - 4)));
  } else {
    for (int k = 0; k < width; ++k) {
      to[k] = static_cast<char>(digits >> (8 * k));
    }
  }
}

// `out` replaced with the check code of `sum`.
[[gnu::always_inline]] inline void SetLeading(std::string& out, std::uint64_t sum, int width) {
  if (width == 0 || width > 8) {
    out.clear();
    AppendLeading(out, sum, width);
    return;
  }
  SetDigits(out, EightDigitsLowFirst(Leading(sum, width)), width);
}

// The check code for one pair of radices, given as constants so that every
// division is by a constant.
template <std::uint64_t First, std::uint64_t Second>
void AppendVerCodeIn(std::string& out, std::string_view code, int width) {
  std::uint64_t forward, backward;
  ReadBothWays(code, &forward, &backward);
  AppendLeading(out, Sum<First, Second>(forward, backward), width);
}

}  // namespace

void AppendVerCode(std::string& out, std::string_view code, int width, int full) {
  CheckFull(full);
  switch (full % 3) {
    case 0:
      AppendVerCodeIn<Radices(0).first, Radices(0).second>(out, code, width);
      break;
    case 1:
      AppendVerCodeIn<Radices(1).first, Radices(1).second>(out, code, width);
      break;
    default:
      AppendVerCodeIn<Radices(2).first, Radices(2).second>(out, code, width);
      break;
  }
}

void UrlAndPrintedCodes(std::string_view code, int width, std::string& url, std::string& printed) {
  std::uint64_t forward, backward;
  ReadBothWays(code, &forward, &backward);
  const std::uint64_t url_sum =
      Sum<Radices(kUrlFull).first, Radices(kUrlFull).second>(forward, backward);
  const std::uint64_t printed_sum =
      Sum<Radices(kPrintFull).first, Radices(kPrintFull).second>(forward, backward);
  if (width == 0 || width > 8) {
    SetLeading(url, url_sum, kUrlWidth);
    SetLeading(printed, printed_sum, width);
    return;
  }
  // Both codes' digits split at once.
  const EightDigitsPair digits =
      EightDigitsLowFirstTwice(static_cast<std::uint32_t>(Leading(url_sum, kUrlWidth)),
                               static_cast<std::uint32_t>(Leading(printed_sum, width)));
  SetDigits(url, digits.first, kUrlWidth);
  SetDigits(printed, digits.second, width);
}

std::string VerCode(std::string_view code, int width, int full) {
  std::string out;
  AppendVerCode(out, code, width < 0 ? 0 : width, full);
  return out;
}

std::string MinUrlVerify(std::string_view code) { return VerCode(code, kUrlWidth, kUrlFull); }

}  // namespace code
