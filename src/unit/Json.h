#pragma once
// JSON values, the reader, the project's own writer and the result envelope.
//
// A Map is string-keyed with its keys in byte order; every number is a double.
// A number written as an integer that fits 64 bits also keeps its exact value,
// since a double rounds integers above 2^53.
// The writer is the project's own because its escapes ("<" as \u003c, U+2028,
// invalid UTF-8 as \ufffd) and number layout are part of what callers read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Result.h"

namespace unit {

struct Value;
// A JSON number: its double, and for integer text within 64 bits its exact value.
struct Number {
  double value;
  std::optional<std::int64_t> exact;
};
using List = std::vector<Value>;
using Map = std::map<std::string, Value>;

// One JSON value: null, boolean, number, text, list or Map.
struct Value {
  std::variant<std::nullptr_t, bool, Number, std::string, List, Map> v;

  Value() : v(nullptr) {}
  Value(std::nullptr_t) : v(nullptr) {}
  Value(bool b) : v(b) {}
  Value(double d) : v(Number{d, std::nullopt}) {}
  Value(int i) : v(Number{static_cast<double>(i), std::nullopt}) {}
  Value(Number n) : v(n) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(List l) : v(std::move(l)) {}
  Value(Map m) : v(std::move(m)) {}

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v); }
  const double* AsNumber() const {
    const Number* n = std::get_if<Number>(&v);
    return n ? &n->value : nullptr;
  }
  // The exact value of an integer number; null for any other value.
  const std::int64_t* AsExactInteger() const {
    const Number* n = std::get_if<Number>(&v);
    return n && n->exact ? &*n->exact : nullptr;
  }
  const std::string* AsText() const { return std::get_if<std::string>(&v); }
  const Map* AsMap() const { return std::get_if<Map>(&v); }
  Map* AsMap() { return std::get_if<Map>(&v); }
  const List* AsList() const { return std::get_if<List>(&v); }
};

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

// Whether `text` is entirely valid UTF-8.
bool IsValidUtf8(std::string_view text);
// Length of the valid UTF-8 sequence at p[0..n), or 0 when p[0] starts none.
// REQUIRES: n >= 1.
size_t Utf8Length(const unsigned char* p, size_t n);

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
