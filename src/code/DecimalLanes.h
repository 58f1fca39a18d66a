#pragma once
// Decimal digits eight at a time: each 64-bit word holds eight digit bytes,
// and one multiplication works on all of its lanes. Internal to the code
// engine (Digits, CheckCode, Coder); everything here is inlined where it is used.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace code {

inline constexpr auto kPow10 = [] {
  std::array<std::uint64_t, 20> t{};
  t[0] = 1;
  for (size_t k = 1; k < t.size(); ++k) {
    t[k] = t[k - 1] * 10;
  }
  return t;
}();

// kLeastDigits[w]: the digits of the least value of bit width w; a value of
// that width has one more when it reaches 10 to that power.
inline constexpr auto kLeastDigits = [] {
  std::array<std::uint8_t, 65> t{};
  for (size_t w = 1; w <= 64; ++w) {
    const std::uint64_t least = std::uint64_t{1} << (w - 1);
    while (t[w] < 19 && kPow10[t[w]] <= least) {
      ++t[w];
    }
  }
  return t;
}();

// The number of decimal digits of v ("0" has one): looked up by bit width,
// not multiplied out, which keeps the multiplier free for the arithmetic
// around it.
[[gnu::always_inline]] inline int DecimalLength(std::uint64_t v) {
  v |= 1;
  const int t = kLeastDigits[static_cast<size_t>(std::bit_width(v))];
  return t + (v >= kPow10[static_cast<size_t>(t)]);
}

// Eight bytes of text, the first in the lowest byte.
[[gnu::always_inline]] inline std::uint64_t LoadEight(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    v = __builtin_bswap64(v);
  }
  return v;
}

// Whether all eight bytes are "0".."9": each high nibble is 3, and adding 6
// leaves it 3. (A carry between bytes comes only from a byte that fails.)
[[gnu::always_inline]] inline bool AllDigits(std::uint64_t chunk) {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
  return ((chunk & kHigh) | (((chunk + 0x0606060606060606ULL) & kHigh) >> 4)) ==
         0x3333333333333333ULL;
}

// The value of eight digits, the first in the lowest byte: pairs, then
// quads, then the whole, each step one multiplication over all lanes
// (x * (10 * 2^8 + 1) >> 8 puts 10 * d0 + d1 into the low byte, and so on).
[[gnu::always_inline]] inline std::uint64_t EightDigitsValue(std::uint64_t chunk) {
  chunk = (chunk & 0x0F0F0F0F0F0F0F0FULL) * (10 * (1ULL << 8) + 1) >> 8;
  chunk = (chunk & 0x00FF00FF00FF00FFULL) * (100 * (1ULL << 16) + 1) >> 16;
  return (chunk & 0x0000FFFF0000FFFFULL) * (10000 * (1ULL << 32) + 1) >> 32;
}

// The eight decimal digits of v < 10^8, led by "0"s, the first in the lowest
// byte: halves, quarters and pairs split in all lanes at once.
[[gnu::always_inline]] inline std::uint64_t EightDigitsLowFirst(std::uint64_t v) {
  std::uint64_t x = v / 10000 | (v % 10000) << 32;
  std::uint64_t q = ((x * 5243) >> 19) & 0x0000007F0000007FULL;  // lane / 100 for lanes < 10^4
  x = q | (x - q * 100) << 16;
  q = ((x * 103) >> 10) & 0x000F000F000F000FULL;  // lane / 10 for lanes < 100
  x = q | (x - q * 10) << 8;
  return x | 0x3030303030303030ULL;
}

// The four decimal digits of v < 10^4, led by "0"s, the first in the lowest
// byte: the last two steps of the eight-digit split.
[[gnu::always_inline]] inline std::uint64_t FourDigitsLowFirst(std::uint64_t v) {
  std::uint64_t x = (v * 5243) >> 19;  // v / 100
  x |= (v - x * 100) << 16;
  const std::uint64_t q = ((x * 103) >> 10) & 0x000F000FULL;  // lane / 10 for lanes < 100
  return q | (x - q * 10) << 8 | 0x30303030ULL;
}

// EightDigitsLowFirst of a and of b at once.
struct EightDigitsPair {
  std::uint64_t first, second;
};
[[gnu::always_inline]] inline EightDigitsPair EightDigitsLowFirstTwice(std::uint32_t a,
                                                                       std::uint32_t b) {
#if defined(__SSE2__) && defined(__x86_64__)
  // Both values in 16-bit lanes, each digit in a lane of its own: the halves
  // v / 10^4 and v % 10^4, each in four lanes, divided there by 10^3, 10^2,
  // 10 and 1 with multiplications (for x < 10^4: x * 4 * m / 2^16 * s / 2^16
  // is x / 10^k), and the digit above each taken away.
  const __m128i values = _mm_set_epi64x(b, a);
  const __m128i high = _mm_srli_epi64(_mm_mul_epu32(values, _mm_set1_epi32(0xD1B71759)), 45);
  const __m128i low = _mm_sub_epi32(values, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
  // Lanes: a / 10^4, a % 10^4, 0, 0, b / 10^4, b % 10^4, 0, 0; times 4.
  const __m128i halves = _mm_slli_epi16(_mm_or_si128(high, _mm_slli_epi32(low, 16)), 2);
  const __m128i divide = _mm_set_epi16(-32768, 13108, 5243, 8389, -32768, 13108, 5243, 8389);
  const __m128i shift =
      _mm_set_epi16(-32768, 1 << 13, 1 << 11, 1 << 7, -32768, 1 << 13, 1 << 11, 1 << 7);
  auto digits = [&](__m128i two) {  // two: x, x, y, y in the low lanes
    const __m128i spread = _mm_unpacklo_epi32(two, two);
    const __m128i leading = _mm_mulhi_epu16(_mm_mulhi_epu16(spread, divide), shift);
    return _mm_sub_epi16(leading, _mm_slli_epi64(_mm_mullo_epi16(leading, _mm_set1_epi16(10)), 16));
  };
  const __m128i text = _mm_add_epi8(_mm_packus_epi16(digits(_mm_unpacklo_epi16(halves, halves)),
                                                     digits(_mm_unpackhi_epi16(halves, halves))),
                                    _mm_set1_epi8('0'));
  return {static_cast<std::uint64_t>(_mm_cvtsi128_si64(text)),
          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text)))};
#else
  return {EightDigitsLowFirst(a), EightDigitsLowFirst(b)};
#endif
}

// The eight decimal digits of v < 10^8 as text, the first at the lowest address.
[[gnu::always_inline]] inline std::uint64_t EightDigitsText(std::uint64_t v) {
  std::uint64_t x = EightDigitsLowFirst(v);
  if constexpr (std::endian::native == std::endian::big) {
    x = __builtin_bswap64(x);
  }
  return x;
}

// The four lowest bytes of `text` (the first in the lowest byte) stored at p.
[[gnu::always_inline]] inline void StoreFour(char* p, std::uint64_t text) {
  auto four = static_cast<std::uint32_t>(text);
  if constexpr (std::endian::native == std::endian::big) {
    four = __builtin_bswap32(four);
  }
  std::memcpy(p, &four, 4);
}

// Eight bytes of text (the first in the lowest byte) stored at p.
[[gnu::always_inline]] inline void StoreEight(char* p, std::uint64_t text) {
  if constexpr (std::endian::native == std::endian::big) {
    text = __builtin_bswap64(text);
  }
  std::memcpy(p, &text, 8);
}

// v in decimal at the end of `buf`: three groups of eight digits, each made
// in all lanes at once, instead of a chain of divisions by 100.
inline std::string_view WriteDecimal(char (&buf)[24], std::uint64_t v) {
  // Three stores of eight bytes: a reader of one byte or of one of these
  // words gets it forwarded from the store.
  const std::uint64_t high = EightDigitsText(v / kPow10[16]);
  const std::uint64_t middle = EightDigitsText(v / kPow10[8] % kPow10[8]);
  const std::uint64_t low = EightDigitsText(v % kPow10[8]);
  std::memcpy(buf, &high, 8);
  std::memcpy(buf + 8, &middle, 8);
  std::memcpy(buf + 16, &low, 8);
  const size_t len = static_cast<size_t>(DecimalLength(v));
  return std::string_view(buf + sizeof buf - len, len);
}

// v / 10^k for k in 0..19 without a division instruction. 10^k is 2^k * 5^k:
// v >> k has at most 64 - k bits, and such a quotient by 5^k is exact with a
// multiplier that fits 64 bits (m = floor(2^(N + l) / 5^k) + 1 for N = 64 - k
// numerator bits, 2^(l - 1) < 5^k < 2^l).
__extension__ typedef unsigned __int128 DoubleWord;

struct Reciprocal {
  std::uint64_t multiplier;
  int shift;  // applied to the high half of the product
};
inline constexpr auto kDivPow10 = [] {
  std::array<Reciprocal, 20> t{};
  std::uint64_t five = 1;
  for (int k = 1; k < 20; ++k) {
    five *= 5;
    int l = 0;
    while ((std::uint64_t{1} << l) < five) {
      ++l;
    }
    const int n = 64 - k;
    const DoubleWord m = (DoubleWord{1} << (n + l)) / five + 1;
    t[static_cast<size_t>(k)] = {static_cast<std::uint64_t>(m), n + l - 64};
  }
  return t;
}();

// REQUIRES: 0 <= k <= 19.
[[gnu::always_inline]] inline std::uint64_t DropDigits(std::uint64_t v, int k) {
  const Reciprocal r = kDivPow10[static_cast<size_t>(k)];
  const std::uint64_t q =
      static_cast<std::uint64_t>(DoubleWord{v >> k} * r.multiplier >> 64) >> r.shift;
  return k == 0 ? v : q;
}

// Up to 19 decimal digits never pass 2^64 - 1: no overflow test is needed.
inline constexpr size_t kSafeDecimalDigits = 19;

// The digit string rule in radix 10 for a text of at most 19 characters,
// which cannot saturate, so a non-digit anywhere makes the value 0: then
// false. With `backward`, also the reversed text's value.
[[gnu::always_inline]] inline bool ReadShortDecimal(std::string_view text, std::uint64_t* forward,
                                                    std::uint64_t* backward) {
  const char* s = text.data();
  const size_t n = text.size();
  std::uint64_t f = 0, b = 0;
  bool digits = true;
  if (n < 8) {
    for (size_t k = 0; k < n; ++k) {
      unsigned d = static_cast<unsigned char>(s[k]) - unsigned{'0'};  // wraps for non-digits
      digits = digits && d <= 9;
      f = f * 10 + d;
      b = b * 10 + (static_cast<unsigned char>(s[n - 1 - k]) - unsigned{'0'});
    }
  } else {
    // Eight digits per step, forwards from the front and (byte-swapped)
    // backwards from the end; the forward chunks cover every byte.
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      const std::uint64_t front = LoadEight(s + k);
      digits = digits && AllDigits(front);
      f = f * kPow10[8] + EightDigitsValue(front);
      b = b * kPow10[8] + EightDigitsValue(__builtin_bswap64(LoadEight(s + n - k - 8)));
    }
    if (const size_t r = n - k; r > 0) {
      // The last r digits forwards and the first r backwards, each as a
      // chunk whose other bytes, already read, are replaced with leading "0"s.
      const std::uint64_t read = ~std::uint64_t{0} >> (8 * r);
      const std::uint64_t zeros = 0x3030303030303030ULL & read;
      const std::uint64_t front = (LoadEight(s + n - 8) & ~read) | zeros;
      digits = digits && AllDigits(front);
      f = f * kPow10[r] + EightDigitsValue(front);
      b = b * kPow10[r] + EightDigitsValue((__builtin_bswap64(LoadEight(s)) & ~read) | zeros);
    }
  }
  *forward = digits ? f : 0;
  if (backward) {
    *backward = digits ? b : 0;
  }
  return digits;
}

}  // namespace code
