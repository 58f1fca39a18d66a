#include "unit/Json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace unit {

namespace {

constexpr size_t kMaxDepth = 1000;               // keeps destruction and writing off deep recursion

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The UTF-16 code unit of the escape "\uXXXX" at text[i], or -1 when none stands there.
int EscapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
    return -1;
  }
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = HexDigit(text[k]);
    if (d < 0) {
      return -1;
    }
    unit = unit * 16 + d;
  }
  return unit;
}

// nlohmann refuses a "\u" escape of an unpaired surrogate, which the JSON grammar
// allows. Gives the offsets of those escapes, to be read as U+FFFD. Strings need
// no tracking: a backslash outside one fails the text wherever the reader meets it.
std::vector<size_t> UnpairedSurrogateEscapes(std::string_view text) {
  std::vector<size_t> found;
  for (size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    int unit = EscapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;  // past the escaped character, which may be a backslash
      continue;
    }
    int next = unit <= 0xDBFF ? EscapedUnit(text, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      i += 12;
    } else {
      found.push_back(i);
      i += 6;
    }
  }
  return found;
}

// nlohmann skips a leading byte-order mark and takes a NUL byte for the end of
// the text, so "{}\0x" would pass; neither is JSON.
Status ForeignBytes(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Status::Error("JSON text begins with a byte-order mark");
  }
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Status::Error("JSON text holds a NUL byte at offset " + std::to_string(nul));
  }
  return Status::Ok();
}

// nlohmann's texts begin with "[json.exception.parse_error.101] "; the rest reads well.
std::string TrimReaderError(const std::string& what) {
  if (!what.empty() && what.front() == '[') {
    if (size_t end = what.find("] "); end != std::string::npos) {
      return what.substr(end + 2);
    }
  }
  return what;
}

// The reader quotes the token it last read, which may be the whole rest of a
// broken reply; its messages quote it in two forms.
std::string CutQuote(std::string message, const std::string& token) {
  if (token.size() <= kMaxQuotedBytes) {
    return message;
  }
  for (std::string_view lead : {"last read: '", "number overflow parsing '"}) {
    size_t at = message.find(lead);
    if (at == std::string::npos) {
      continue;
    }
    at += lead.size();
    if (message.compare(at, token.size(), token) != 0 || message.size() <= at + token.size() ||
        message[at + token.size()] != '\'') {
      continue;
    }
    size_t keep = kMaxQuotedBytes;
    while (keep > 0 && (static_cast<unsigned char>(token[keep]) & 0xC0) == 0x80) {
      --keep;  // back to the start of a UTF-8 sequence
    }
    message.replace(at, token.size() + 1,
                    token.substr(0, keep) + "' (cut: the first " + std::to_string(keep) + " of " +
                        std::to_string(token.size()) + " bytes)");
    return message;
  }
  return message;
}

}  // namespace

// Builds Values straight from the parser's events, so numbers become doubles
// (integers keep their exact value too) and a later duplicate key replaces the
// earlier one. Named, not in the unnamed namespace, because Map lets it append
// members unordered.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  std::string error;

  bool null() override { return Put(Value(nullptr)); }
  bool boolean(bool b) override { return Put(Value(b)); }
  bool number_integer(number_integer_t n) override {
    return Put(Value(Number{static_cast<double>(n), n}));
  }
  bool number_unsigned(number_unsigned_t n) override {
    std::optional<std::int64_t> exact;
    if (n <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      exact = static_cast<std::int64_t>(n);
    }
    return Put(Value(Number{static_cast<double>(n), exact}));
  }
  bool number_float(number_float_t d, const string_t&) override { return Put(Value(d)); }
  bool string(string_t& s) override { return Put(Value(Text(s))); }
  bool binary(binary_t&) override { return Put(Value(nullptr)); }
  bool start_object(std::size_t) override { return Open(Value(Map{})); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.back()->AsMap()->OrderKeepingLast();
    return Close();
  }
  bool start_array(std::size_t) override { return Open(Value(List{})); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    error = CutQuote(TrimReaderError(ex.what()), last_token);
    return false;
  }

 private:
  // Stores v where the parser stands and returns where it landed. The slot
  // stays put while it is open: only the innermost open container grows.
  Value* Place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value* top = stack_.back();
    if (Map* m = top->AsMap()) {
      return &m->AppendUnordered(key_, std::move(v));
    }
    List& list = *top->AsList();
    list.push_back(std::move(v));
    return &list.back();
  }
  bool Put(Value v) {
    Place(std::move(v));
    return true;
  }
  bool Open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error = "JSON text nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    stack_.push_back(Place(std::move(v)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Value*> stack_;
  std::string key_;
};

namespace {

const char* TypeName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return "a boolean";
    case Value::Kind::kNumber:
      return "a number";
    case Value::Kind::kText:
      return "a string";
    case Value::Kind::kList:
      return "an array";
    default:
      return "a value";
  }
}

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t len = Utf8Length(p + i, s.size() - i);
    if (len == 0) {
      out.append("\\ufffd");
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
    if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
    } else {
      out.append(s.data() + i, len);
    }
    i += len;
  }
  out.push_back('"');
}

bool AppendValue(std::string& out, const Value& v);

bool AppendMap(std::string& out, const Map& m) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, val] : m) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    AppendString(out, k);
    out.push_back(':');
    if (!AppendValue(out, val)) {
      return false;
    }
  }
  out.push_back('}');
  return true;
}

bool AppendList(std::string& out, const List& list) {
  out.push_back('[');
  bool first = true;
  for (const Value& item : list) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    if (!AppendValue(out, item)) {
      return false;
    }
  }
  out.push_back(']');
  return true;
}

bool AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out.append("null");
      return true;
    case Value::Kind::kBool:
      out.append(*v.AsBool() ? "true" : "false");
      return true;
    case Value::Kind::kNumber: {
      // Written as the double even when an exact integer is known: callers read doubles.
      double d = *v.AsNumber();
      if (!std::isfinite(d)) {
        return false;
      }
      AppendNumber(out, d);
      return true;
    }
    case Value::Kind::kText:
      AppendString(out, *v.AsText());
      return true;
    case Value::Kind::kList:
      return AppendList(out, *v.AsList());
    case Value::Kind::kMap:
      return AppendMap(out, *v.AsMap());
  }
  return false;
}

TextResult BuildEnvelope(std::string_view code, std::string_view info, const Map& data) {
  // Written directly in the writer's key order (code, data, info) so the
  // caller's Map is neither copied nor changed.
  std::string out;
  out.append("{\"code\":");
  AppendString(out, code);
  out.append(",\"data\":");
  if (!AppendMap(out, data)) {
    return Fail<std::string>("{}", "JSON writing failed: a number is infinite or not a number");
  }
  out.append(",\"info\":");
  AppendString(out, info);
  out.push_back('}');
  return Ok(std::move(out));
}

}  // namespace

Map EmptyMap() { return Map{}; }

MapResult JsonDecode(std::string_view text) {
  if (Status s = ForeignBytes(text); !s.ok()) {
    return Fail<Map>(EmptyMap(), std::move(*s.error));
  }
  std::string clean;
  if (!IsValidUtf8(text)) {
    clean = SanitizeUtf8(text);
    text = clean;
  }
  if (auto unpaired = UnpairedSurrogateEscapes(text); !unpaired.empty()) {
    if (clean.empty()) {
      clean = text;
    }
    // Same length as the escape it replaces, so the reader's error positions do not move.
    for (size_t at : unpaired) {
      clean.replace(at, 6, "\\ufffd");
    }
    text = clean;
  }
  JsonBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok) {
    return Fail<Map>(EmptyMap(), builder.error.empty() ? "malformed JSON text" : builder.error);
  }
  if (Map* m = builder.root.AsMap()) {
    return Ok(std::move(*m));
  }
  if (builder.root.IsNull()) {
    return Ok(EmptyMap());
  }
  return Fail<Map>(EmptyMap(),
                   std::string("JSON text is ") + TypeName(builder.root) + ", not an object");
}

TextResult JsonEncode(const Map& map) {
  std::string out;
  if (!AppendMap(out, map)) {
    return Fail<std::string>({}, "JSON writing failed: a number is infinite or not a number");
  }
  return Ok(std::move(out));
}

TextResult BuildSuccess(std::string_view info, const Map& data) {
  return BuildEnvelope("success", info, data);
}

TextResult BuildError(std::string_view info, const Map& data) {
  return BuildEnvelope("error", info, data);
}

void AppendNumber(std::string& out, double d) {
  if (d == 0) {
    // Negative zero too: "-0" reads back as the integer 0, so the sign could not survive anyway.
    out.push_back('0');
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.5e-10".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) {
    sci.remove_prefix(1);
  }
  size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') {
    exp_text.remove_prefix(1);
  }
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  char digits[32];
  size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') {
      digits[n++] = c;
    }
  }

  if (negative) {
    out.push_back('-');
  }
  double magnitude = std::fabs(d);
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out.append(std::to_string(exponent < 0 ? -exponent : exponent));
    return;
  }
  if (exponent >= 0) {
    size_t int_len = static_cast<size_t>(exponent) + 1;
    if (n <= int_len) {
      out.append(digits, n);
      out.append(int_len - n, '0');
    } else {
      out.append(digits, int_len);
      out.push_back('.');
      out.append(digits + int_len, n - int_len);
    }
  } else {
    out.append("0.");
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, n);
  }
}

std::optional<std::int64_t> TruncateToInt64(double d) {
  // -2^63 and 2^63 are exact doubles; NaN fails both comparisons.
  constexpr double kTwo63 = 9223372036854775808.0;
  double t = std::trunc(d);
  if (!(t >= -kTwo63 && t < kTwo63)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(t);
}

}  // namespace unit
