#include "code/Fill.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace code {

namespace {

constexpr std::array<std::string_view, 13> kPlaceholders = {
    "{sns}",    "{min}",    "{mid}",    "{max}",    "{number}", "{encode}", "{numurl}",
    "{encurl}", "{midurl}", "{maxurl}", "{minver}", "{midver}", "{maxver}"};

// Replaces every `from` in `text` with `to`; false, with `text` unchanged,
// when the result would be longer than `ceiling`.
bool ReplaceAll(std::string& text, std::string_view from, std::string_view to, size_t ceiling) {
  size_t count = 0;
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + from.size())) {
    ++count;
  }
  if (count == 0) {
    return true;
  }
  if (to.size() > from.size() &&
      (text.size() > ceiling || (to.size() - from.size()) > (ceiling - text.size()) / count)) {
    return false;
  }
  std::string out;
  out.reserve(text.size() - count * from.size() + count * to.size());
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
  return true;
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

// How far the steps' text may grow for a line of at most kMaxLineBytes. The
// first six steps shrink only the template's own placeholders; the URL steps
// put at least 8 bytes in place of 8 (any host holding a placeholder makes a
// URL longer than that); the last three put a printed check code in place of
// 8 bytes. So the text before the last three steps is at most 8 / (shortest
// check code) times the line, and before the URL steps at most that plus the
// template. Values shorter than assumed only raise the bound.
size_t StepCeiling(std::string_view tmpl, const LineValues& v) {
  auto factor = [](size_t shortest) {
    shortest = std::max<size_t>(shortest, 1);
    return shortest >= 8 ? size_t{1} : (8 + shortest - 1) / shortest;
  };
  size_t shortest_check = std::min({v.minver.size(), v.midver.size(), v.maxver.size()});
  size_t shortest_url = SlotSize(6, v);
  for (int slot = 7; slot <= 9; ++slot) {
    shortest_url = std::min(shortest_url, SlotSize(slot, v));
  }
  return kMaxLineBytes * factor(shortest_check) * factor(shortest_url) + tmpl.size();
}

}  // namespace

std::optional<std::string> FillSequential(std::string_view tmpl, const LineValues& v) {
  const size_t ceiling = StepCeiling(tmpl, v);
  std::string text(tmpl);
  std::string value;
  for (int slot = 0; slot < 13; ++slot) {
    value.clear();
    AppendSlot(value, slot, v);
    if (!ReplaceAll(text, kPlaceholders[static_cast<size_t>(slot)], value, ceiling)) {
      return std::nullopt;
    }
  }
  if (text.size() > kMaxLineBytes) {
    return std::nullopt;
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

bool Template::Fill(const LineValues& v, std::string& out) const {
  if (sequential_) {
    std::optional<std::string> line = FillSequential(tmpl_, v);
    if (!line) {
      return false;
    }
    out = std::move(*line);
    return true;
  }
  // Sized once, then every piece copied into place: no capacity test and no
  // library call per piece.
  size_t size = literal_size_;
  for (const Piece& p : pieces_) {
    if (p.slot >= 0) {
      size += SlotSize(p.slot, v);
    }
  }
  if (size > kMaxLineBytes) {
    return false;
  }
  out.resize(size);
  char* at = out.data();
  for (const Piece& p : pieces_) {
    at = p.slot < 0 ? Copy(at, p.text) : WriteSlot(at, p.slot, v);
  }
  return true;
}

}  // namespace code
