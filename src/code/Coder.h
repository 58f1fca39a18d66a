#pragma once
// The reversible number and encode codes of a min code. The rest of the code
// engine: Digits.h (digit strings), Noise.h (the Noise generator) and
// CheckCode.h (check codes).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Result.h"
#include "code/Noise.h"

namespace code {

// Largest min code whose number code decodes back (2^49 - 1).
inline constexpr std::uint64_t kMaxMinCode = 562949953421311ULL;

// The number code of a min code, exactly `length` characters. A length not
// greater than the data digits is a fatal stop ("编码存储位长度不足！"), after
// the _en8 draws. A min code above kMaxMinCode, a length below 3 or a noise
// count above 35 gives an error and an empty text.
TextResult EnNumb(std::string_view min_code, std::int64_t length, DrawSource& draw = Noise());

// The encode code (upper case) of a number code, exactly `length` characters.
// Same stop as EnNumb. A number code holding a non-digit or passing 2^64 - 1,
// a length below 3 or a noise count above 35 gives an error.
TextResult EnCode(std::string_view number_code, std::int64_t length, DrawSource& draw = Noise());

// The min code of a number code / the number code of an encode code, in
// decimal, either case accepted. A code shorter than 3 characters, or whose
// count character exceeds its length - 1, gives an error.
TextResult DeNumb(std::string_view number_code);
TextResult DeCode(std::string_view encode_code);

inline constexpr char kTooShortMessage[] = "编码存储位长度不足！";

// EnNumb and EnCode writing into a reused `out` (empty unless they succeed),
// for callers that must put their own buffers on disk before a stop: where
// EnNumb/EnCode would stop, the Status is fatal with kTooShortMessage.
Status EnNumbInto(std::string& out, std::string_view min_code, std::int64_t length,
                  DrawSource& draw);
Status EnCodeInto(std::string& out, std::string_view number_code, std::int64_t length,
                  DrawSource& draw);

// EnNumbInto and then EnCodeInto of the number code it made, the same codes
// and draws, for a caller that holds the min code's value: the text is not
// read, and the encode code is made from the number code's value where that
// is known without reading its text back. On the number code's failure its
// Status, `encode` untouched.
// REQUIRES: min_value == ReadDigits(min_code, 10).
Status EnNumbAndCodeInto(std::string& number, std::string& encode, std::string_view min_code,
                         std::uint64_t min_value, std::int64_t number_length,
                         std::int64_t encode_length, DrawSource& draw);

// Helpers of the encoders, exposed for tests.
std::string _en8(std::string_view decimal, DrawSource& draw = Noise());
std::string _de8(std::string_view decimal);
// REQUIRES: text not empty, length >= 3.
std::int64_t _pad(std::string_view text, std::int64_t length);

// The same bytes in reverse order.
std::string reverse(std::string_view text);

}  // namespace code
