// The launch token: strict Base64 and the token's JSON.

#include <cstdlib>
#include <string>

#include "unit/Option.h"

namespace {

std::string Encode(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto decoded = unit::DecodeBase64(text);
  auto conf = unit::ParseToken(text, "default/");
  if (!decoded && conf.error != std::optional<std::string>("解析 TOKEN#BASE64 失败")) {
    std::abort();
  }
  // Any bytes, encoded, decode back exactly; and parse as a token the same way.
  auto round = unit::DecodeBase64(Encode(text));
  if (!round || *round != text) {
    std::abort();
  }
  auto direct = unit::ParseToken(Encode(text), "default/");
  if (direct.error && *direct.error == "解析 TOKEN#BASE64 失败") {
    std::abort();
  }
  return 0;
}
