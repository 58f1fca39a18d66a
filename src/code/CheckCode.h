#pragma once
// Check codes: a few decimal digits computed from a code alone, with no
// secret, printed on labels and added to scan URLs.

#include <string>
#include <string_view>

namespace code {

// Full values in use; see CheckCode.cpp for why these.
inline constexpr int kUrlFull = 10;
inline constexpr int kPrintFull = 6;
inline constexpr int kUrlWidth = 4;

// The check code of `code`: `width` decimal digits. A `full` outside 4..36 is a
// fatal stop ("full 不能大于 36" / "full 不能小于 4").
std::string VerCode(std::string_view code, int width, int full);
// The same, appended to `out` without a temporary. REQUIRES: width >= 0.
void AppendVerCode(std::string& out, std::string_view code, int width, int full);

// The URL check code (kUrlWidth, kUrlFull) and the printed one (`width`,
// kPrintFull) of one code, replacing `url` and `printed`: the code is read
// once for both. REQUIRES: width >= 0.
void UrlAndPrintedCodes(std::string_view code, int width, std::string& url, std::string& printed);

// The URL check code of a code (width 4, the URL full value).
std::string MinUrlVerify(std::string_view code);

}  // namespace code
