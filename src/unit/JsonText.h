#pragma once
// The text of JSON strings: writing one with its escapes, and reading the hex
// digits of an escape. The envelope's writer, the JSON log records, the reader
// and the token mask all read and write strings by these rules.

#include <cstddef>
#include <string_view>

#include "unit/Utf8.h"

namespace unit {

// What a string's text escapes beyond what JSON requires.
enum class JsonEscapes {
  kHtml,      // < > & U+2028 U+2029: the envelope stays inert in a web page or a script
  kTerminal,  // DEL: a log record shows no control character on a terminal
};

// Appends `text` as a JSON string, quotes included. Bytes that are not UTF-8
// become U+FFFD, one for each byte. `Sink` has push_back(char) and
// append(const char*, size_t) / append(std::string_view).
template <class Sink>
void AppendJsonString(Sink& out, std::string_view text, JsonEscapes extra) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const size_t len = Utf8Length(p + i, text.size() - i);
      if (len == 0) {
        out.append(std::string_view("\\ufffd"));  // a JSON reader must get UTF-8
        ++i;
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
      if (extra == JsonEscapes::kHtml && len == 3 && c == 0xE2 && p[i + 1] == 0x80 &&
          (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        out.append(std::string_view(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029"));
      } else {
        out.append(text.data() + i, len);
      }
      i += len;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out.append(std::string_view("\\\""));
        break;
      case '\\':
        out.append(std::string_view("\\\\"));
        break;
      case '\n':
        out.append(std::string_view("\\n"));
        break;
      case '\r':
        out.append(std::string_view("\\r"));
        break;
      case '\t':
        out.append(std::string_view("\\t"));
        break;
      default: {
        const bool escaped =
            c < 0x20 ||
            (extra == JsonEscapes::kHtml ? c == '<' || c == '>' || c == '&' : c == 0x7F);
        if (escaped) {
          out.append(std::string_view("\\u00"));
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
      }
    }
  }
  out.push_back('"');
}

// 0..15 for a hex digit of either case, else -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The value of the `digits` hex digits at text[at], or -1 when they are not
// all there.
inline long HexValue(std::string_view text, size_t at, size_t digits) {
  if (at > text.size() || digits > text.size() - at) {
    return -1;
  }
  long value = 0;
  for (size_t k = 0; k < digits; ++k) {
    const int d = HexDigit(text[at + k]);
    if (d < 0) {
      return -1;
    }
    value = value << 4 | d;
  }
  return value;
}

}  // namespace unit
