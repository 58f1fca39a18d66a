#include <charconv>
#include <cmath>
#include <string>

#include "unit/Json.h"
#include "unit/JsonText.h"

namespace unit {

namespace {

// The writer runs twice over a value: first counting the bytes it would write,
// then writing them into text reserved at once. A large envelope grown by
// doubling would hold up to twice its size while it grows.
struct CountingSink {
  size_t size = 0;
  void push_back(char) { ++size; }
  void append(std::string_view s) { size += s.size(); }
  void append(const char*, size_t n) { size += n; }
  void append(size_t n, char) { size += n; }
};

// The envelope may be shown in a web page: it escapes what HTML would read.
template <class Sink>
void WriteString(Sink& out, std::string_view s) {
  AppendJsonString(out, s, JsonEscapes::kHtml);
}

template <class Sink>
void WriteNumber(Sink& out, double d) {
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

template <class Sink>
bool WriteValue(Sink& out, const Value& v);

template <class Sink>
bool WriteMap(Sink& out, const Map& m) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, val] : m) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    WriteString(out, k);
    out.push_back(':');
    if (!WriteValue(out, val)) {
      return false;
    }
  }
  out.push_back('}');
  return true;
}

template <class Sink>
bool WriteList(Sink& out, const List& list) {
  out.push_back('[');
  bool first = true;
  for (const Value& item : list) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    if (!WriteValue(out, item)) {
      return false;
    }
  }
  out.push_back(']');
  return true;
}

template <class Sink>
bool WriteValue(Sink& out, const Value& v) {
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
      WriteNumber(out, d);
      return true;
    }
    case Value::Kind::kText:
      WriteString(out, *v.AsText());
      return true;
    case Value::Kind::kList:
      return WriteList(out, *v.AsList());
    case Value::Kind::kMap:
      return WriteMap(out, *v.AsMap());
  }
  return false;
}

// {"code":code,"data":data,"info":info}, written directly in the writer's key
// order so the caller's Map is neither copied nor changed.
template <class Sink>
bool WriteEnvelope(Sink& out, std::string_view code, std::string_view info, const Map& data) {
  out.append("{\"code\":");
  WriteString(out, code);
  out.append(",\"data\":");
  if (!WriteMap(out, data)) {
    return false;
  }
  out.append(",\"info\":");
  WriteString(out, info);
  out.push_back('}');
  return true;
}

constexpr char kNotFinite[] = "JSON writing failed: a number is infinite or not a number";

TextResult BuildEnvelope(std::string_view code, std::string_view info, const Map& data) {
  CountingSink count;
  if (!WriteEnvelope(count, code, info, data)) {
    return Fail<std::string>("{}", kNotFinite);
  }
  std::string out;
  out.reserve(count.size + 1);                 // and the line feed the dispatch adds
  (void)WriteEnvelope(out, code, info, data);  // the count already found every number finite
  return Ok(std::move(out));
}

}  // namespace

TextResult JsonEncode(const Map& map) {
  CountingSink count;
  if (!WriteMap(count, map)) {
    return Fail<std::string>({}, kNotFinite);
  }
  std::string out;
  out.reserve(count.size);
  (void)WriteMap(out, map);
  return Ok(std::move(out));
}

TextResult BuildSuccess(std::string_view info, const Map& data) {
  return BuildEnvelope("success", info, data);
}

TextResult BuildError(std::string_view info, const Map& data) {
  return BuildEnvelope("error", info, data);
}

void AppendNumber(std::string& out, double d) { WriteNumber(out, d); }

}  // namespace unit
