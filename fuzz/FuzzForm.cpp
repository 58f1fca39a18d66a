// The form encoder: only unreserved bytes and %XX, and every value decodes back.

#include <cstdlib>
#include <string>

#include "unit/Request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  std::string form = unit::FormEncode(value);
  std::string back;
  for (size_t i = 0; i < form.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(form[i]);
    if (c == '+') {
      back.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= form.size()) {
        std::abort();
      }
      auto hex = [](char h) {
        return h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      };
      int hi = hex(form[i + 1]), lo = hex(form[i + 2]);
      if (hi < 0 || lo < 0) {  // upper-case hex only
        std::abort();
      }
      back.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      back.push_back(static_cast<char>(c));
    } else {
      std::abort();  // "&", "=" and the like never pass unencoded
    }
  }
  if (back != value) {
    std::abort();
  }
  return 0;
}
