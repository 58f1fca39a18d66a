#include "code/Fill.h"

#include <array>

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
    case 0: out.append(v.sns); break;
    case 1: out.append(v.min); break;
    case 2: out.append(v.mid); break;
    case 3: out.append(v.max); break;
    case 4: out.append(v.number); break;
    case 5: out.append(v.encode); break;
    case 6: AppendUrl(out, v.host, "/n/", v.number, v.min_check, false); break;
    case 7: AppendUrl(out, v.host, "/c/", v.encode, v.min_check, true); break;
    case 8: AppendUrl(out, v.host, "/m/", v.mid, v.mid_check, false); break;
    case 9: AppendUrl(out, v.host, "/m/", v.max, v.max_check, false); break;
    case 10: out.append(v.minver); break;
    case 11: out.append(v.midver); break;
    default: out.append(v.maxver); break;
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
}

void Template::Fill(const LineValues& v, std::string& out) const {
  if (sequential_) {
    out = FillSequential(tmpl_, v);
    return;
  }
  out.clear();
  for (const Piece& p : pieces_) {
    if (p.slot < 0) {
      out.append(p.text);
    } else {
      AppendSlot(out, p.slot, v);
    }
  }
}

}  // namespace code
