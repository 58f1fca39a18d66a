#include "code/Fill.h"

#include <array>
#include <cstring>

namespace code {

namespace {

constexpr std::array<std::string_view, 13> kPlaceholders = {
    "{sns}",    "{min}",    "{mid}",    "{max}",    "{number}", "{encode}", "{numurl}",
    "{encurl}", "{midurl}", "{maxurl}", "{minver}", "{midver}", "{maxver}"};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  size_t at = text.find(from);
  if (at == std::string::npos) {
    return;
  }
  out.reserve(text.size());
  while (at != std::string::npos) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
    at = text.find(from, start);
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

void AppendLower(std::string& out, std::string_view s) {
  for (char c : s) {
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
}

// host + path + code + "!" + check
void AppendUrl(std::string& out, std::string_view host, std::string_view path,
               std::string_view code, std::string_view check, bool lower) {
  out.append(host);
  out.append(path);
  if (lower) {
    AppendLower(out, code);
  } else {
    out.append(code);
  }
  out.push_back('!');
  out.append(check);
}

void AppendSlot(std::string& out, int slot, const LineValues& v) {
  switch (slot) {
    case 0:
      out.append(v.sns);
      break;
    case 1:
      out.append(v.min);
      break;
    case 2:
      out.append(v.mid);
      break;
    case 3:
      out.append(v.max);
      break;
    case 4:
      out.append(v.number);
      break;
    case 5:
      out.append(v.encode);
      break;
    case 6:
      AppendUrl(out, v.host, "/n/", v.number, v.min_check, false);
      break;
    case 7:
      AppendUrl(out, v.host, "/c/", v.encode, v.min_check, true);
      break;
    case 8:
      AppendUrl(out, v.host, "/m/", v.mid, v.mid_check, false);
      break;
    case 9:
      AppendUrl(out, v.host, "/m/", v.max, v.max_check, false);
      break;
    case 10:
      out.append(v.minver);
      break;
    case 11:
      out.append(v.midver);
      break;
    default:
      out.append(v.maxver);
      break;
  }
}

// Copies s to dst and returns its end. Texts of 4 to 16 bytes, nearly all
// of a line's pieces, go as two overlapping fixed-size copies, which compile
// to plain loads and stores instead of a call.
[[gnu::always_inline]] inline char* Copy(char* dst, std::string_view s) {
  const char* src = s.data();
  const size_t n = s.size();
  if (n >= 8 && n <= 16) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0 && n < 4) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  } else if (n > 16) {
    std::memcpy(dst, src, n);
  }
  return dst + n;
}

char* CopyLower(char* dst, std::string_view s) {
  for (char c : s) {
    *dst++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return dst;
}

// host + path + code + "!" + check, as AppendUrl writes it.
char* WriteUrl(char* at, std::string_view host, std::string_view path, std::string_view code,
               std::string_view check, bool lower) {
  at = Copy(at, host);
  at = Copy(at, path);
  at = lower ? CopyLower(at, code) : Copy(at, code);
  *at++ = '!';
  return Copy(at, check);
}

size_t UrlSize(std::string_view host, std::string_view code, std::string_view check) {
  return host.size() + 3 + code.size() + 1 + check.size();
}

// The length of what AppendSlot appends.
size_t SlotSize(int slot, const LineValues& v) {
  switch (slot) {
    case 0:
      return v.sns.size();
    case 1:
      return v.min.size();
    case 2:
      return v.mid.size();
    case 3:
      return v.max.size();
    case 4:
      return v.number.size();
    case 5:
      return v.encode.size();
    case 6:
      return UrlSize(v.host, v.number, v.min_check);
    case 7:
      return UrlSize(v.host, v.encode, v.min_check);
    case 8:
      return UrlSize(v.host, v.mid, v.mid_check);
    case 9:
      return UrlSize(v.host, v.max, v.max_check);
    case 10:
      return v.minver.size();
    case 11:
      return v.midver.size();
    default:
      return v.maxver.size();
  }
}

// What AppendSlot appends, written at `at`; returns its end.
char* WriteSlot(char* at, int slot, const LineValues& v) {
  switch (slot) {
    case 0:
      return Copy(at, v.sns);
    case 1:
      return Copy(at, v.min);
    case 2:
      return Copy(at, v.mid);
    case 3:
      return Copy(at, v.max);
    case 4:
      return Copy(at, v.number);
    case 5:
      return Copy(at, v.encode);
    case 6:
      return WriteUrl(at, v.host, "/n/", v.number, v.min_check, false);
    case 7:
      return WriteUrl(at, v.host, "/c/", v.encode, v.min_check, true);
    case 8:
      return WriteUrl(at, v.host, "/m/", v.mid, v.mid_check, false);
    case 9:
      return WriteUrl(at, v.host, "/m/", v.max, v.max_check, false);
    case 10:
      return Copy(at, v.minver);
    case 11:
      return Copy(at, v.midver);
    default:
      return Copy(at, v.maxver);
  }
}

}  // namespace

std::string FillSequential(std::string_view tmpl, const LineValues& v) {
  std::string text(tmpl);
  std::string value;
  for (int slot = 0; slot < 13; ++slot) {
    value.clear();
    AppendSlot(value, slot, v);
    ReplaceAll(text, kPlaceholders[static_cast<size_t>(slot)], value);
  }
  return text;
}

Template::Template(std::string_view tmpl, std::string_view host)
    : tmpl_(tmpl), sequential_(host.find_first_of("{}") != std::string_view::npos) {
  // Without a brace in the host no value holds "{" or "}", and every other
  // value is digits, upper-case letters or URL punctuation, none of which can
  // complete a lower-case placeholder name: so no step creates or breaks a
  // placeholder for a later step, and one left-to-right pass gives the same line.
  std::string literal;
  size_t i = 0;
  while (i < tmpl.size()) {
    int found = -1;
    if (tmpl[i] == '{') {
      for (int slot = 0; slot < 13; ++slot) {
        if (tmpl.substr(i, kPlaceholders[static_cast<size_t>(slot)].size()) ==
            kPlaceholders[static_cast<size_t>(slot)]) {
          found = slot;
          break;
        }
      }
    }
    if (found < 0) {
      literal.push_back(tmpl[i]);
      ++i;
      continue;
    }
    if (!literal.empty()) {
      pieces_.push_back({-1, std::move(literal)});
      literal.clear();
    }
    pieces_.push_back({found, {}});
    i += kPlaceholders[static_cast<size_t>(found)].size();
  }
  if (!literal.empty()) {
    pieces_.push_back({-1, std::move(literal)});
  }
  for (const Piece& p : pieces_) {
    literal_size_ += p.text.size();
  }
}

void Template::Fill(const LineValues& v, std::string& out) const {
  if (sequential_) {
    out = FillSequential(tmpl_, v);
    return;
  }
  // Sized once, then every piece copied into place: no capacity test and no
  // library call per piece.
  size_t size = literal_size_;
  for (const Piece& p : pieces_) {
    if (p.slot >= 0) {
      size += SlotSize(p.slot, v);
    }
  }
  out.resize(size);
  char* at = out.data();
  for (const Piece& p : pieces_) {
    at = p.slot < 0 ? Copy(at, p.text) : WriteSlot(at, p.slot, v);
  }
}

}  // namespace code
