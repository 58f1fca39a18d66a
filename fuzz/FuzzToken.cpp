// The launch token: strict Base64 and the token's JSON.

#include <cstdlib>
#include <string>

#include "support/Base64.h"
#include "unit/Option.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto decoded = unit::DecodeBase64(text);
  auto conf = unit::ParseToken(text, "default/");
  if (!decoded && conf.error != std::optional<std::string>("解析 TOKEN#BASE64 失败")) {
    std::abort();
  }
  // Any bytes, encoded, decode back exactly; and parse as a token the same way.
  auto round = unit::DecodeBase64(support::Base64(text));
  if (!round || *round != text) {
    std::abort();
  }
  auto direct = unit::ParseToken(support::Base64(text), "default/");
  if (direct.error && *direct.error == "解析 TOKEN#BASE64 失败") {
    std::abort();
  }
  return 0;
}
