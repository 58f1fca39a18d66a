// The token mask on any reply: no crash, and a token of 8 characters or more
// (UTF-8 lead and single bytes, as the mask counts them, valid or not)
// without "*" never remains in the masked text as it was written.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "unit/Mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  // The first byte splits the input into token and text.
  const size_t token_size = std::min<size_t>(data[0] % 24, size - 1);
  const std::string auth(reinterpret_cast<const char*>(data + 1), token_size);
  const std::string text(reinterpret_cast<const char*>(data + 1 + token_size),
                         size - 1 - token_size);
  const std::string masked = unit::MaskToken(text, auth);
  const size_t characters = static_cast<size_t>(std::count_if(auth.begin(), auth.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
  if (characters >= 8 && auth.find('*') == std::string::npos &&
      masked.find(auth) != std::string::npos) {
    std::abort();
  }
  return 0;
}
