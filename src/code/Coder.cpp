// The number and encode codes, which share one interleaving:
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
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "code/DecimalLanes.h"
#include "code/Digits.h"
#include "unit/Log.h"

namespace code {

namespace {

constexpr char kUpperDigitChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// kPairs36[r], r < 36^2: r as two digits of radix 36, upper case.
constexpr auto kPairs36 = [] {
  std::array<std::array<char, 2>, 36 * 36> t{};
  for (size_t r = 0; r < t.size(); ++r) {
    t[r] = {kUpperDigitChars[r / 36], kUpperDigitChars[r % 36]};
  }
  return t;
}();

constexpr std::uint64_t kR6 = 36ULL * 36 * 36 * 36 * 36 * 36;

// kRadix36Width[w]: the digits in radix 36 of the least value of bit width w,
// and the largest value with that many digits; a value of width w has one
// digit more when it passes that.
struct Radix36Width {
  std::uint64_t most;
  int digits;
};
constexpr auto kRadix36Width = [] {
  std::array<Radix36Width, 65> t{};
  for (int w = 0; w <= 64; ++w) {
    std::uint64_t least = w == 0 ? 0 : std::uint64_t{1} << (w - 1);
    int digits = 1;
    std::uint64_t most = 35;  // 36^digits - 1
    while (least > most) {
      ++digits;
      most = digits == 13 ? ~std::uint64_t{0} : most * 36 + 35;
    }
    t[static_cast<size_t>(w)] = {most, digits};
  }
  return t;
}();

// Six digits of radix 36 (x < 36^6) at p, as three pairs cut out by
// independent divisions by constants.
[[gnu::always_inline]] inline void SixRadix36(char* p, std::uint32_t x) {
  std::memcpy(p, kPairs36[x / (1296 * 1296)].data(), 2);
  std::memcpy(p + 2, kPairs36[x / 1296 % 1296].data(), 2);
  std::memcpy(p + 4, kPairs36[x % 1296].data(), 2);
}

// The value in radix 36, upper case, ending at buf + 16: thirteen digits
// (2^64 < 36^13) in three independent parts, then the leading "0"s left out.
std::string_view WriteRadix36Upper(char (&buf)[16], std::uint64_t value) {
  buf[3] = kUpperDigitChars[value / (kR6 * kR6)];
  SixRadix36(buf + 4, static_cast<std::uint32_t>(value / kR6 % kR6));
  SixRadix36(buf + 10, static_cast<std::uint32_t>(value % kR6));
  const Radix36Width w = kRadix36Width[static_cast<size_t>(std::bit_width(value))];
  const size_t len = static_cast<size_t>(w.digits + (value > w.most));
  return std::string_view(buf + 16 - len, len);
}

// kPairLanes36[r], r < 36^2: the two digits of kPairs36[r] as a 16-bit
// lane, the first in the low byte.
constexpr auto kPairLanes36 = [] {
  std::array<std::uint16_t, 36 * 36> t{};
  for (size_t r = 0; r < t.size(); ++r) {
    t[r] = static_cast<std::uint16_t>(static_cast<unsigned char>(kPairs36[r][0]) |
                                      static_cast<unsigned char>(kPairs36[r][1]) << 8);
  }
  return t;
}();

[[gnu::always_inline]] inline std::uint64_t SixRadix36Lanes(std::uint32_t x) {
  return std::uint64_t{kPairLanes36[x / (1296 * 1296)]} |
         std::uint64_t{kPairLanes36[x / 1296 % 1296]} << 16 |
         std::uint64_t{kPairLanes36[x % 1296]} << 32;
}

// _pad on a text ending in `last`.
[[gnu::always_inline]] inline std::int64_t PadPosition(unsigned char last, std::int64_t length) {
  std::int64_t d = (last >= '0' && last <= '9') ? last - '0' : 0;
  if (d == 0) {
    d = 5;
  }
  // d is one digit: lengths of 12 or more need no division.
  std::int64_t p = d < length - 2 ? d : d % (length - 2);
  return p == 0 ? 1 : p;
}

// Why a layout cannot be made, in the order the checks are made. `out` empty.
[[gnu::cold, gnu::noinline]] Status LayoutError(std::string& out, std::int64_t l,
                                                std::int64_t length) {
  out.clear();
  if (l >= length) {
    unit::NoteErrorKind(unit::ErrorKind::kBadPlan);
    return Status::Stop(kTooShortMessage);
  }
  if (length < 3) {
    return Status::Error("编码存储位长度" + std::to_string(length) + "小于3");
  }
  return Status::Error("编码存储位长度" + std::to_string(length) + "过长, 噪声位数" +
                       std::to_string(length - 1 - l) + "超过35");
}

// Noise draws of a step from 0 to N - 1. The generator itself is called
// inline; any other source (tests replaying draws) through its interface.
template <std::uint64_t N, class Draws>
[[gnu::always_inline]] inline void DrawStep(Draws& draw, std::span<std::uint64_t> out) {
  if constexpr (std::is_same_v<Draws, NoiseGenerator>) {
    draw.template DrawSeveralOf<N>(out);
  } else {
    draw.DrawSeveral(N, out);
  }
}

// Steps 2 to 4 of the interleaving, into `out`. `data` is already upper case.
// NoiseValues digits are drawn per noise place.
template <std::uint64_t NoiseValues, class Draws>
Status Interleave(std::string& out, std::string_view data, std::int64_t length, Draws& draw) {
  const std::int64_t l = static_cast<std::int64_t>(data.size());
  const std::int64_t noise = length - 1 - l;
  if (l >= length || length < 3 || noise > 35) [[unlikely]] {
    return LayoutError(out, l, length);
  }
  std::uint64_t drawn[35];
  DrawStep<NoiseValues>(draw, std::span(drawn, static_cast<size_t>(noise)));
  const char* d = data.data();
  // The text ends with a noise digit exactly when the noise reaches behind the
  // last group (3 * noise >= l): the split position is known before building.
  const char last = noise > 0 && 3 * noise >= l ? kUpperDigitChars[drawn[noise - 1]] : d[l - 1];
  const std::int64_t split = PadPosition(static_cast<unsigned char>(last), length);
  // A reused string of the same length is overwritten in place.
  if (out.size() != static_cast<size_t>(length)) {
    out.resize(static_cast<size_t>(length));
  }
  // Written in place byte by byte: a block copy of bytes just stored one by
  // one would stall on store forwarding.
  char* code = out.data();
  code[split] = kUpperDigitChars[noise];
  std::int64_t pos = 0;  // place in the interleaved text
  auto put = [&](char c) {
    code[pos + (pos >= split)] = c;  // behind the count character from the split on
    ++pos;
  };
  const std::int64_t groups = std::min(noise, l / 3);
  for (std::int64_t g = 0; g < groups; ++g) {
    put(d[3 * g]);
    put(d[3 * g + 1]);
    put(d[3 * g + 2]);
    put(kUpperDigitChars[drawn[g]]);
  }
  for (std::int64_t i = 3 * groups; i < l; ++i) {
    put(d[i]);
  }
  for (std::int64_t g = groups; g < noise; ++g) {
    put(kUpperDigitChars[drawn[g]]);
  }
  return Status::Ok();
}

// _en8 on a value: its octal digits with a noise digit (0..6) drawn behind
// every third, front to back; 2^64 - 1 when the result passes 64 bits.
template <class Draws>
std::uint64_t En8Value(std::uint64_t value, Draws& draw) {
  // Octal digits are 3-bit fields of the value: a group of three is 9 bits.
  const int digits = value == 0 ? 1 : (std::bit_width(value) + 2) / 3;
  const int groups = digits / 3, tail = digits % 3;
  // The result leads with the value's leading digit, so its bit length tells
  // whether it passes 64 bits; the draws are made in any case.
  const int top_bits = std::bit_width(value >> (3 * (digits - 1)));
  const bool saturated = top_bits + 3 * (digits + groups - 1) > 64;
  std::uint64_t drawn[7];  // 22 octal digits at most
  DrawStep<7>(draw, std::span(drawn, static_cast<size_t>(groups)));
  std::uint64_t noisy = 0;
  for (int g = 0; g < groups; ++g) {
    std::uint64_t group = (value >> (3 * (digits - 3 * (g + 1)))) & 0777;
    noisy = (noisy << 12) | (group << 3) | drawn[g];
  }
  noisy = (noisy << (3 * tail)) | (value & ((std::uint64_t{1} << (3 * tail)) - 1));
  return saturated ? kSaturated : noisy;
}

// The number code of the _en8 value v when it is all decimal digits (at
// most 9 noise digits, so the count is one digit) of 8 to 19 characters: the
// layout is made on the value with divisions by powers of ten, the text once
// at the end, and the code's value comes with it for the encode code. False,
// with nothing drawn, for any other layout.
template <class Draws>
bool NumberCodeByValue(std::string& out, std::uint64_t v, std::int64_t length, Draws& draw,
                       std::uint64_t& code_value) {
  const int l = DecimalLength(v);
  const std::int64_t noise = length - 1 - l;
  if (length < 8 || length > 19 || noise < 0 || noise > 9) {
    return false;
  }
  const int n = static_cast<int>(noise);
  std::uint64_t drawn[9];
  DrawStep<9>(draw, std::span(drawn, static_cast<size_t>(n)));
  const int groups = std::min(n, l / 3);
  // The text before the count: each group of three digits with its noise
  // digit, the rest of the digits, the rest of the noise.
  std::uint64_t t = 0, before = 0;  // `before`: the digits of v already taken
  for (int g = 0; g < groups; ++g) {
    const std::uint64_t taken = DropDigits(v, l - 3 * g - 3);
    t = t * 10000 + (taken - before * 1000) * 10 + drawn[g];
    before = taken;
  }
  const int rest = l - 3 * groups;
  t = t * kPow10[static_cast<size_t>(rest)] + (v - before * kPow10[static_cast<size_t>(rest)]);
  for (int g = groups; g < n; ++g) {
    t = t * 10 + drawn[g];
  }
  const std::uint64_t last = n > 0 && 3 * n >= l ? drawn[n - 1] : v % 10;
  const std::int64_t split = PadPosition(static_cast<unsigned char>('0' + last), length);
  // The count inserted in front of the last (length - 1 - split) digits.
  const int behind = static_cast<int>(length - 1 - split);
  const std::uint64_t front = DropDigits(t, behind);
  const std::uint64_t place = kPow10[static_cast<size_t>(behind)];
  code_value = (front * 10 + static_cast<std::uint64_t>(n)) * place + (t - front * place);
  // The text: the last `length` of 24 digits, led by "0"s, moved as words.
  const EightDigitsPair low =
      EightDigitsLowFirstTwice(static_cast<std::uint32_t>(code_value / kPow10[8] % kPow10[8]),
                               static_cast<std::uint32_t>(code_value % kPow10[8]));
  // The top four digits (2^64 < 1845 * 10^16) behind four "0"s.
  const std::uint64_t top = FourDigitsLowFirst(code_value / kPow10[16]) << 32 | 0x30303030ULL;
  const std::uint64_t words[4] = {top, low.first, low.second, 0};
  if (out.size() != static_cast<size_t>(length)) {
    out.resize(static_cast<size_t>(length));
  }
  char* code = out.data();
  const size_t first = static_cast<size_t>(24 - length);
  for (size_t j = 0; j + 8 <= static_cast<size_t>(length); j += 8) {
    const size_t at = first + j, k = at / 8, shift = 8 * (at % 8);
    // Shifted by 1 and 63 - shift: a whole word's shift when shift is 0.
    StoreEight(code + j, words[k] >> shift | words[k + 1] << 1 << (63 - shift));
  }
  StoreEight(code + length - 8, words[2]);
  return true;
}

// The encode code of a value when it has 8 to 16 characters: the layout is
// made on the text held in one 128-bit register. False, with nothing drawn,
// for any other layout.
template <class Draws>
bool EncodeCodeInRegisters(std::string& out, std::uint64_t value, std::int64_t length,
                           Draws& draw) {
  const Radix36Width w = kRadix36Width[static_cast<size_t>(std::bit_width(value))];
  const int l = w.digits + (value > w.most);
  const std::int64_t noise = length - 1 - l;
  if (length < 8 || length > 16 || noise < 0) {
    return false;
  }
  const int n = static_cast<int>(noise);
  std::uint64_t drawn[14];
  DrawStep<35>(draw, std::span(drawn, static_cast<size_t>(n)));
  // Thirteen digits (2^64 < 36^13), the first in the lowest byte, then the
  // leading "0"s shifted out.
  const DoubleWord all =
      DoubleWord{static_cast<unsigned char>(kUpperDigitChars[value / (kR6 * kR6)])} |
      DoubleWord{SixRadix36Lanes(static_cast<std::uint32_t>(value / kR6 % kR6))} << 8 |
      DoubleWord{SixRadix36Lanes(static_cast<std::uint32_t>(value % kR6))} << 56;
  const DoubleWord data = all >> (8 * (13 - l));
  const auto lo = static_cast<std::uint64_t>(data), hi = static_cast<std::uint64_t>(data >> 64);
  // Fewer than 16 characters hold at most three groups with a noise digit
  // behind each (at bytes 3, 7 and 11): each case moves the data by constants.
  auto noise_char = [&](int g) {
    return std::uint64_t{static_cast<unsigned char>(kUpperDigitChars[drawn[g]])};
  };
  const int groups = std::min(n, l / 3);
  std::uint64_t text_lo = lo, text_hi = hi;
  if (groups == 1) {
    text_lo = (lo & 0xFFFFFF) | noise_char(0) << 24 | lo >> 24 << 32;
    text_hi = lo >> 56 | hi << 8;
  } else if (groups >= 2) {
    text_lo =
        (lo & 0xFFFFFF) | noise_char(0) << 24 | (lo & 0xFFFFFF000000) << 8 | noise_char(1) << 56;
    text_hi = lo >> 48 | hi << 16;
    if (groups == 3) {
      text_hi = (text_hi & 0xFFFFFF) | noise_char(2) << 24 | hi >> 8 << 32;
    }
  }
  DoubleWord t = DoubleWord{text_hi} << 64 | text_lo;
  for (int g = groups; g < n; ++g) {
    t |= DoubleWord{noise_char(g)} << (8 * (l + g));
  }
  const char last =
      n > 0 && 3 * n >= l ? kUpperDigitChars[drawn[n - 1]] : static_cast<char>(all >> 96);
  const std::int64_t split = PadPosition(static_cast<unsigned char>(last), length);
  const DoubleWord below = (DoubleWord{1} << (8 * split)) - 1;
  const DoubleWord code =
      (t & below) | DoubleWord{static_cast<unsigned char>(kUpperDigitChars[n])} << (8 * split) |
      (t & ~below) << 8;
  if (out.size() != static_cast<size_t>(length)) {
    out.resize(static_cast<size_t>(length));
  }
  StoreEight(out.data(), static_cast<std::uint64_t>(code));
  StoreEight(out.data() + length - 8, static_cast<std::uint64_t>(code >> (8 * (length - 8))));
  return true;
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

std::string _en8(std::string_view decimal, DrawSource& draw) {
  return WriteDigits(En8Value(ReadDigits(decimal, 10), draw), 10);  // for tests: no inlined draws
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
  return PadPosition(static_cast<unsigned char>(text.back()), length);
}

namespace {

// The min code's value by the digit string rule.
std::uint64_t MinValue(std::string_view min_code) {
  std::uint64_t min;
  if (min_code.size() <= kSafeDecimalDigits) {
    ReadShortDecimal(min_code, &min, nullptr);
  } else {
    min = ReadDigits(min_code, 10);
  }
  return min;
}

// EnNumbInto on the min code's value, and the number code's value where it
// is known without reading its text: `code_value` set and `valued` true.
template <class Draws>
Status NumberCodeInto(std::string& out, std::string_view min_code, std::uint64_t min,
                      std::int64_t length, Draws& draw, std::uint64_t& code_value, bool& valued) {
  valued = false;
  if (min > kMaxMinCode) {
    out.clear();
    return Status::Error("最小码超出可编码范围(" + std::to_string(kMaxMinCode) +
                         "): " + std::string(min_code));
  }
  const std::uint64_t data = En8Value(min, draw);
  if (NumberCodeByValue(out, data, length, draw, code_value)) {
    valued = true;
    return Status::Ok();
  }
  char text[24];
  return Interleave<9>(out, WriteDecimal(text, data), length, draw);
}

// EnCodeInto once the number code's value is known.
template <class Draws>
Status EncodeCodeOfValue(std::string& out, std::uint64_t value, std::int64_t length, Draws& draw) {
  if (EncodeCodeInRegisters(out, value, length, draw)) {
    return Status::Ok();
  }
  // Written in upper case at once: the code is upper-cased in the end anyway.
  char data[16];
  return Interleave<35>(out, WriteRadix36Upper(data, value), length, draw);
}

// f called on the draw source as the Noise generator where it is one, so
// that its draws are inlined; otherwise through the interface.
template <class F>
[[gnu::always_inline]] inline auto WithDraws(DrawSource& draw, F&& f) {
  if (typeid(draw) == typeid(NoiseGenerator)) {
    return f(static_cast<NoiseGenerator&>(draw));
  }
  return f(draw);
}

}  // namespace

Status EnNumbInto(std::string& out, std::string_view min_code, std::int64_t length,
                  DrawSource& draw) {
  std::uint64_t value;
  bool valued;
  return WithDraws(draw, [&](auto& d) {
    return NumberCodeInto(out, min_code, MinValue(min_code), length, d, value, valued);
  });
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
  return WithDraws(draw, [&](auto& d) { return EncodeCodeOfValue(out, value, length, d); });
}

Status EnNumbAndCodeInto(std::string& number, std::string& encode, std::string_view min_code,
                         std::uint64_t min_value, std::int64_t number_length,
                         std::int64_t encode_length, DrawSource& draw) {
  std::uint64_t value;
  bool valued;
  return WithDraws(draw, [&](auto& d) {
    if (Status s = NumberCodeInto(number, min_code, min_value, number_length, d, value, valued);
        !s.ok()) {
      return s;
    }
    if (!valued) {
      return EnCodeInto(encode, number, encode_length, draw);
    }
    return EncodeCodeOfValue(encode, value, encode_length, d);
  });
}

namespace {

// The plain encoders end the process where the Into forms report a stop.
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

std::string reverse(std::string_view text) { return std::string(text.rbegin(), text.rend()); }
}  // namespace code
