#pragma once
// Making a min line from the batch template.
//
// The definition is thirteen replace-all steps in a fixed order, each on the
// text the previous one produced. Template analyses the template once and
// fills lines by splicing values between its literal pieces; it falls back to
// the literal steps when the host could hold placeholder text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace code {

// The values of one min line.
struct LineValues {
  std::string_view sns, min, mid, max;
  std::string_view number, encode;  // encode code in upper case
  std::string_view host;
  std::string_view min_check, mid_check, max_check;  // URL check codes
  std::string_view minver, midver, maxver;           // printed check codes
};

// The longest line filled: far above any real label, and short of what a host
// or template made of placeholders multiplies a line into.
inline constexpr size_t kMaxLineBytes = size_t{1} << 20;

// The thirteen replacements, literally, in their order; nullopt when the line
// would be longer than kMaxLineBytes. The steps' texts stay within a bound
// that a line within the limit never passes (Fill.cpp), so memory stays
// bounded however the steps multiply the text.
// REQUIRES: only v.host holds braces.
std::optional<std::string> FillSequential(std::string_view tmpl, const LineValues& v);

class Template {
 public:
  Template(std::string_view tmpl, std::string_view host);

  // Replaces `out` with the line for `v`; reuses out's storage. False, with
  // `out` unspecified, when the line would be longer than kMaxLineBytes.
  // REQUIRES: v.host equals the host given to the constructor.
  [[nodiscard]] bool Fill(const LineValues& v, std::string& out) const;

 private:
  struct Piece {
    int slot;  // -1: literal text; else the placeholder's order (0..12)
    std::string text;
  };
  std::string tmpl_;
  bool sequential_;  // the host holds a brace: only the literal steps are exact
  std::vector<Piece> pieces_;
  size_t literal_size_ = 0;  // bytes of the literal pieces
};

}  // namespace code
