#pragma once
// The JSON reader, the project's own writer and the result envelope (the
// values themselves: JsonValue.h).
//
// The writer is the project's own because its escapes ("<" as \u003c, U+2028,
// invalid UTF-8 as \ufffd) and number layout are part of what callers read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Result.h"
#include "unit/JsonValue.h"
#include "unit/Utf8.h"

namespace unit {

using MapResult = Result<Map>;

// A new empty Map.
Map EmptyMap();

// Reads JSON text. An object gives its Map, null an empty Map; anything else
// (malformed text, trailing characters, another top-level type, a number beyond
// the range of a double) gives an empty Map and the reader's error text; where that text quotes
// what the reader last read, only its first kMaxQuotedBytes are quoted.
// Only blank, tab, CR and LF may stand around the value. Each byte of invalid
// UTF-8 and each unpaired surrogate escape is read as U+FFFD.
MapResult JsonDecode(std::string_view text);

// How much of the text a reader's error quotes; a longer quote is cut at a
// UTF-8 boundary and says so.
inline constexpr size_t kMaxQuotedBytes = 100;

// Writes a Map as one line of JSON. Fails, with an empty text, only for a
// number that JSON cannot hold (infinite or NaN).
TextResult JsonEncode(const Map& map);

// The result envelope {"code":"success"|"error","data":map,"info":info}.
// When the writing fails the text is "{}" together with the writer's error.
TextResult BuildSuccess(std::string_view info, const Map& data);
TextResult BuildError(std::string_view info, const Map& data);

// Appends the shortest text that reads back as `d`, in the writer's layout.
// REQUIRES: d is finite.
void AppendNumber(std::string& out, double d);

// Truncates toward zero to a signed 64-bit integer; nullopt when the result
// does not fit (or d is NaN). Never a plain cast of an out-of-range double.
std::optional<std::int64_t> TruncateToInt64(double d);

}  // namespace unit
