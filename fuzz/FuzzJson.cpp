// JsonDecode on any bytes; what it reads must write and read back the same.

#include <cstdlib>
#include <string>

#include "unit/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [map, err] = unit::JsonDecode(text);
  if (err) {
    if (!map.empty()) std::abort();
    return 0;
  }
  auto [written, werr] = unit::JsonEncode(map);
  if (werr) std::abort();  // a read value is always writable
  auto [again, err2] = unit::JsonDecode(written);
  if (err2) std::abort();
  if (unit::JsonEncode(again).value != written) std::abort();
  (void)unit::BuildError(text, map);
  return 0;
}
