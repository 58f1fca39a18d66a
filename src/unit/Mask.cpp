#include "unit/Mask.h"

#include <cstdint>

#include "unit/JsonText.h"
#include "unit/Url.h"
#include "unit/Utf8.h"

namespace unit {

namespace {

// Below this many characters a token is masked only where it fills a whole
// value: it would otherwise mask common letter runs and so show itself by
// what surrounds the masks.
constexpr size_t kShortToken = 8;

std::string Utf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// A JSON escape at `at` (its backslash): the bytes it stands for and its
// length in `text`; length 0 when there is none.
size_t JsonEscape(std::string_view text, size_t at, std::string& bytes) {
  if (at + 1 >= text.size() || text[at] != '\\') {
    return 0;
  }
  static constexpr std::string_view kShort = "\"\"\\\\//b\bf\fn\nr\rt\t";
  const char c = text[at + 1];
  if (c != 'u') {
    for (size_t k = 0; k < kShort.size(); k += 2) {
      if (kShort[k] == c) {
        bytes.assign(1, kShort[k + 1]);
        return 2;
      }
    }
    return 0;
  }
  const long unit = HexValue(text, at + 2, 4);
  if (unit < 0) {
    return 0;
  }
  if (unit >= 0xD800 && unit < 0xDC00 && text.substr(at + 6, 2) == "\\u") {
    const long low = HexValue(text, at + 8, 4);
    if (low >= 0xDC00 && low < 0xE000) {
      bytes = Utf8(0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                   (static_cast<std::uint32_t>(low) - 0xDC00));
      return 12;
    }
  }
  if (unit >= 0xD800 && unit < 0xE000) {
    return 0;  // a lone surrogate stands for no UTF-8 text
  }
  bytes = Utf8(static_cast<std::uint32_t>(unit));
  return 6;
}

// Where a spelling of `auth` that starts at `at` ends, or npos. Each unit of
// the text is read as a percent escape, a JSON escape (hex in either case),
// "+" for a blank, or itself.
size_t MatchEnd(std::string_view text, size_t at, std::string_view auth) {
  // As written first: reading an escape greedily could miss a token that
  // itself holds "\\" or "%41".
  if (text.compare(at, auth.size(), auth) == 0) {
    return at + auth.size();
  }
  size_t i = at;
  std::string bytes;
  for (size_t k = 0; k < auth.size();) {
    if (i >= text.size()) {
      return std::string_view::npos;
    }
    if (text[i] == '%') {
      if (const long b = HexValue(text, i + 1, 2); b == static_cast<unsigned char>(auth[k])) {
        i += 3;
        ++k;
        continue;
      }
    } else if (text[i] == '\\') {
      if (const size_t len = JsonEscape(text, i, bytes);
          len > 0 && auth.compare(k, bytes.size(), bytes) == 0) {
        i += len;
        k += bytes.size();
        continue;
      }
    } else if (text[i] == '+' && auth[k] == ' ') {
      ++i;
      ++k;
      continue;
    }
    if (text[i] != auth[k]) {
      return std::string_view::npos;
    }
    ++i;
    ++k;
  }
  return i;
}

size_t Characters(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return n;
}

// Whether [at, end) fills a whole value: a JSON string of its own, or a form
// or query value between "=" and "&" (or what ends a quoted URL).
bool WholeValue(std::string_view text, size_t at, size_t end) {
  const char before = at > 0 ? text[at - 1] : '\0';
  const char after = end < text.size() ? text[end] : '\0';
  if (before == '"') {
    return after == '"';
  }
  return before == '=' && (after == '\0' || after == '&' || after == '"' || after == '#' ||
                           static_cast<unsigned char>(after) <= ' ');
}

}  // namespace

std::string MaskToken(std::string_view text, std::string_view auth) {
  if (auth.empty()) {
    return std::string(text);
  }
  const bool whole_only = Characters(auth) < kShortToken;
  std::string out;
  size_t copied = 0;
  // One pass from the left: a mask is never searched again.
  for (size_t i = 0; i < text.size();) {
    const size_t end = MatchEnd(text, i, auth);
    if (end == std::string_view::npos || (whole_only && !WholeValue(text, i, end))) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out.append(kTokenMask);
    i = end;
    copied = i;
  }
  out.append(text.substr(copied));
  return out;
}

std::string MaskUrl(std::string_view url, size_t host_size) {
  const UserPart user = LoggedUserPart(url.substr(0, host_size));
  if (user.size == 0) {
    return std::string(url);
  }
  return std::string(url.substr(0, user.at)) + kTokenMask + "@" +
         std::string(url.substr(user.at + user.size));
}

}  // namespace unit
