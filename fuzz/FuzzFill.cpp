// Differential: the one-pass template fill against the thirteen literal replacements,
// both held to the same line limit.

#include <cstdlib>
#include <string>

#include "code/Fill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: host, then the template, separated by the first 0x00 byte.
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t cut = all.find('\0');
  std::string_view host = cut == std::string_view::npos ? std::string_view() : all.substr(0, cut);
  std::string_view tmpl = cut == std::string_view::npos ? all : all.substr(cut + 1);
  code::LineValues v{"00042",
                     "100000000001",
                     "77000",
                     "880",
                     "4098039121672502360",
                     "V4UXX3MMVQ17CHAW",
                     host,
                     "3161",
                     "1266",
                     "1265",
                     "100000",
                     "077115",
                     "001010"};
  code::Template t(tmpl, host);
  std::string fast;
  const bool filled = t.Fill(v, fast);
  const std::optional<std::string> sequential = code::FillSequential(tmpl, v);
  if (filled != sequential.has_value() || (filled && fast != *sequential)) {
    std::abort();  // both refuse a line past the limit, and agree on every other
  }
  // A second line in place over the first: its per-line values keep their
  // lengths, the mid code grows by a digit.
  code::LineFiller filler(t);
  code::LineValues next = v;
  next.sns = "00043";
  next.min = "100000000002";
  next.mid = "770001";
  next.number = "4098039121672502361";
  next.encode = "V4UXX3MMVQ17CHAX";
  next.min_check = "3162";
  next.minver = "100001";
  std::string again;
  const bool next_filled = t.Fill(next, again);
  if (filler.Fill(v, code::value_bit::kAll) != filled || (filled && filler.line() != fast) ||
      filler.Fill(next, code::value_bit::kAll & ~code::value_bit::kHost) != next_filled ||
      (next_filled && filler.line() != again)) {
    std::abort();  // a line made in place equals one made afresh
  }
  return 0;
}
