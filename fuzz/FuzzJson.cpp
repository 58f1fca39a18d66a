// JsonDecode on any bytes: what it accepts has only the four JSON blanks around
// the value, stays accepted inside more of them, is refused with any other
// character before or after, and writes and reads back the same. The same bytes
// taken as UTF-16 code units in \u escapes always make JSON, and must read as
// UTF-16 pairs them (an unpaired surrogate as U+FFFD).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "unit/Json.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

void CheckAccepted(std::string_view text, const unit::Map& map) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) {
    ++begin;
  }
  while (end > begin && IsBlank(text[end - 1])) {
    --end;
  }
  std::string_view value = text.substr(begin, end - begin);
  Check(value == "null" || (value.size() >= 2 && value.front() == '{' && value.back() == '}'));

  auto [written, werr] = unit::JsonEncode(map);
  Check(!werr);  // a read value is always writable
  auto [again, err2] = unit::JsonDecode(written);
  Check(!err2 && unit::JsonEncode(again).value == written);

  std::string wrapped = " \t\r\n" + std::string(text) + "\n\r\t ";
  auto [same, err3] = unit::JsonDecode(wrapped);
  Check(!err3 && unit::JsonEncode(same).value == written);

  static const std::string kForeign[] = {
      "\xEF\xBB\xBF", std::string(1, '\0'), "\f", "\v", "\xC2\xA0", "\xE2\x80\xA8", "x",
  };
  const std::string& c = kForeign[text.size() % std::size(kForeign)];
  Check(unit::JsonDecode(c + std::string(text)).error.has_value());
  Check(unit::JsonDecode(std::string(text) + c).error.has_value());
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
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
}

void CheckEscapes(const std::uint8_t* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<std::uint32_t> units;
  std::string text = "{\"k\":\"";
  for (size_t i = 0; i + 1 < size; i += 2) {
    std::uint32_t u = static_cast<std::uint32_t>(data[i]) << 8 | data[i + 1];
    units.push_back(u);
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
      text.push_back(kHex[u >> shift & 0xF]);
    }
  }
  text += "\"}";
  std::string expected;
  for (size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    bool high = u >= 0xD800 && u <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      AppendUtf8(expected, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(expected, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
  }
  auto [map, err] = unit::JsonDecode(text);
  Check(!err && map.size() == 1 && map.begin()->second.AsText() &&
        *map.begin()->second.AsText() == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [map, err] = unit::JsonDecode(text);
  if (err) {
    Check(map.empty());
  } else {
    CheckAccepted(text, map);
  }
  CheckEscapes(data, size);
  (void)unit::BuildError(text, map);
  return 0;
}
