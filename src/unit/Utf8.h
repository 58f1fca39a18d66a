#pragma once
// UTF-8 as the JSON reader and writer and the token masking read it: the
// well-formed sequences of the Unicode standard (no overlong forms, no
// surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <string>
#include <string_view>

namespace unit {

// Length of the valid UTF-8 sequence at p[0..n), or 0 when p[0] starts none.
// REQUIRES: n >= 1.
size_t Utf8Length(const unsigned char* p, size_t n);

// Whether `text` is entirely valid UTF-8.
bool IsValidUtf8(std::string_view text);

// `text` with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

}  // namespace unit
