#include "unit/Mask.h"

#include <algorithm>
#include <vector>

#include "platform/Http.h"
#include "unit/Request.h"
#include "unit/Utf8.h"

namespace unit {

namespace {

// The code point of the valid UTF-8 sequence of `len` bytes at p.
std::uint32_t CodePoint(const unsigned char* p, size_t len) {
  if (len == 1) {
    return p[0];
  }
  std::uint32_t cp = p[0] & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    cp = cp << 6 | (p[k] & 0x3F);
  }
  return cp;
}

void AppendUnitEscape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHex[unit >> shift & 0xF]);
  }
}

// `value` inside a JSON string, escaped the way PHP's json_encode does by
// default (slash and non-ASCII escaped) or with either left as it is.
std::string JsonEscaped(std::string_view value, bool slash, bool non_ascii) {
  std::string out;
  auto p = reinterpret_cast<const unsigned char*>(value.data());
  for (size_t i = 0; i < value.size();) {
    const unsigned char c = p[i];
    size_t len = 1;
    if (c >= 0x80) {
      len = Utf8Length(p + i, value.size() - i);
      if (len == 0) {
        len = 1;
        out.push_back(static_cast<char>(c));  // a stray byte stays as it is
      } else if (!non_ascii) {
        out.append(value.substr(i, len));
      } else if (std::uint32_t cp = CodePoint(p + i, len); cp < 0x10000) {
        AppendUnitEscape(out, cp);
      } else {
        AppendUnitEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
        AppendUnitEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '/':
        out.append(slash ? "\\/" : "/");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          AppendUnitEscape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  return out;
}

// The forms of the token, longest first, so a longer form is masked whole.
std::vector<std::string> TokenForms(std::string_view auth) {
  std::vector<std::string> forms = {std::string(auth), FormEncode(auth)};
  for (bool slash : {false, true}) {
    for (bool non_ascii : {false, true}) {
      forms.push_back(JsonEscaped(auth, slash, non_ascii));
    }
  }
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

}  // namespace

std::string MaskToken(std::string_view text, std::string_view auth) {
  if (auth.empty()) {
    return std::string(text);
  }
  const std::vector<std::string> forms = TokenForms(auth);
  std::string firsts;
  for (const std::string& f : forms) {
    firsts.push_back(f.front());
  }
  std::string out;
  size_t copied = 0;
  // One pass from the left: a mask is never searched again.
  for (size_t i = text.find_first_of(firsts); i != std::string_view::npos;
       i = text.find_first_of(firsts, i)) {
    auto form = std::find_if(forms.begin(), forms.end(), [&](const std::string& f) {
      return text.compare(i, f.size(), f) == 0;
    });
    if (form == forms.end()) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out.append(kTokenMask);
    i += form->size();
    copied = i;
  }
  out.append(text.substr(copied));
  return out;
}

std::string MaskUrl(std::string_view url, size_t host_size) {
  if (auto password = platform::FindUrlPassword(url)) {
    if (password->size == 0) {
      return std::string(url);
    }
    return std::string(url.substr(0, password->at)) + kTokenMask +
           std::string(url.substr(password->at + password->size));
  }
  const std::string_view host = url.substr(0, host_size);
  const size_t at = host.rfind('@');
  if (at == std::string_view::npos) {
    return std::string(url);
  }
  const size_t scheme = host.find("://");
  const size_t start = scheme != std::string_view::npos && scheme < at ? scheme + 3 : 0;
  return std::string(url.substr(0, start)) + kTokenMask + std::string(url.substr(at));
}

}  // namespace unit
