// The code engine.
//
// Check codes (VerCode):
//   1. forward value: the code read as decimal; backward value: the code
//      reversed, read as decimal (read from the end in place, no copy);
//   2. each written in its radix and that text read back as decimal;
//   3. the wrapping 64-bit sum in decimal, padded left with "0" to `width`,
//      then cut to its first `width` characters.
//
// Number and encode codes share one interleaving:
//   1. data digits: _en8 of the min code (number code) or the number code in
//      radix 36 (encode code);
//   2. one noise digit behind every 3rd data digit while noise remains, the
//      rest of the noise behind the last data digit;
//   3. the noise count in radix 36 inserted at the split position (_pad);
//   4. everything upper-cased.
// The decoders reverse steps 3 and 2 and then step 1.

#include "code/Coder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "unit/Log.h"

namespace code {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr char kDigitChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::uint64_t kNoiseSeed = 0x6e6f6c71636f6465ULL;  // fixed forever: batches depend on it

int DigitValue(unsigned char c) {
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

constexpr char kUpperDigitChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// One step of the digit string rule; false when the value saturated.
inline bool Accumulate(std::uint64_t& v, int d, int radix) {
  std::uint64_t shifted;
  if (__builtin_mul_overflow(v, static_cast<std::uint64_t>(radix), &shifted) ||
      __builtin_add_overflow(shifted, static_cast<std::uint64_t>(d), &v)) {
    return false;
  }
  return true;
}

// Writes value in `radix`. Inlined where the radix is a constant, so the
// divisions compile to multiplications.
[[gnu::always_inline]] inline char* WriteInRadix(char* buf, std::uint64_t value,
                                                 std::uint64_t radix, const char* chars) {
  char tmp[64];
  int n = 0;
  do {
    tmp[n++] = chars[value % radix];
    value /= radix;
  } while (value != 0);
  while (n > 0) {
    *buf++ = tmp[--n];
  }
  return buf;
}

char* WriteAnyRadix(char* buf, std::uint64_t value, int radix, const char* chars) {
  switch (radix) {
    case 8:
      return WriteInRadix(buf, value, 8, chars);
    case 9:
      return WriteInRadix(buf, value, 9, chars);
    case 10:
      return std::to_chars(buf, buf + 24, value).ptr;
    case 36:
      return WriteInRadix(buf, value, 36, chars);
    default:
      return WriteInRadix(buf, value, static_cast<std::uint64_t>(radix), chars);
  }
}

// kPairs36[r], r < 36^2: r as two digits of radix 36, upper case.
constexpr auto kPairs36 = [] {
  std::array<std::array<char, 2>, 36 * 36> t{};
  for (size_t r = 0; r < t.size(); ++r) {
    t[r] = {kUpperDigitChars[r / 36], kUpperDigitChars[r % 36]};
  }
  return t;
}();

// The value in radix 36, upper case, at the end of `buf`. Two digits per
// division by a constant halve the chain of dependent divisions.
std::string_view WriteRadix36Upper(char (&buf)[16], std::uint64_t value) {
  char* p = buf + sizeof buf;
  while (value >= 36 * 36) {
    p -= 2;
    std::memcpy(p, kPairs36[value % (36 * 36)].data(), 2);
    value /= 36 * 36;
  }
  if (value >= 36) {
    p -= 2;
    std::memcpy(p, kPairs36[value].data(), 2);
  } else {
    *--p = kUpperDigitChars[value];
  }
  return std::string_view(p, static_cast<size_t>(buf + sizeof buf - p));
}

// The digit string rule over [first, last), in either direction.
template <class It>
std::uint64_t ReadDigitsOf(It first, It last, int radix) {
  std::uint64_t v = 0;
  for (; first != last; ++first) {
    int d = DigitValue(static_cast<unsigned char>(*first));
    if (d >= radix) {
      return 0;
    }
    if (!Accumulate(v, d, radix)) {
      return kMax;
    }
  }
  return v;
}

constexpr auto kPow10 = [] {
  std::array<std::uint64_t, 20> t{};
  t[0] = 1;
  for (size_t k = 1; k < t.size(); ++k) {
    t[k] = t[k - 1] * 10;
  }
  return t;
}();

// The number of decimal digits of v ("0" has one).
[[gnu::always_inline]] inline int DecimalLength(std::uint64_t v) {
  v |= 1;
  const int t = std::bit_width(v) * 1233 >> 12;  // 1233 / 4096 ~ log10(2): t or t + 1 digits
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
[[gnu::always_inline]] inline std::uint64_t EightDigitsText(std::uint64_t v) {
  std::uint64_t x = v / 10000 | (v % 10000) << 32;
  std::uint64_t q = ((x * 5243) >> 19) & 0x0000007F0000007FULL;  // lane / 100 for lanes < 10^4
  x = q | (x - q * 100) << 16;
  q = ((x * 103) >> 10) & 0x000F000F000F000FULL;  // lane / 10 for lanes < 100
  x = q | (x - q * 10) << 8;
  x |= 0x3030303030303030ULL;
  if constexpr (std::endian::native == std::endian::big) {
    x = __builtin_bswap64(x);
  }
  return x;
}

// v in decimal at the end of `buf`: three groups of eight digits, each made
// in all lanes at once, instead of a chain of divisions by 100.
std::string_view WriteDecimal(char (&buf)[24], std::uint64_t v) {
  const std::uint64_t groups[3] = {EightDigitsText(v / kPow10[16]),
                                   EightDigitsText(v / kPow10[8] % kPow10[8]),
                                   EightDigitsText(v % kPow10[8])};
  std::memcpy(buf, groups, sizeof buf);
  const size_t len = static_cast<size_t>(DecimalLength(v));
  return std::string_view(buf + sizeof buf - len, len);
}

// Up to 19 decimal digits never pass 2^64 - 1: no overflow test is needed.
constexpr size_t kSafeDecimalDigits = 19;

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

constexpr std::uint64_t Pow(std::uint64_t base, int exponent) {
  std::uint64_t p = 1;
  for (int i = 0; i < exponent; ++i) {
    p *= base;
  }
  return p;
}

// kTriples<R>[r], r < R^3: the three digits of r in radix R read as decimal.
template <std::uint64_t R>
constexpr auto kTriples = [] {
  std::array<std::uint16_t, Pow(R, 3)> t{};
  for (std::uint64_t r = 0; r < t.size(); ++r) {
    t[r] = static_cast<std::uint16_t>(r / (R * R) * 100 + r / R % R * 10 + r % R);
  }
  return t;
}();

// Term for values of 19 digits or more in radix R, with overflow tests.
template <std::uint64_t R>
std::uint64_t LongTerm(std::uint64_t value) {
  std::uint64_t acc = 0, weight = 1;
  for (int i = 0; value != 0; ++i) {
    if (i == 20) {
      return kMax;  // a 21st digit: at least 10^20
    }
    std::uint64_t d = value % R, term;
    value /= R;
    if (__builtin_mul_overflow(d, weight, &term) || __builtin_add_overflow(acc, term, &acc)) {
      return kMax;
    }
    if (i < 19) {
      weight *= 10;
    }
  }
  return acc;
}

// Six digits of radix R (g < R^6) read as decimal: two triples from the
// table, in 32-bit arithmetic.
template <std::uint64_t R>
std::uint64_t Six(std::uint32_t g) {
  constexpr std::uint32_t kR3 = static_cast<std::uint32_t>(Pow(R, 3));
  return kTriples<R>[g % kR3] + std::uint64_t{kTriples<R>[g / kR3]} * 1000;
}

// A value written in radix R and that text read back as decimal, computed
// without the text: the digits weighted by powers of ten, saturating as the
// digit string rule does (a value past 2^64 - 1 reads as 2^64 - 1).
// REQUIRES: R <= 10, so no digit is a letter.
template <std::uint64_t R>
std::uint64_t Term(std::uint64_t value) {
  if constexpr (R == 10) {
    return value;  // a decimal text reads back as itself
  } else {
    if (value >= Pow(R, 18)) {
      return LongTerm<R>(value);
    }
    // Up to 18 digits cannot saturate: three groups of six digits, each cut
    // out by its own constant division, so none waits for another.
    constexpr std::uint64_t kR6 = Pow(R, 6);
    return Six<R>(static_cast<std::uint32_t>(value % kR6)) +
           Six<R>(static_cast<std::uint32_t>(value / kR6 % kR6)) * 1000000 +
           Six<R>(static_cast<std::uint32_t>(value / (kR6 * kR6))) * 1000000000000;
  }
}

// v with its last k digits dropped. Each entry of the table divides by its
// own constant, compiled to a multiplication: no 64-bit division instruction.
template <size_t K>
std::uint64_t DivPow10(std::uint64_t v) {
  return v / kPow10[K];
}
template <size_t... K>
constexpr auto MakeDivPow10(std::index_sequence<K...>) {
  return std::array<std::uint64_t (*)(std::uint64_t), sizeof...(K)>{&DivPow10<K>...};
}
constexpr auto kDivPow10 = MakeDivPow10(std::make_index_sequence<20>());

// REQUIRES: 0 <= k <= 19.
[[gnu::always_inline]] inline std::uint64_t DropDigits(std::uint64_t v, int k) {
  return kDivPow10[static_cast<size_t>(k)](v);
}

// The code read as decimal, and reversed read as decimal.
[[gnu::always_inline]] inline void ReadBothWays(std::string_view code, std::uint64_t* forward,
                                                std::uint64_t* backward) {
  if (code.size() > kSafeDecimalDigits) {  // may saturate: the general reader, from both ends
    *forward = ReadDigitsOf(code.begin(), code.end(), 10);
    *backward = ReadDigitsOf(code.rbegin(), code.rend(), 10);
    return;
  }
  ReadShortDecimal(code, forward, backward);
}

void CheckFull(int full) {
  if (full > 36) {
    unit::Fatal("full 不能大于 36");
  }
  if (full < 4) {
    unit::Fatal("full 不能小于 4");
  }
}

// Steps 2 to 4 of the interleaving, into `out`. `data` is already upper case.
// `noise_values` digits are drawn per noise place.
Status Interleave(std::string& out, std::string_view data, std::int64_t length,
                  std::uint64_t noise_values, DrawSource& draw) {
  out.clear();
  const std::int64_t l = static_cast<std::int64_t>(data.size());
  if (l >= length) {
    return Status::Stop(kTooShortMessage);
  }
  if (length < 3) {
    return Status::Error("编码存储位长度" + std::to_string(length) + "小于3");
  }
  const std::int64_t noise = length - 1 - l;
  if (noise > 35) {
    return Status::Error("编码存储位长度" + std::to_string(length) + "过长, 噪声位数" +
                         std::to_string(noise) + "超过35");
  }
  std::uint64_t drawn[35];
  draw.DrawSeveral(noise_values, std::span(drawn, static_cast<size_t>(noise)));
  // The text ends with a noise digit exactly when the noise reaches behind the
  // last group (3 * noise >= l): the split position is known before building.
  const char last = noise > 0 && 3 * noise >= l ? kUpperDigitChars[drawn[noise - 1]] : data.back();
  const std::int64_t split = _pad(std::string_view(&last, 1), length);
  // Written in place byte by byte: a block copy of bytes just stored one by
  // one would stall on store forwarding.
  out.resize(static_cast<size_t>(length));
  char* code = out.data();
  code[split] = kUpperDigitChars[noise];
  std::int64_t pos = 0, next = 0;  // pos: place in the interleaved text
  auto put = [&](char c) {
    code[pos + (pos >= split)] = c;  // behind the count character from the split on
    ++pos;
  };
  const char* d = data.data();
  std::int64_t i = 0;
  for (; next < noise && l - i >= 3; i += 3) {  // whole groups while noise lasts
    put(d[i]);
    put(d[i + 1]);
    put(d[i + 2]);
    put(kUpperDigitChars[drawn[next++]]);
  }
  for (; i < l; ++i) {
    put(d[i]);
  }
  while (next < noise) {
    put(kUpperDigitChars[drawn[next++]]);
  }
  return Status::Ok();
}

// _en8 on a value: its octal digits with a noise digit (0..6) drawn behind
// every third, front to back; 2^64 - 1 when the result passes 64 bits.
std::uint64_t En8Value(std::uint64_t value, DrawSource& draw) {
  // Octal digits are 3-bit fields of the value: a group of three is 9 bits.
  const int digits = value == 0 ? 1 : (std::bit_width(value) + 2) / 3;
  const int groups = digits / 3, tail = digits % 3;
  // The result leads with the value's leading digit, so its bit length tells
  // whether it passes 64 bits; the draws are made in any case.
  const int top_bits = std::bit_width(value >> (3 * (digits - 1)));
  const bool saturated = top_bits + 3 * (digits + groups - 1) > 64;
  std::uint64_t drawn[7];  // 22 octal digits at most
  draw.DrawSeveral(7, std::span(drawn, static_cast<size_t>(groups)));
  std::uint64_t noisy = 0;
  for (int g = 0; g < groups; ++g) {
    std::uint64_t group = (value >> (3 * (digits - 3 * (g + 1)))) & 0777;
    noisy = (noisy << 12) | (group << 3) | drawn[g];
  }
  noisy = (noisy << (3 * tail)) | (value & ((std::uint64_t{1} << (3 * tail)) - 1));
  return saturated ? kMax : noisy;
}

// Steps 3 and 2 undone: the data digits of a code.
TextResult Deinterleave(std::string_view code) {
  std::int64_t k = static_cast<std::int64_t>(code.size());
  if (k < 3) {
    return Fail<std::string>({}, "编码长度不足3位: " + std::string(code));
  }
  std::int64_t p = _pad(code, k);
  int count = DigitValue(static_cast<unsigned char>(code[static_cast<size_t>(p)]));
  std::int64_t n = count < 36 ? count : 0;
  if (n > k - 1) {
    return Fail<std::string>({}, "编码的噪声位数超出编码长度: " + std::string(code));
  }
  std::string kept;
  kept.reserve(static_cast<size_t>(k));
  std::int64_t pos = 0;
  for (std::int64_t i = 0; i < k; ++i) {
    if (i == p) {
      continue;
    }
    ++pos;
    if (pos % 4 == 0 && n > 0) {
      --n;
      continue;
    }
    kept.push_back(code[static_cast<size_t>(i)]);
  }
  kept.resize(kept.size() - std::min(static_cast<size_t>(n), kept.size()));
  return Ok(std::move(kept));
}

}  // namespace

std::uint64_t ReadDigits(std::string_view text, int radix) {
  if (radix == 10 && text.size() <= kSafeDecimalDigits) {
    std::uint64_t v;
    ReadShortDecimal(text, &v, nullptr);
    return v;
  }
  return ReadDigitsOf(text.begin(), text.end(), radix);
}

char* WriteDigitsTo(char* buf, std::uint64_t value, int radix) {
  return WriteAnyRadix(buf, value, radix, kDigitChars);
}

std::string WriteDigits(std::uint64_t value, int radix) {
  char buf[64];
  char* end = WriteDigitsTo(buf, value, radix);
  return std::string(buf, end);
}

void DrawSource::DrawSeveral(std::uint64_t n, std::span<std::uint64_t> out) {
  for (std::uint64_t& x : out) {
    x = Draw(n);
  }
}

Mt19937_64::Mt19937_64(std::uint64_t seed) {
  state_[0] = seed;
  for (size_t i = 1; i < kStateWords; ++i) {
    state_[i] = 6364136223846793005ULL * (state_[i - 1] ^ (state_[i - 1] >> 62)) + i;
  }
}

void Mt19937_64::Refill() {
  constexpr size_t kN = kStateWords, kM = 156;
  // The matrix is applied under a mask made from the low bit, not a branch.
  auto twist = [](std::uint64_t upper, std::uint64_t lower, std::uint64_t far) {
    const std::uint64_t y = (upper & 0xFFFFFFFF80000000ULL) | (lower & 0x7FFFFFFFULL);
    return far ^ (y >> 1) ^ ((0 - (y & 1)) & 0xB5026F5AA96619E9ULL);
  };
  for (size_t i = 0; i < kN - kM; ++i) {
    state_[i] = twist(state_[i], state_[i + 1], state_[i + kM]);
  }
  for (size_t i = kN - kM; i < kN - 1; ++i) {
    state_[i] = twist(state_[i], state_[i + 1], state_[i + kM - kN]);
  }
  state_[kN - 1] = twist(state_[kN - 1], state_[0], state_[kM - 1]);
  next_ = 0;
}

NoiseGenerator::NoiseGenerator() : engine_(kNoiseSeed) {}

namespace {

// Rejection sampling: the top partial block of 2^64 is drawn again, so every
// residue is equally likely. Inlined where n is a constant, sparing the divisions.
template <class Engine>
[[gnu::always_inline]] inline std::uint64_t Bounded(Engine& engine, std::uint64_t n) {
  const std::uint64_t limit = kMax - (kMax % n + 1) % n;
  std::uint64_t x;
  do {
    x = engine();
  } while (x > limit);
  return x % n;
}

}  // namespace

std::uint64_t NoiseGenerator::Draw(std::uint64_t n) {
  switch (n) {  // the encoders' three bounds
    case 7:
      return Bounded(engine_, 7);
    case 9:
      return Bounded(engine_, 9);
    case 35:
      return Bounded(engine_, 35);
    default:
      return Bounded(engine_, n);
  }
}

void NoiseGenerator::DrawSeveral(std::uint64_t n, std::span<std::uint64_t> out) {
  auto fill = [&](auto bound) {
    for (std::uint64_t& x : out) {
      x = Bounded(engine_, bound);
    }
  };
  switch (n) {  // the encoders' three bounds, as constants
    case 7:
      fill(std::integral_constant<std::uint64_t, 7>());
      break;
    case 9:
      fill(std::integral_constant<std::uint64_t, 9>());
      break;
    case 35:
      fill(std::integral_constant<std::uint64_t, 35>());
      break;
    default:
      fill(n);
      break;
  }
}

DrawSource& Noise() {
  static NoiseGenerator generator;
  return generator;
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

// The check code for one pair of radices, given as constants so that every
// division is by a constant.
template <std::uint64_t First, std::uint64_t Second>
void AppendVerCodeIn(std::string& out, std::string_view code, int width) {
  std::uint64_t forward, backward;
  ReadBothWays(code, &forward, &backward);
  const std::uint64_t sum = Term<First>(forward) + Term<Second>(backward);
  // The sum's decimal text padded left with "0" to `width`, then its first
  // `width` characters: the leading digits come from one division.
  if (width == 0) {
    return;
  }
  const int len = DecimalLength(sum);
  const std::uint64_t leading = len > width ? DropDigits(sum, len - width) : sum;
  if (width <= 8) {
    // One 8-byte store that the append's copy can read back at once.
    char digits[8];
    const std::uint64_t packed = EightDigitsText(leading);
    std::memcpy(digits, &packed, 8);
    out.append(digits + 8 - width, static_cast<size_t>(width));
  } else {
    char digits[20];
    const int shown = std::min(len, width);
    std::to_chars(digits, digits + shown, leading);
    out.append(static_cast<size_t>(width - shown), '0');
    out.append(digits, static_cast<size_t>(shown));
  }
}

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

std::string VerCode(std::string_view code, int width, int full) {
  std::string out;
  AppendVerCode(out, code, width < 0 ? 0 : width, full);
  return out;
}

std::string _en8(std::string_view decimal, DrawSource& draw) {
  return WriteDigits(En8Value(ReadDigits(decimal, 10), draw), 10);
}

std::string _de8(std::string_view decimal) {
  std::string octal = WriteDigits(ReadDigits(decimal, 10), 8);
  std::string plain;
  plain.reserve(octal.size());
  for (size_t i = 0; i < octal.size(); ++i) {
    if ((i + 1) % 4 != 0) {
      plain.push_back(octal[i]);
    }
  }
  return WriteDigits(ReadDigits(plain, 8), 10);
}

std::int64_t _pad(std::string_view text, std::int64_t length) {
  unsigned char last = static_cast<unsigned char>(text.back());
  std::int64_t d = (last >= '0' && last <= '9') ? last - '0' : 0;
  if (d == 0) {
    d = 5;
  }
  // d is one digit: lengths of 12 or more need no division.
  std::int64_t p = d < length - 2 ? d : d % (length - 2);
  return p == 0 ? 1 : p;
}

Status EnNumbInto(std::string& out, std::string_view min_code, std::int64_t length,
                  DrawSource& draw) {
  const std::uint64_t min = ReadDigits(min_code, 10);
  if (min > kMaxMinCode) {
    out.clear();
    return Status::Error("最小码超出可编码范围(" + std::to_string(kMaxMinCode) +
                         "): " + std::string(min_code));
  }
  char data[24];
  return Interleave(out, WriteDecimal(data, En8Value(min, draw)), length, 9, draw);
}

Status EnCodeInto(std::string& out, std::string_view number_code, std::int64_t length,
                  DrawSource& draw) {
  std::uint64_t value = 0;
  bool digits, fits = true;
  if (number_code.size() <= kSafeDecimalDigits) {
    digits = ReadShortDecimal(number_code, &value, nullptr);
  } else {
    digits = std::all_of(number_code.begin(), number_code.end(),
                         [](char c) { return c >= '0' && c <= '9'; });
    for (size_t k = 0; digits && fits && k < number_code.size(); ++k) {
      fits = Accumulate(value, number_code[k] - '0', 10);
    }
  }
  if (!digits) {
    out.clear();
    return Status::Error("数字码含有非数字字符: " + std::string(number_code));
  }
  if (!fits) {
    out.clear();
    return Status::Error("数字码超出64位范围: " + std::string(number_code));
  }
  // Written in upper case at once: the code is upper-cased in the end anyway.
  char data[16];
  return Interleave(out, WriteRadix36Upper(data, value), length, 35, draw);
}

namespace {

// The design's encoders end the process where the Into forms report a stop.
TextResult StopIfTooShort(Status s, std::string code) {
  if (s.fatal) {
    unit::Fatal(*s.error);
  }
  if (!s.ok()) {
    return Fail<std::string>({}, std::move(*s.error));
  }
  return Ok(std::move(code));
}

}  // namespace

TextResult EnNumb(std::string_view min_code, std::int64_t length, DrawSource& draw) {
  std::string code;
  Status s = EnNumbInto(code, min_code, length, draw);
  return StopIfTooShort(std::move(s), std::move(code));
}

TextResult EnCode(std::string_view number_code, std::int64_t length, DrawSource& draw) {
  std::string code;
  Status s = EnCodeInto(code, number_code, length, draw);
  return StopIfTooShort(std::move(s), std::move(code));
}

TextResult DeNumb(std::string_view number_code) {
  auto [data, err] = Deinterleave(number_code);
  if (err) {
    return Fail<std::string>({}, *err);
  }
  return Ok(_de8(data));
}

TextResult DeCode(std::string_view encode_code) {
  auto [data, err] = Deinterleave(encode_code);
  if (err) {
    return Fail<std::string>({}, *err);
  }
  return Ok(WriteDigits(ReadDigits(data, 36), 10));
}

std::string MinUrlVerify(std::string_view code) { return VerCode(code, kUrlWidth, kUrlFull); }

std::string reverse(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

}  // namespace code
