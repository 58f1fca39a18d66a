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

// One bit per member of LineValues, in their order: which values changed
// since the line before.
namespace value_bit {
inline constexpr unsigned kSns = 1u << 0, kMin = 1u << 1, kMid = 1u << 2, kMax = 1u << 3,
                          kNumber = 1u << 4, kEncode = 1u << 5, kHost = 1u << 6,
                          kMinCheck = 1u << 7, kMidCheck = 1u << 8, kMaxCheck = 1u << 9,
                          kMinver = 1u << 10, kMidver = 1u << 11, kMaxver = 1u << 12,
                          kAll = (1u << 13) - 1;
}  // namespace value_bit

// The longest line filled: far above any real label, and short of what a host
// or template made of placeholders multiplies a line into.
inline constexpr size_t kMaxLineBytes = size_t{1} << 20;

// The thirteen replacements, literally, in their order; nullopt when the line
// would be longer than kMaxLineBytes. The steps' texts stay within a bound
// that a line within the limit never passes (Fill.cpp), so memory stays
// bounded however the steps multiply the text.
// REQUIRES: only v.host holds braces.
std::optional<std::string> FillSequential(std::string_view tmpl, const LineValues& v);

class LineFiller;

class Template {
 public:
  Template(std::string_view tmpl, std::string_view host);

  // Replaces `out` with the line for `v`; reuses out's storage. False, with
  // `out` unspecified, when the line would be longer than kMaxLineBytes.
  // REQUIRES: v.host equals the host given to the constructor.
  [[nodiscard]] bool Fill(const LineValues& v, std::string& out) const;

 private:
  friend class LineFiller;
  struct Piece {
    int slot;  // -1: literal text; else the placeholder's order (0..12)
    std::string text;
  };
  std::string tmpl_;
  bool sequential_;  // the host holds a brace: only the literal steps are exact
  std::vector<Piece> pieces_;
  size_t literal_size_ = 0;  // bytes of the literal pieces
};

// Fills the lines of a batch one after another. From one line to the next
// nearly every value keeps its length, so the line stays laid out and only the
// values that changed are written over it, in place.
class LineFiller {
 public:
  // REQUIRES: `tmpl` outlives the filler.
  explicit LineFiller(const Template& tmpl) : template_(tmpl) {}

  // Makes line() the line for `v`; `changed` (value_bit) names at least the
  // values that differ from the last call's. False, with line() unspecified,
  // when the line would be longer than kMaxLineBytes.
  [[nodiscard]] bool Fill(const LineValues& v, unsigned changed);
  std::string_view line() const { return line_; }

 private:
  // Where a placeholder's value stands in the line: a URL's host and path
  // never change, so only what follows them is written.
  struct Place {
    int slot;
    size_t at;
  };
  bool LaidOutFor(const LineValues& v) const;
  void LayOut(const LineValues& v);

  const Template& template_;
  std::string line_;
  std::vector<Place> places_;
  size_t lengths_[13] = {};  // of the values the line is laid out for
  bool laid_out_ = false;
};

}  // namespace code
