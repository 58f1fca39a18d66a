// Differential: the one-pass template fill against the thirteen literal replacements.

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
  t.Fill(v, fast);
  if (fast != code::FillSequential(tmpl, v)) {
    std::abort();
  }
  return 0;
}
