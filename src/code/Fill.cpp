#include "code/Fill.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace code {

namespace {

// The thirteen placeholders in the order of the replacement steps, each with
// where its value comes from: a value of the line as it stands, or a URL of
// the host, a path, a code (lower-cased for {encurl}), "!" and a check code.
struct Slot {
  std::string_view name;
  unsigned uses;                        // value_bit: what it is made of, the host aside
  std::string_view LineValues::*value;  // the value, or the URL's code
  std::string_view url_path = {};       // empty: the value as it stands
  std::string_view LineValues::*check = nullptr;
  bool lower = false;
};

namespace bit = value_bit;

constexpr std::array<Slot, 13> kSlots = {{
    {"{sns}", bit::kSns, &LineValues::sns},
    {"{min}", bit::kMin, &LineValues::min},
    {"{mid}", bit::kMid, &LineValues::mid},
    {"{max}", bit::kMax, &LineValues::max},
    {"{number}", bit::kNumber, &LineValues::number},
    {"{encode}", bit::kEncode, &LineValues::encode},
    {"{numurl}", bit::kNumber | bit::kMinCheck, &LineValues::number, "/n/", &LineValues::min_check},
    {"{encurl}", bit::kEncode | bit::kMinCheck, &LineValues::encode, "/c/", &LineValues::min_check,
     true},
    {"{midurl}", bit::kMid | bit::kMidCheck, &LineValues::mid, "/m/", &LineValues::mid_check},
    {"{maxurl}", bit::kMax | bit::kMaxCheck, &LineValues::max, "/m/", &LineValues::max_check},
    {"{minver}", bit::kMinver, &LineValues::minver},
    {"{midver}", bit::kMidver, &LineValues::midver},
    {"{maxver}", bit::kMaxver, &LineValues::maxver},
}};

// LineValues' members in the order of value_bit.
constexpr std::array<std::string_view LineValues::*, 13> kMembers = {
    &LineValues::sns,       &LineValues::min,       &LineValues::mid,    &LineValues::max,
    &LineValues::number,    &LineValues::encode,    &LineValues::host,   &LineValues::min_check,
    &LineValues::mid_check, &LineValues::max_check, &LineValues::minver, &LineValues::midver,
    &LineValues::maxver};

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
  const Slot& s = kSlots[static_cast<size_t>(slot)];
  if (s.url_path.empty()) {
    out.append(v.*s.value);
  } else {
    AppendUrl(out, v.host, s.url_path, v.*s.value, v.*s.check, s.lower);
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

// Eight bytes with "A" to "Z" lower-cased and every other byte as it was:
// the case bit added where a byte's low seven bits lie in "A".."Z" and its
// high bit is clear (no lane carries into the next).
[[gnu::always_inline]] inline std::uint64_t LowerEight(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = kOnes * 0x80;
  const std::uint64_t low7 = x & (kOnes * 0x7F);
  const std::uint64_t from_a = low7 + kOnes * (0x80 - 'A');
  const std::uint64_t past_z = low7 + kOnes * (0x80 - 'Z' - 1);
  return x | ((from_a & ~past_z & ~x & kHigh) >> 2);
}

char* CopyLower(char* dst, std::string_view s) {
  const char* src = s.data();
  const size_t n = s.size();
  if (n >= 8 && n <= 16) {  // the encode codes: two overlapping words
    std::uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    head = LowerEight(head);
    tail = LowerEight(tail);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
    return dst + n;
  }
  for (char c : s) {
    *dst++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return dst;
}

// code + "!" + check: what follows a URL's host and path.
char* WriteUrlTail(char* at, std::string_view code, std::string_view check, bool lower) {
  at = lower ? CopyLower(at, code) : Copy(at, code);
  *at++ = '!';
  return Copy(at, check);
}

// host + path + code + "!" + check, as AppendUrl writes it.
char* WriteUrl(char* at, std::string_view host, std::string_view path, std::string_view code,
               std::string_view check, bool lower) {
  at = Copy(at, host);
  at = Copy(at, path);
  return WriteUrlTail(at, code, check, lower);
}

// The length of what AppendSlot appends.
size_t SlotSize(int slot, const LineValues& v) {
  const Slot& s = kSlots[static_cast<size_t>(slot)];
  if (s.url_path.empty()) {
    return (v.*s.value).size();
  }
  return v.host.size() + s.url_path.size() + (v.*s.value).size() + 1 + (v.*s.check).size();
}

// What AppendSlot appends, written at `at`; returns its end.
char* WriteSlot(char* at, int slot, const LineValues& v) {
  const Slot& s = kSlots[static_cast<size_t>(slot)];
  if (s.url_path.empty()) {
    return Copy(at, v.*s.value);
  }
  return WriteUrl(at, v.host, s.url_path, v.*s.value, v.*s.check, s.lower);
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
  size_t shortest_url = std::numeric_limits<size_t>::max();
  for (int slot = 0; slot < 13; ++slot) {
    if (!kSlots[static_cast<size_t>(slot)].url_path.empty()) {
      shortest_url = std::min(shortest_url, SlotSize(slot, v));
    }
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
    if (!ReplaceAll(text, kSlots[static_cast<size_t>(slot)].name, value, ceiling)) {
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
        if (tmpl.substr(i, kSlots[static_cast<size_t>(slot)].name.size()) ==
            kSlots[static_cast<size_t>(slot)].name) {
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
    i += kSlots[static_cast<size_t>(found)].name.size();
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

bool LineFiller::LaidOutFor(const LineValues& v) const {
  if (!laid_out_) {
    return false;
  }
  for (size_t k = 0; k < kMembers.size(); ++k) {
    if ((v.*kMembers[k]).size() != lengths_[k]) {
      return false;
    }
  }
  return true;
}

void LineFiller::LayOut(const LineValues& v) {
  places_.clear();
  size_t at = 0;
  for (const Template::Piece& p : template_.pieces_) {
    if (p.slot < 0) {
      at += p.text.size();
      continue;
    }
    const Slot& s = kSlots[static_cast<size_t>(p.slot)];
    const size_t skipped = s.url_path.empty() ? 0 : v.host.size() + s.url_path.size();
    places_.push_back({p.slot, at + skipped});
    at += SlotSize(p.slot, v);
  }
  for (size_t k = 0; k < kMembers.size(); ++k) {
    lengths_[k] = (v.*kMembers[k]).size();
  }
  laid_out_ = true;
}

bool LineFiller::Fill(const LineValues& v, unsigned changed) {
  if ((changed & value_bit::kHost) != 0 || !LaidOutFor(v)) {
    laid_out_ = false;
    if (!template_.Fill(v, line_)) {
      return false;
    }
    if (!template_.sequential_) {  // the steps' line has no fixed places
      LayOut(v);
    }
    return true;
  }
  char* line = line_.data();
  for (const Place& place : places_) {
    const Slot& s = kSlots[static_cast<size_t>(place.slot)];
    if ((s.uses & changed) == 0) {
      continue;
    }
    if (s.url_path.empty()) {
      Copy(line + place.at, v.*s.value);
    } else {
      WriteUrlTail(line + place.at, v.*s.value, v.*s.check, s.lower);
    }
  }
  return true;
}

}  // namespace code
