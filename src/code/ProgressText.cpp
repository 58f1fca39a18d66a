// The progress and elapsed-time texts of create's log.

#include "code/ProgressText.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

namespace code {

std::string ProgressText(std::int64_t i, std::int64_t count) {
  std::string text;
  ProgressText(text, i, count);
  return text;
}

namespace {

__extension__ typedef unsigned __int128 Uint128;

// kPairs[n], n < 100: n in two decimal digits.
constexpr auto kPairs = [] {
  std::array<std::array<char, 2>, 100> t{};
  for (size_t n = 0; n < t.size(); ++n) {
    t[n] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  }
  return t;
}();

// The progress text of 0 <= percent <= 100, rounded exactly as to_chars
// rounds (to nearest, ties to even, on the double's exact binary value) at a
// third of its cost: this runs once per min line. False for other values.
bool PercentText(std::string& out, double percent) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(percent);
  if (!(percent >= 0 && percent <= 100) || (bits >> 63) != 0) {
    return false;
  }
  // percent = mantissa / 2^shift, with shift >= 46 for any value up to 100.
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int shift = 1074;
  if (const int biased = static_cast<int>(bits >> 52 & 0x7FF); biased != 0) {
    mantissa |= std::uint64_t{1} << 52;
    shift = 1075 - biased;
  }
  std::uint64_t millionths = 0;
  if (shift < 128) {
    const Uint128 scaled = static_cast<Uint128>(mantissa) * 1000000u;
    millionths = static_cast<std::uint64_t>(scaled >> shift);
    const Uint128 rest = scaled & ((Uint128{1} << shift) - 1);
    const Uint128 half = Uint128{1} << (shift - 1);
    if (rest > half || (rest == half && (millionths & 1) != 0)) {
      ++millionths;
    }
  }
  // At most 100.000000: three whole digits and six of fraction, the pairs of
  // digits cut out side by side and stored straight into the text (a copy of
  // bytes just stored piecemeal would stall on store forwarding).
  const auto m = static_cast<std::uint32_t>(millionths);
  const std::uint32_t whole = m / 1000000, fraction = m % 1000000;
  out.resize(11);
  char* text = out.data();
  text[0] = static_cast<char>('0' + whole / 100);
  std::memcpy(text + 1, kPairs[whole % 100].data(), 2);
  text[3] = '.';
  std::memcpy(text + 4, kPairs[fraction / 10000].data(), 2);
  std::memcpy(text + 6, kPairs[fraction / 100 % 100].data(), 2);
  std::memcpy(text + 8, kPairs[fraction % 100].data(), 2);
  text[10] = '%';
  return true;
}

}  // namespace

void ProgressText(std::string& out, std::int64_t i, std::int64_t count) {
  const double percent = (static_cast<double>(i) + 1) / static_cast<double>(count) * 100;
  if (PercentText(out, percent)) {
    return;
  }
  char buf[400];  // room for the largest double in fixed notation
  auto res = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 6);
  const size_t len = static_cast<size_t>(res.ptr - buf);
  out.assign(len < 10 ? 10 - len : 0, '0');
  out.append(buf, len);
  out.push_back('%');
}

std::string FormatElapsed(std::chrono::nanoseconds elapsed) {
  std::int64_t ns = elapsed.count();
  if (ns == 0) {
    return "0s";
  }
  std::string out;
  std::uint64_t u = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  if (ns < 0) {
    out.push_back('-');
  }
  // Integer part, then the fraction with trailing zeros dropped.
  auto fixed = [&out](std::uint64_t whole, std::uint64_t frac, int digits) {
    out.append(std::to_string(whole));
    if (frac == 0) {
      return;
    }
    std::string f = std::to_string(frac);
    f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') {
      f.pop_back();
    }
    out.push_back('.');
    out.append(f);
  };
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out.append(std::to_string(u) + "ns");
    } else if (u < 1'000'000ULL) {
      fixed(u / 1'000, u % 1'000, 3);
      out.append("µs");
    } else {
      fixed(u / 1'000'000, u % 1'000'000, 6);
      out.append("ms");
    }
    return out;
  }
  std::uint64_t secs = u / 1'000'000'000ULL;
  std::uint64_t frac = u % 1'000'000'000ULL;
  std::uint64_t hours = secs / 3600;
  std::uint64_t minutes = secs / 60 % 60;
  if (hours > 0) {
    out.append(std::to_string(hours) + "h");
  }
  if (secs >= 60) {
    out.append(std::to_string(minutes) + "m");
  }
  fixed(secs % 60, frac, 9);
  out.push_back('s');
  return out;
}

}  // namespace code
