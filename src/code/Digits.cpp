// Digit strings: decimal texts of up to 19 digits go through the
// eight-at-a-time reader; other radices and longer texts digit by digit.

#include "code/Digits.h"

#include <charconv>

#include "code/DecimalLanes.h"

namespace code {

namespace {

constexpr char kDigitChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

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

}  // namespace code
