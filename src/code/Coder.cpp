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
#include <charconv>
#include <cstring>
#include <limits>

#include "unit/Log.h"

namespace code {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr char kDigitChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::uint64_t kNoiseSeed = 0x6e6f6c71636f6465ULL;  // fixed forever: batches depend on it

int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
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
[[gnu::always_inline]] inline char* WriteInRadix(char* buf, std::uint64_t value, std::uint64_t radix,
                                                 const char* chars) {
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
    case 8: return WriteInRadix(buf, value, 8, chars);
    case 9: return WriteInRadix(buf, value, 9, chars);
    case 10: return std::to_chars(buf, buf + 24, value).ptr;
    case 36: return WriteInRadix(buf, value, 36, chars);
    default: return WriteInRadix(buf, value, static_cast<std::uint64_t>(radix), chars);
  }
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

// A value written in `radix` and that text read back as decimal, computed
// without the text: the digits weighted by powers of ten, saturating as the
// digit string rule does (a value past 2^64 - 1 reads as 2^64 - 1).
// REQUIRES: radix <= 10, so no digit is a letter.
[[gnu::always_inline]] inline std::uint64_t TermIn(std::uint64_t value, std::uint64_t radix) {
  std::uint64_t acc = 0, weight = 1;
  for (int i = 0; value != 0; ++i) {
    if (i == 20) {
      return kMax;  // a 21st digit: at least 10^20
    }
    std::uint64_t d = value % radix, term;
    value /= radix;
    if (__builtin_mul_overflow(d, weight, &term) || __builtin_add_overflow(acc, term, &acc)) {
      return kMax;
    }
    if (i < 19) {
      weight *= 10;
    }
  }
  return acc;
}

// REQUIRES: radix <= 10 (Radices gives 8..10).
std::uint64_t Term(std::uint64_t value, int radix) {
  switch (radix) {
    case 8: return TermIn(value, 8);
    case 9: return TermIn(value, 9);
    case 10: return value;
    default: return TermIn(value, static_cast<std::uint64_t>(radix));
  }
}

// The two radices of a `full` value, both in 8..10 and never equal.
//
// Why: the check code keeps the *leading* digits of the sum, so they must come
// from the backward value, whose leading digits are the code's last ones.
// Radices above 10 write letters (the term then reads as 0) and radices below 6
// make 15-digit codes saturate; of the pairs left, (9, 10) for URL codes and
// (10, 8) for printed codes spread best over consecutive codes (measured in
// the tests: 6,682 and 7,156 distinct 4-digit URL codes over 10,000
// consecutive 6- and 12-digit codes, no neighbours alike).
void Radices(int full, int* first, int* second) {
  *first = 10 - full % 3;
  *second = 10 - (full + 2) % 3;
}

void CheckFull(int full) {
  if (full > 36) {
    unit::Fatal("full 不能大于 36");
  }
  if (full < 4) {
    unit::Fatal("full 不能小于 4");
  }
}

// Whether a text of decimal digits stays within 2^64 - 1.
bool FitsUint64(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) {
    return true;
  }
  digits.remove_prefix(first);
  return digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615");
}

// Steps 2 to 4 of the interleaving, into `out` (upper case). `noise_values`
// digits are drawn per noise place.
Encoded Interleave(std::string& out, std::string_view data, std::int64_t length,
                   std::uint64_t noise_values, DrawSource& draw) {
  out.clear();
  std::int64_t l = static_cast<std::int64_t>(data.size());
  if (l >= length) {
    return Encoded{true, std::nullopt};
  }
  if (length < 3) {
    return Encoded{false, "编码存储位长度" + std::to_string(length) + "小于3"};
  }
  std::int64_t noise = length - 1 - l;
  if (noise > 35) {
    return Encoded{false, "编码存储位长度" + std::to_string(length) + "过长, 噪声位数" +
                              std::to_string(noise) + "超过35"};
  }
  out.reserve(static_cast<size_t>(length));
  std::int64_t left = noise;
  for (std::int64_t i = 0; i < l; ++i) {
    char c = data[static_cast<size_t>(i)];
    out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
    if ((i + 1) % 3 == 0 && left > 0) {
      out.push_back(kUpperDigitChars[draw.Draw(noise_values)]);
      --left;
    }
  }
  for (; left > 0; --left) {
    out.push_back(kUpperDigitChars[draw.Draw(noise_values)]);
  }
  std::int64_t p = _pad(out, length);
  out.insert(out.begin() + p, kUpperDigitChars[noise]);
  return Encoded{false, std::nullopt};
}

// _en8 into a caller's buffer (at least 64 bytes); returns the end.
char* En8To(char* buf, std::string_view decimal, DrawSource& draw) {
  char octal[32];
  char* end = WriteAnyRadix(octal, ReadDigits(decimal, 10), 8, kDigitChars);
  std::uint64_t noisy = 0;
  bool saturated = false;
  int n = static_cast<int>(end - octal);
  for (int i = 0; i < n; ++i) {
    saturated = saturated || !Accumulate(noisy, octal[i] - '0', 8);
    if ((i + 1) % 3 == 0) {
      int d = static_cast<int>(draw.Draw(7));
      saturated = saturated || !Accumulate(noisy, d, 8);
    }
  }
  return WriteAnyRadix(buf, saturated ? kMax : noisy, 10, kDigitChars);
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
    case 7: return Bounded(engine_, 7);
    case 9: return Bounded(engine_, 9);
    case 35: return Bounded(engine_, 35);
    default: return Bounded(engine_, n);
  }
}

DrawSource& Noise() {
  static NoiseGenerator generator;
  return generator;
}

void AppendVerCode(std::string& out, std::string_view code, int width, int full) {
  CheckFull(full);
  int first, second;
  Radices(full, &first, &second);
  // The backward reading is ReadDigits(reverse(code), 10), done in place.
  std::uint64_t sum = Term(ReadDigits(code, 10), first) +
                      Term(ReadDigitsOf(code.rbegin(), code.rend(), 10), second);
  char buf[64];
  char* end = WriteDigitsTo(buf, sum, 10);
  size_t len = static_cast<size_t>(end - buf);
  size_t w = static_cast<size_t>(width);
  if (len < w) {
    out.append(w - len, '0');
    out.append(buf, len);
  } else {
    out.append(buf, w);
  }
}

std::string VerCode(std::string_view code, int width, int full) {
  std::string out;
  AppendVerCode(out, code, width < 0 ? 0 : width, full);
  return out;
}

std::string _en8(std::string_view decimal, DrawSource& draw) {
  char buf[64];
  char* end = En8To(buf, decimal, draw);
  return std::string(buf, end);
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
  std::int64_t p = d % (length - 2);
  return p == 0 ? 1 : p;
}

Encoded EnNumbInto(std::string& out, std::string_view min_code, std::int64_t length,
                   DrawSource& draw) {
  if (ReadDigits(min_code, 10) > kMaxMinCode) {
    out.clear();
    return Encoded{false, "最小码超出可编码范围(" + std::to_string(kMaxMinCode) + "): " +
                              std::string(min_code)};
  }
  char data[64];
  char* end = En8To(data, min_code, draw);
  return Interleave(out, std::string_view(data, static_cast<size_t>(end - data)), length, 9, draw);
}

Encoded EnCodeInto(std::string& out, std::string_view number_code, std::int64_t length,
                   DrawSource& draw) {
  for (char c : number_code) {
    if (c < '0' || c > '9') {
      out.clear();
      return Encoded{false, "数字码含有非数字字符: " + std::string(number_code)};
    }
  }
  if (!FitsUint64(number_code)) {
    out.clear();
    return Encoded{false, "数字码超出64位范围: " + std::string(number_code)};
  }
  char data[64];
  char* end = WriteAnyRadix(data, ReadDigits(number_code, 10), 36, kDigitChars);
  return Interleave(out, std::string_view(data, static_cast<size_t>(end - data)), length, 35, draw);
}

namespace {

TextResult StopIfTooShort(Encoded e, std::string code) {
  if (e.too_short) {
    unit::Fatal(kTooShortMessage);
  }
  if (e.error) {
    return Fail<std::string>({}, *e.error);
  }
  return Ok(std::move(code));
}

}  // namespace

TextResult EnNumb(std::string_view min_code, std::int64_t length, DrawSource& draw) {
  std::string code;
  Encoded e = EnNumbInto(code, min_code, length, draw);
  return StopIfTooShort(std::move(e), std::move(code));
}

TextResult EnCode(std::string_view number_code, std::int64_t length, DrawSource& draw) {
  std::string code;
  Encoded e = EnCodeInto(code, number_code, length, draw);
  return StopIfTooShort(std::move(e), std::move(code));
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
