/*
 * Checks a JSON writer, a reader, the envelopes built with the writer, and the Value, Map and List
 * types that carry data between them. Most tests are tables of rows: a row's text is decoded, or
 * its value built in code, and the result usually goes through Encode to be compared byte for
 * byte, so a change in the writer's layout also shows up in the reader's tests. One test instead
 * sends generated texts through a temporary file to a Python script and compares its verdicts with
 * the reader's. The tests share no state, so they can run alone or in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <variant>

#include "support/Support.h"
#include "unit/Json.h"

namespace unit {
namespace {

// Writes a Map that is expected to be writable. An error is recorded as a non-fatal failure, so
// the caller still goes on to compare the returned text. The dereference of err is evaluated only
// when the expectation fails, which is just when err holds a message.
std::string Encode(const Map& m) {
  auto [text, err] = JsonEncode(m);
  EXPECT_FALSE(err) << *err;
  return text;
}

TEST(JsonWriter, StringEscapes) {
  struct Row {
    const char* name;
    // A std::string and not a char pointer, so that a row can hold a NUL byte; such a row has to
    // give its length, as "other control bytes" does with 3.
    std::string in;
    std::string out;
  } rows[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line feed, return, tab", "\n\r\t", R"("\n\r\t")"},
      {"other control bytes", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"html characters", "<a>&", R"("\u003ca\u003e\u0026")"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"invalid bytes, one each", "a\xFF\xC3z", R"("a\ufffd\ufffdz")"},
      {"surrogate encoded in UTF-8", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"overlong slash", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"Chinese and slash unchanged", "创建/路径", "\"创建/路径\""},
      {"four-byte character", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"DEL unchanged", "\x7f", "\"\x7f\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The writer takes a Map, so each string is tested as the value of one key and the expected
    // text is wrapped in the same way.
    EXPECT_EQ(Encode(Map{{"k", row.in}}), "{\"k\":" + row.out + "}");
  }
}

// The rows sit on both sides of each change of layout: 0.000001 is plain but 1e-7 has an exponent,
// and 1e20 is written out in full but 1e21 is not. Large plain numbers carry only the digits that
// identify the double, padded with zeros, so 2^64 becomes 18446744073709552000. Negative zero
// loses its sign.
TEST(JsonWriter, NumberLayout) {
  struct Row {
    double in;
    const char* out;
  } rows[] = {
      {15, "15"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0, "0"},
      {-0.0, "0"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.2345e22, "1.2345e+22"},
      {18446744073709551616.0, "18446744073709552000"},
      {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 is not a double
      {123456.789, "123456.789"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {-5e-324, "-5e-324"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out);
    EXPECT_EQ(Encode(Map{{"n", row.in}}), std::string("{\"n\":") + row.out + "}");
  }
}

// Keys come out in byte order whatever order they were given in: Z (5A) comes before a (61), and
// both before é, which starts with C3. The inner Map shows that the same holds at depth.
TEST(JsonWriter, NestingAndKeyOrder) {
  Map inner{{"b", true}, {"a", nullptr}};
  Map m{{"a", 1}, {"Z", List{Value(1), Value("x"), Value(inner), Value(List{})}}, {"é", Map{}}};
  EXPECT_EQ(Encode(m), R"({"Z":[1,"x",{"a":null,"b":true},[]],"a":1,"é":{}})");
}

// The two layers fail differently: JsonEncode returns an empty text beside its error, while
// BuildSuccess returns "{}" beside its error, so its value is still a JSON object.
TEST(JsonWriter, NonFiniteNumberFails) {
  auto [text, err] = JsonEncode(Map{{"n", std::numeric_limits<double>::infinity()}});
  EXPECT_TRUE(err);
  EXPECT_EQ(text, "");
  auto env = BuildSuccess("x", Map{{"n", std::nan("")}});
  EXPECT_TRUE(env.error);
  EXPECT_EQ(env.value, "{}");
}

// The envelope's own keys follow the writer's order too, hence code, data, info. Any change of a
// byte here changes what a receiver of the envelope reads.
TEST(Envelope, ExactBytes) {
  EXPECT_EQ(BuildError("abc", EmptyMap()).value, R"({"code":"error","data":{},"info":"abc"})");
  Map data{{"file", "D:\\out\\7.zip"}};
  auto env = BuildSuccess("nolq创建成功", data);
  EXPECT_FALSE(env.error);
  EXPECT_EQ(env.value,
            R"({"code":"success","data":{"file":"D:\\out\\7.zip"},"info":"nolq创建成功"})");
  Map verify{{"verify", "1"}, {"number", "2"}, {"find", Map{}}};
  EXPECT_EQ(BuildSuccess("i", verify).value,
            R"({"code":"success","data":{"find":{},"number":"2","verify":"1"},"info":"i"})");
  EXPECT_EQ(data.size(), 1u);  // the caller's Map is not changed
}

// Only an object or null may stand at the top, and null reads as an empty Map. A number too large
// for a double is refused instead of becoming infinity, whether it is written with an exponent or
// with 401 digits.
TEST(JsonReader, TopLevelShapes) {
  struct Row {
    const char* name;
    std::string in;
    bool ok;
  } rows[] = {
      {"null", "null", true},
      {"object with blanks", " \t\r\n{ }\n", true},
      {"empty text", "", false},
      {"array", "[1]", false},
      {"string", "\"a\"", false},
      {"number", "1", false},
      {"boolean", "true", false},
      {"trailing text", "{} x", false},
      {"two objects", "{}{}", false},
      {"truncated", "{\"a\":", false},
      {"number beyond double", "{\"a\":1e400}", false},
      {"huge integer digits", "{\"a\":1" + std::string(400, '0') + "}", false},
      {"comment", "{} // c", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto [map, err] = JsonDecode(row.in);
    EXPECT_EQ(!err, row.ok) << (err ? *err : "");
    // Holds for both kinds of row: the accepted texts contain no members, and a refused text must
    // not leave a partly filled Map behind.
    EXPECT_TRUE(map.empty());
    if (err) {
      EXPECT_FALSE(err->empty());
      // nlohmann/json starts its exception texts with this tag; a message passed on to the caller
      // must have it removed.
      EXPECT_EQ(err->find("[json.exception"), std::string::npos) << *err;
    }
  }
}

TEST(JsonReader, Values) {
  auto [map, err] = JsonDecode(
      R"({"a":1,"a":2.5,"n":12345678901234567890,"s":"x\u003c\ud83d\ude00","l":[null,false,{"k":-0.5}]})");
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(*map["a"].AsNumber(), 2.5);  // the later duplicate wins
  EXPECT_EQ(*map["n"].AsNumber(), 12345678901234567890.0);
  EXPECT_EQ(*map["s"].AsText(), "x<\xF0\x9F\x98\x80");
  const List* list = map["l"].AsList();
  // These assertions are fatal because the lines after them dereference the list and index up to
  // element 2.
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_TRUE((*list)[0].IsNull());
  EXPECT_EQ(*(*list)[2].AsMap()->at("k").AsNumber(), -0.5);
  EXPECT_EQ(Encode(map),
            R"({"a":2.5,"l":[null,false,{"k":-0.5}],"n":12345678901234567000,"s":"x\u003c😀"})");
}

TEST(JsonReader, InvalidUtf8BecomesReplacement) {
  // The literal is split before the b because a hex escape takes in every hex digit that follows,
  // so \xFFb would be read as one longer escape. C3 followed by FF is two separate errors and so
  // gives two replacements.
  auto [map, err] = JsonDecode(
      "{\"k\xFF\":\"a\xC3\xFF"
      "b\"}");
  ASSERT_FALSE(err) << *err;
  ASSERT_EQ(map.count("k\xEF\xBF\xBD"), 1u);
  EXPECT_EQ(*map.begin()->second.AsText(),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
}

// Unpaired surrogate escapes are JSON and read as U+FFFD each; only the four
// blanks may surround the value.
TEST(JsonReader, SurrogatesAndSurroundings) {
  // The UTF-8 form of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  // Built by count, since a literal converted to std::string ends at its first NUL.
  const std::string nul(1, '\0');
  struct Row {
    const char* name;
    std::string in;
    std::optional<std::string> out;  // JsonEncode of what was read; nullopt: refused
  } rows[] = {
      {"lone high", R"({"k":"\ud800"})", "{\"k\":\"" + fffd + "\"}"},
      {"lone low", R"({"k":"\uDC00"})", "{\"k\":\"" + fffd + "\"}"},
      {"high then letter", R"({"k":"\ud800x"})", "{\"k\":\"" + fffd + "x\"}"},
      {"high then other escape", R"({"k":"\ud800\u0041"})", "{\"k\":\"" + fffd + "A\"}"},
      {"reversed pair", R"({"k":"\udc00\ud800"})", "{\"k\":\"" + fffd + fffd + "\"}"},
      {"high before a pair", R"({"k":"\ud800\ud800\udc00"})",
       "{\"k\":\"" + fffd + "\xF0\x90\x80\x80\"}"},
      {"pair", R"({"k":"\uD83D\uDE00"})", "{\"k\":\"\xF0\x9F\x98\x80\"}"},
      {"last pair", R"({"k":"\udbff\udfff"})", "{\"k\":\"\xF4\x8F\xBF\xBF\"}"},
      {"high at the end", R"({"k":"a\ud800"})", "{\"k\":\"a" + fffd + "\"}"},
      {"lone in a key", R"({"\udfff":1})", "{\"" + fffd + "\":1}"},
      {"escaped backslash", R"({"k":"\\ud800"})", R"({"k":"\\ud800"})"},
      {"high then escaped backslash", R"({"k":"\ud800\\udc00"})",
       "{\"k\":\"" + fffd + "\\\\udc00\"}"},
      {"high then short escape", R"({"k":"\ud800\u12"})", std::nullopt},
      {"four blanks around", " \t\r\n{}\r\n\t ", "{}"},
      {"byte-order mark before", "\xEF\xBB\xBF{}", std::nullopt},
      {"byte-order mark before null", "\xEF\xBB\xBFnull", std::nullopt},
      {"blank, byte-order mark", " \xEF\xBB\xBF{}", std::nullopt},
      {"byte-order mark after", "{}\xEF\xBB\xBF", std::nullopt},
      {"NUL before", nul + "{}", std::nullopt},
      {"NUL after", "{}" + nul, std::nullopt},
      {"text after a NUL", "null" + nul + "x", std::nullopt},
      {"no-break space before", "\xC2\xA0{}", std::nullopt},
      {"no-break space after", "{}\xC2\xA0", std::nullopt},
      {"form feed before", "\f{}", std::nullopt},
      {"form feed after", "{}\f", std::nullopt},
      {"vertical tab before", "\v{}", std::nullopt},
      {"vertical tab after", "{}\v", std::nullopt},
      {"next line after", "{}\xC2\x85", std::nullopt},
      {"line separator before", "\xE2\x80\xA8{}", std::nullopt},
      {"ideographic space after", "{}\xE3\x80\x80", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto [map, err] = JsonDecode(row.in);
    // A refused row ends here, because row.out holds nothing to compare with and must not be
    // dereferenced.
    if (!row.out) {
      EXPECT_TRUE(err);
      EXPECT_TRUE(map.empty());
      continue;
    }
    ASSERT_FALSE(err) << *err;
    EXPECT_EQ(Encode(map), *row.out);
  }
}

// Texts for the comparison with Python's reader: JSON of every shape with
// surrogate escapes, invalid bytes and edge numbers, some with one byte
// changed, surrounded by characters of all kinds.
class TextMaker {
 public:
  // One text in ten is null, one in ten is any value at all, which the top-level rule mostly
  // refuses, and the other eight are objects nested up to three levels further down. One finished
  // text in five is then damaged, so the damage can also hit the surrounding characters.
  std::string Text() {
    std::string value;
    switch (Below(10)) {
      case 0:
        value = "null";
        break;
      case 1:
        value = AnyValue(2);
        break;
      default:
        value = Object(3);
    }
    std::string text = Around() + value + Around();
    if (Below(5) == 0) {
      Damage(text);
    }
    return text;
  }

 private:
  // Gives 0 to n - 1, so n must not be 0. The slight bias of the remainder does not matter for
  // choosing test material.
  size_t Below(size_t n) { return rng_() % n; }
  // N is deduced from the array, so a table can grow without a count to update, and a braced list
  // can be passed directly. Choices are C strings and therefore cannot contain a NUL byte; Around
  // makes that case itself.
  template <size_t N>
  std::string Pick(const char* const (&choices)[N]) {
    return choices[Below(N)];
  }

  // What stands before or after the value: in 13 cases of 16 only permitted blanks, otherwise a
  // NUL, a foreign piece, or a foreign piece between blanks. Both sides must usually be harmless,
  // or nearly all texts would be refused for their surroundings alone.
  std::string Around() {
    // Many of these count as white space elsewhere, for example in Python's str.strip, but are not
    // among JSON's four blanks. The others are byte-order marks, whole or partial, and stray text.
    static const char* const kForeign[] = {
        "\f",       "\v",           "\xEF\xBB\xBF", "\xC2\xA0",
        "\xC2\x85", "\xE2\x80\xA8", "\xE3\x80\x80", "\x1c",
        "\x1f",     "\xFF",         "\xEF\xBB",     "x",
        ",",        "//",           "{}",
    };
    static const char* const kBlanks[] = {"", "", " ", "\t", "\r", "\n", " \t\r\n"};
    switch (Below(16)) {
      case 0:
        return std::string(1, '\0');
      case 1:
        return Pick(kForeign);
      case 2:
        return Pick(kBlanks) + Pick(kForeign) + Pick(kBlanks);
      default:
        return Pick(kBlanks);
    }
  }

  std::string String() {
    // Good means that the reader accepts the piece, not that it is kept as it stands: invalid
    // bytes and lone surrogates are in this table because they are replaced and not refused.
    static const char* const kGood[] = {
        "a",
        "Z",
        "\xC3\xA9",
        "\xE5\x88\x9B",
        "\xF0\x9F\x98\x80",
        "<&>",
        "\x7f",
        "\xE2\x80\xA8",
        R"(\")",
        R"(\\)",
        R"(\/)",
        R"(\b\f\n\r\t)",
        R"(\u0041)",
        R"(\u00e9)",
        R"(\u2029)",
        R"(\u003C)",
        R"(\u0000)",
        R"(\ud83d\ude00)",
        R"(\uD800)",
        R"(\udfff)",
        R"(\udc00\ud800)",
        R"(\ud800\u0041)",
        R"(\ud800\ud800\udc00)",
        R"(\uDBFF\uDFFF)",
        R"(\\ud800)",
        R"(\ud800\\)",
        "\xFF",
        "\xC3",
        "\xE2\x80",
        "\xED\xA0\x80",
        "\xC0\xAF",
        "\xF4\x90\x80\x80",
    };
    // Raw control bytes, an escape with too few digits, and unknown escapes; each makes the whole
    // text an error.
    static const char* const kBad[] = {"\x01", "\t", R"(\u12)", R"(\x)", R"(\U0041)"};
    std::string s = "\"";
    for (size_t n = Below(4); n > 0; --n) {
      s += Below(16) ? Pick(kGood) : Pick(kBad);
    }
    return s + "\"";
  }

  std::string Number() {
    // Numbers too small for a double belong here: 1e-400 underflows to zero and is accepted,
    // whereas overflow is an error. The others sit at the edges of 64-bit integers, of exact
    // doubles and of the writer's layouts.
    static const char* const kGood[] = {
        "0",
        "-0",
        "-0.0",
        "7",
        "-15",
        "1.50",
        "0.1",
        "1e21",
        "1E+2",
        "1e-7",
        "0.0000001",
        "0.000001",
        "123456.789",
        "1e20",
        "12345678901234567890",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "9007199254740993",
        "1e308",
        "1.7976931348623157e308",
        "1e-400",
        "2.5e-320",
        "5e-324",
    };
    // The first entry is just above the largest double, 1.7976931348623157e308, and would round to
    // infinity. NaN and Infinity are not JSON, although Python's own json module takes them by
    // default.
    static const char* const kBad[] = {
        "1.7976931348623159e308",
        "1e400",
        "-1e400",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "NaN",
        "Infinity",
        "-Infinity",
        "1e",
        "0x10",
        "1e+",
        "-01.5",
    };
    switch (Below(16)) {
      case 0:
        // The largest double is about 1.8e308, so 300 to 308 zeros give a finite number and 309 to
        // 319 zeros must be refused.
        return "1" + std::string(300 + Below(20), '0');  // near the end of the range
      case 1:
        return Pick(kBad);
      default:
        return Pick(kGood);
    }
  }

  std::string AnyValue(int depth) {
    // At depth 0 only the first six cases can be drawn, and they are all scalars; this is what
    // ends the recursion between AnyValue and Object.
    switch (Below(depth > 0 ? 8 : 6)) {
      case 0:
        // One choice in seven is the broken word tru; the real literals are listed twice to keep
        // it rare.
        return Pick({"null", "true", "false", "null", "true", "false", "tru"});
      case 1:
      case 2:
        return Number();
      case 3:
      case 4:
      case 5:
        return String();
      case 6:
        return Object(depth - 1);
      default: {
        std::string s = "[";
        for (size_t n = Below(4); n > 0; --n) {
          // n counts down to 1, so the last item gets no comma; an unintended trailing comma would
          // make every non-empty array an error.
          s += AnyValue(depth - 1) + (n > 1 ? "," : "");
        }
        return s + "]";
      }
    }
  }

  std::string Object(int depth) {
    // Chosen to collide. "a" is listed twice, and the last four spellings, two lone surrogates, an
    // escaped U+FFFD and a bare FF byte, all read as the same key U+FFFD, so duplicates that show
    // only after decoding are common.
    static const char* const kKeys[] = {
        R"("a")",      R"("Z")",      R"("a")",      R"("")",    "\"\xC3\xA9\"",
        R"("\ud800")", R"("\udc00")", R"("\ufffd")", "\"\xFF\"",
    };
    std::string s = "{";
    for (size_t n = Below(5); n > 0; --n) {
      // Passes depth on unchanged, because AnyValue lowers it before it calls back. One key in
      // eight is a random string, which may itself be malformed.
      s += (Below(8) ? Pick(kKeys) : String()) + ":" + AnyValue(depth) + (n > 1 ? "," : "");
    }
    return s + "}";
  }

  // Inserts a byte in one case of four, cuts the text off in another, and overwrites a byte in the
  // other two. The position may equal the length: then the insertion or overwrite appends and the
  // cut changes nothing. A damaged text can still be valid, so the caller must not assume an
  // error.
  void Damage(std::string& text) {
    static const char kBytes[] = "\0 \"\\,:{}[]u0eE.-\xFF\x0c";
    size_t at = Below(text.size() + 1);
    // The size less one leaves out the literal's terminator; the NUL at its start is a wanted
    // choice and stays in the range.
    char byte = kBytes[Below(sizeof kBytes - 1)];
    switch (Below(4)) {
      case 0:
        text.insert(at, 1, byte);
        break;
      case 1:
        text.resize(at);
        break;
      default:
        if (at < text.size()) {
          text[at] = byte;
        } else {
          text += byte;
        }
    }
  }

  // The constant seed lets a mismatch be reproduced by running the test again. Every draw moves
  // the generator on, so adding a table entry or another draw changes the texts that follow.
  std::mt19937 rng_{20240607};
};

TEST(JsonReader, AgreesWithPython) {
  constexpr int kTexts = 4000;
  TextMaker maker;
  std::vector<std::string> texts;
  for (int i = 0; i < kTexts; ++i) {
    texts.push_back(maker.Text());
  }
  support::TempDir dir;
  std::string cases = dir.Folder() + "texts";
  {
    // The block around the stream closes it, and so writes out its buffer, before Python opens the
    // file.
    std::ofstream f(cases, std::ios::binary);
    for (const std::string& t : texts) {
      // Each text follows its own byte count, because texts may contain line feeds and NULs and no
      // separator could mark their ends.
      f << t.size() << '\n' << t;
    }
  }
  auto python = support::RunProgram(
      "/usr/bin/python3", {std::string(NOLQ_SOURCE_DIR) + "/tests/support/jsonread.py", cases});
  ASSERT_EQ(python.status, 0) << python.err;
  // One line per text is enough, since the encoded form escapes line feeds and so cannot break a
  // line.
  std::vector<std::string> verdicts = support::Lines(python.out);
  // Verdicts are matched to texts by index alone, so a wrong count must stop the test here.
  ASSERT_EQ(verdicts.size(), texts.size()) << python.err;

  int accepted = 0, mismatches = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto [map, err] = JsonDecode(texts[i]);
    // Only the fact of an error is compared, not its wording; for accepted texts the whole
    // re-encoded value has to match.
    std::string ours = err ? "error" : "ok " + Encode(map);
    accepted += !err;
    // All mismatches are counted but only the first ten are reported, so one wrong rule does not
    // flood the log. The counter moves only when the verdicts differ.
    if (ours != verdicts[i] && ++mismatches <= 10) {
      // The text is shown through the writer so that control and invalid bytes are readable in the
      // report.
      ADD_FAILURE() << "text " << Encode(Map{{"t", texts[i]}}) << "\n ours:   " << ours
                    << (err ? " (" + *err + ")" : "") << "\n python: " << verdicts[i];
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Both verdicts must be well represented, or the comparison proves little.
  EXPECT_GT(accepted, kTexts / 5);
  // With 4,000 texts the accepted ones must number more than 800 and fewer than 3,200.
  EXPECT_LT(accepted, kTexts * 4 / 5);
}

TEST(JsonReader, DeepNestingIsAnErrorNotACrash) {
  // The text is well formed, so its depth of 100,000 arrays is the only reason to refuse it. A
  // reader that recursed without a limit could exhaust the stack here.
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto [map, err] = JsonDecode(deep);
  EXPECT_TRUE(err);
  EXPECT_TRUE(map.empty());
}

// Integer text within 64 bits keeps its exact value beside the double; any
// other number has the double alone. The writer writes the double.
TEST(JsonReader, ExactIntegers) {
  // 9007199254740993 is 2^53 + 1: the double rounds to ...992 while the exact integer keeps
  // ...993. The spelling decides as well as the size: 7 would have an exact integer, but 7.0 and
  // 7e0 have none.
  struct Row {
    const char* text;
    std::optional<std::int64_t> exact;
    double value;
  } rows[] = {
      {"9007199254740993", 9007199254740993, 9007199254740992.0},
      {"-9007199254740993", -9007199254740993, -9007199254740992.0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775808.0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"18446744073709551616", std::nullopt, 18446744073709551616.0},
      {"-0", 0, 0.0},
      {"7.0", std::nullopt, 7.0},
      {"7e0", std::nullopt, 7.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto [map, err] = JsonDecode(std::string(R"({"n":)") + row.text + "}");
    ASSERT_FALSE(err) << *err;
    // Compares with ==, for which both zeros are equal, so the row -0 does not settle which sign
    // the double has.
    EXPECT_EQ(*map["n"].AsNumber(), row.value);
    EXPECT_EQ(map["n"].AsExactInteger(), row.exact);
  }
  auto [map, err] = JsonDecode(R"({"n":9007199254740993})");
  EXPECT_EQ(Encode(map), R"({"n":9007199254740992})");
  // Every value, an exact integer too, is one word.
  static_assert(sizeof(Value) == sizeof(double));
}

// Each value is one word; these are the edges between what the word holds
// itself and what it points to.
TEST(JsonValue, WordBoundaries) {
  // 2^47, or 140737488355328. The rows put integers from -2^47 to 2^47 - 1, a signed 48-bit range,
  // inside the word and the next ones on either side in a box.
  constexpr std::int64_t k47 = std::int64_t{1} << 47;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const double inf = std::numeric_limits<double>::infinity();
  // An accessor that does not suit the kind of value yields nullopt, written {} in the rows. An
  // empty text is different: it is "" and present. The limit of six for text counts bytes, so
  // three two-byte letters just reach it.
  struct Row {
    const char* name;
    Value in;
    std::optional<double> number;
    std::optional<std::int64_t> exact;
    std::optional<std::string> text;
    std::string written;  // empty: the writer refuses it
  } rows[] = {
      {"zero", Value(Number{0, 0}), 0, 0, {}, "0"},
      {"inline top",
       Value(Number{double(k47 - 1), k47 - 1}),
       double(k47 - 1),
       k47 - 1,
       {},
       "140737488355327"},
      {"boxed above", Value(Number{double(k47), k47}), double(k47), k47, {}, "140737488355328"},
      {"inline bottom",
       Value(Number{double(-k47), -k47}),
       double(-k47),
       -k47,
       {},
       "-140737488355328"},
      {"boxed below",
       Value(Number{double(-k47 - 1), -k47 - 1}),
       double(-k47 - 1),
       -k47 - 1,
       {},
       "-140737488355329"},
      {"int64 max",
       Value(Number{9223372036854775808.0, kMax}),
       9223372036854775808.0,
       kMax,
       {},
       "9223372036854776000"},
      {"int64 min",
       Value(Number{-9223372036854775808.0, kMin}),
       -9223372036854775808.0,
       kMin,
       {},
       "-9223372036854776000"},
      {"2^53 + 1",
       Value(Number{9007199254740992.0, 9007199254740993}),
       9007199254740992.0,
       9007199254740993,
       {},
       "9007199254740992"},
      {"double", Value(2.5), 2.5, {}, {}, "2.5"},
      {"negative zero", Value(-0.0), -0.0, {}, {}, "0"},
      {"largest double",
       Value(1.7976931348623157e308),
       1.7976931348623157e308,
       {},
       {},
       "1.7976931348623157e+308"},
      {"negative infinity", Value(-inf), -inf, {}, {}, ""},
      {"empty text", Value(""), {}, {}, "", R"("")"},
      {"6 bytes, in the word", Value("abcdef"), {}, {}, "abcdef", R"("abcdef")"},
      {"7 bytes, in a block", Value("abcdefg"), {}, {}, "abcdefg", R"("abcdefg")"},
      {"NUL bytes",
       Value(std::string(3, '\0')),
       {},
       {},
       std::string(3, '\0'),
       R"("\u0000\u0000\u0000")"},
      {"two-byte letters",
       Value("\xC3\xA9\xC3\xA9\xC3\xA9"),
       {},
       {},
       "\xC3\xA9\xC3\xA9\xC3\xA9",
       "\"\xC3\xA9\xC3\xA9\xC3\xA9\""},
      {"null", Value(nullptr), {}, {}, {}, "null"},
      {"false", Value(false), {}, {}, {}, "false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Moves from a copy, because row.in is still needed for the comparison.
    Value moved_from = row.in;
    // The value, a copy of it and a moved one must all read alike. The list is built before the
    // first pass, so moved_from is already emptied by then; the check after the loop relies on
    // that.
    for (const Value& v : {row.in, Value(row.in), Value(std::move(moved_from))}) {
      EXPECT_EQ(v.AsNumber(), row.number);
      EXPECT_EQ(v.AsExactInteger(), row.exact);
      EXPECT_EQ(v.AsText(), row.text);
      // Calls JsonEncode directly, since Encode would record a failure for the infinity row, where
      // a refusal with empty text is expected.
      auto [text, err] = JsonEncode(Map{{"v", v}});
      EXPECT_EQ(text, row.written.empty() ? "" : "{\"v\":" + row.written + "}");
    }
    EXPECT_TRUE(moved_from.IsNull());
  }
  // No NaN, of either sign, is taken for a value of another kind.
  for (double nan : {std::nan(""), -std::nan("")}) {
    Value v(nan);
    ASSERT_TRUE(v.AsNumber());
    EXPECT_TRUE(std::isnan(*v.AsNumber()));
    EXPECT_FALSE(v.AsText() || v.AsList() || v.AsMap() || v.IsNull());
  }
}

// Maps and lists own what they hold: a copy is deep, a moved-from one empty.
TEST(JsonValue, ContainersOwnTheirValues) {
  Map m;
  // Keys arrive unsorted and b arrives twice; the second assignment replaces the first value and
  // adds no second member.
  for (const char* key : {"m", "b", "z", "a", "b"}) {
    m[key] = Value(std::string(10, key[0]));
  }
  EXPECT_EQ(Encode(m), R"({"a":"aaaaaaaaaa","b":"bbbbbbbbbb","m":"mmmmmmmmmm","z":"zzzzzzzzzz"})");
  Map copy = m;
  copy["a"] = List{Value("x"), Value(m), Value(List{Value(1)})};
  // Within an initializer list the first of two equal keys stays, so k is "later". This is the
  // opposite of the reader, where the last duplicate wins.
  copy.at("b") = Value(Map{{"k", "later"}, {"k", "ignored"}, {"A", 1}});
  EXPECT_EQ(Encode(m), R"({"a":"aaaaaaaaaa","b":"bbbbbbbbbb","m":"mmmmmmmmmm","z":"zzzzzzzzzz"})");
  EXPECT_EQ(Encode(copy),
            R"({"a":["x",{"a":"aaaaaaaaaa","b":"bbbbbbbbbb","m":"mmmmmmmmmm","z":"zzzzzzzzzz"},)"
            R"([1]],"b":{"A":1,"k":"later"},"m":"mmmmmmmmmm","z":"zzzzzzzzzz"})");
  EXPECT_EQ(copy.count("b"), 1u);
  EXPECT_EQ(copy.count("c"), 0u);
  EXPECT_EQ(copy.find("c"), copy.end());
  EXPECT_THROW(copy.at("c"), std::out_of_range);
  // The source must be empty after a move. The checks rely on that as a promise of Map, as the
  // language alone would leave the state of a moved-from object open.
  Map taken = std::move(copy);
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(taken.size(), 4u);
  // Copied before the move below, so that afterwards it shows the copy did not share its elements.
  List list = *taken["a"].AsList();
  // Moving the List out leaves an empty list in its place, so AsList still finds one; moving a
  // whole Value would leave null.
  List moved = std::move(*taken["a"].AsList());
  EXPECT_TRUE(taken["a"].AsList()->empty());
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(*list[0].AsText(), "x");
}

// The reader's counting pass only sizes containers: brackets, commas and
// quotes inside strings, and malformed texts, must not mislead the reading.
TEST(JsonReader, ContainerSizesComeFromTheText) {
  // In the first row the array under a has three strings, though their contents are full of commas
  // and brackets that a count ignoring quotes would take for structure. The run of 1,000 commas
  // looks like 1,001 items but contains none, and must end as an error.
  struct Row {
    const char* name;
    std::string in;
    std::optional<std::string> out;  // nullopt: refused
  } rows[] = {
      {"strings with brackets and commas", R"({"a":["],[{,", "}\"]", "\\"],"b":{"[":",","}":[]}})",
       R"({"a":["],[{,","}\"]","\\"],"b":{"[":",","}":[]}})"},
      {"empty containers", R"({"a":[[],{},[[]]],"b":{}})", R"({"a":[[],{},[[]]],"b":{}})"},
      {"duplicates out of order", R"({"b":1,"a":2,"b":3,"c":[4,5],"a":{"y":1,"x":2,"y":3}})",
       R"({"a":{"x":2,"y":3},"b":3,"c":[4,5]})"},
      {"a trailing comma", R"({"a":[1,2,]})", std::nullopt},
      {"a run of commas", "{\"a\":[" + std::string(1000, ',') + "]}", std::nullopt},
      {"letters run together", R"({"a":[truefalse,nul]})", std::nullopt},
      {"an unclosed array", R"({"a":[1,2)", std::nullopt},
      {"a stray closing bracket", R"({"a":1]})", std::nullopt},
      {"an unclosed string", R"({"a":["x)", std::nullopt},
      {"blanks and colons", " { \"a\" : [ 1 , 2 ] , \"b\" : { \"c\" : null } } ",
       R"({"a":[1,2],"b":{"c":null}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto [map, err] = JsonDecode(row.in);
    if (!row.out) {
      EXPECT_TRUE(err);
      EXPECT_TRUE(map.empty());
      continue;
    }
    ASSERT_FALSE(err) << *err;
    EXPECT_EQ(Encode(map), *row.out);
  }
}

// The reader gives each container the room its counting pass found: the
// count in the container's word up to 7, in its room beyond that, and in the
// counting pass's overflow list from 255; containers in the root and deeper.
TEST(JsonReader, ContainerRoomAtEveryCount) {
  auto list = [](size_t n, std::string_view item) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) {
      out += (i ? "," : "") + std::string(item);
    }
    return out + "]";
  };
  // Makes n members with the values 0 to n - 1 whose keys repeat after every `distinct` members.
  // Numbering from 1000 gives all keys the same length, so byte order is also numeric order.
  auto object = [](size_t n, size_t distinct) {
    std::string out = "{";
    for (size_t i = 0; i < n; ++i) {
      out += (i ? ",\"k" : "\"k") + std::to_string(1000 + i % distinct) + "\":" + std::to_string(i);
    }
    return out + "}";
  };
  // The same object with each key once, its last value, in key order.
  auto deduplicated = [](size_t n, size_t distinct) {
    std::string out = "{";
    for (size_t k = 0; k < std::min(n, distinct); ++k) {
      // The largest index below n that leaves remainder k, since the last duplicate wins. With n =
      // 8 and distinct = 3, key 0 gets 6, key 1 gets 1 + 6 / 3 * 3 = 7, and key 2 gets 2 + 5 / 3 *
      // 3 = 5. The loop keeps k below n, so the unsigned subtraction cannot wrap.
      size_t last = k + (n - 1 - k) / distinct * distinct;
      out += (k ? ",\"k" : "\"k") + std::to_string(1000 + k) + "\":" + std::to_string(last);
    }
    return out + "}";
  };
  // Counts on both sides of 7 and of 255, where the place of the count changes.
  for (size_t n : {0, 1, 2, 6, 7, 8, 9, 254, 255, 256, 300}) {
    SCOPED_TRACE(n);
    // The last case puts a list of 300 items first, so the containers after it are read when the
    // overflow list is already in use.
    std::vector<std::pair<std::string, std::string>> cases = {
        {list(n, "0"), list(n, "0")},
        {list(n, "[0]"), list(n, "[0]")},
        {list(n, list(n, "true")), list(n, list(n, "true"))},
        {object(n, n + 1), object(n, n + 1)},
        {object(n, 3), deduplicated(n, 3)},
        {"[" + list(300, "1") + "," + list(n, list(2, "{}")) + "," + object(n, 5) + "]",
         "[" + list(300, "1") + "," + list(n, list(2, "{}")) + "," + deduplicated(n, 5) + "]"},
    };
    for (const auto& [in, out] : cases) {
      // Each step wraps the case in an object and an array, which moves it two levels further
      // down.
      for (int depth : {0, 1, 3}) {
        std::string open, close;
        for (int d = 0; d < depth; ++d) {
          open += "{\"d\":[";
          close += "]}";
        }
        auto [map, err] = JsonDecode("{\"v\":" + open + in + close + "}");
        ASSERT_FALSE(err) << *err;
        // Fatal, and showing only the first 60 bytes of the input, because some texts here hold
        // 90,000 items.
        ASSERT_EQ(Encode(map), "{\"v\":" + open + out + close + "}") << in.substr(0, 60);
      }
    }
    // The object is the document's root here and not a member of it, which the cases above never
    // try.
    auto [root, err] = JsonDecode(object(n, 3));
    ASSERT_FALSE(err) << *err;
    EXPECT_EQ(Encode(root), deduplicated(n, 3));
  }
}

// What a document's values become when taken out of it, grown or replaced: each
// row works on a fresh document and ends it before the result is read (the
// sanitizer build sees any value that still points into it).
TEST(JsonValue, ValuesTakenFromADocumentOutliveIt) {
  const std::string kDocument =
      R"({"code":1,"data":{"l":[1,[2,[3]],"a text over six bytes"],)"
      R"("m":{"b":[true],"a":null},"n":[{"x":[]}],"w":[0,1,2,3,4,5,6,7,8,9]}})";
  // The data member as the writer gives it: the same values, but with a before b inside m.
  const std::string kData =
      R"({"l":[1,[2,[3]],"a text over six bytes"],"m":{"a":null,"b":[true]},"n":[{"x":[]}],)"
      R"("w":[0,1,2,3,4,5,6,7,8,9]})";
  auto with_data = [&](std::string data) { return R"({"code":1,"data":)" + data + "}"; };
  struct Row {
    const char* name;
    // Gets the document to take from or change, and returns a Map that has to stand on its own
    // once the document is gone.
    std::function<Map(Map&)> take;
    std::string read;
  } rows[] = {
      {"a copy of a Map inside", [](Map& doc) { return Map(*doc["data"].AsMap()); }, kData},
      {"a Map inside moved out, leaving it empty",
       [](Map& doc) {
         Map m = std::move(*doc["data"].AsMap());
         EXPECT_TRUE(doc["data"].AsMap()->empty());
         return m;
       },
       kData},
      {"a list inside moved into a Value",
       [](Map& doc) {
         // Unlike the row above, this moves a whole Value, so the member stays in place and reads
         // as null.
         Value v = std::move(doc["data"].AsMap()->at("l"));
         EXPECT_TRUE(doc["data"].AsMap()->at("l").IsNull());
         return Map{{"v", v}};
       },
       R"({"v":[1,[2,[3]],"a text over six bytes"]})"},
      {"TakeMap, the document left empty",
       [](Map& doc) {
         Map m = doc.TakeMap("data");
         EXPECT_TRUE(doc.empty());
         return m;
       },
       kData},
      {"TakeMap, then a key added and a list grown",
       [](Map& doc) {
         Map m = doc.TakeMap("data");
         m["verify"] = "a check code";
         m["n"].AsList()->push_back(Value(List{Value(7)}));
         return m;
       },
       R"({"l":[1,[2,[3]],"a text over six bytes"],"m":{"a":null,"b":[true]},)"
       R"("n":[{"x":[]},[7]],"verify":"a check code","w":[0,1,2,3,4,5,6,7,8,9]})"},
      {"TakeMap of a member that is not a Map",
       [](Map& doc) {
         // The document is emptied even though there was no Map to take, so a caller cannot go
         // back to it for another member.
         Map m = doc.TakeMap("code");
         EXPECT_TRUE(doc.empty());
         return m;
       },
       "{}"},
      {"TakeMap of a document's Map inside",
       [](Map& doc) { return doc["data"].AsMap()->TakeMap("m"); }, R"({"a":null,"b":[true]})"},
      {"a list inside grown, then the document moved",
       [](Map& doc) {
         doc["data"].AsMap()->at("w").AsList()->push_back(Value(10));
         Map moved = std::move(doc);
         return moved;
       },
       with_data(R"({"l":[1,[2,[3]],"a text over six bytes"],"m":{"a":null,"b":[true]},)"
                 R"("n":[{"x":[]}],"w":[0,1,2,3,4,5,6,7,8,9,10]})")},
      {"a new key in a Map inside, then the document copied",
       [](Map& doc) {
         (*doc["data"].AsMap()->at("m").AsMap())["c"] = List{Value(1)};
         return Map(doc);
       },
       with_data(R"({"l":[1,[2,[3]],"a text over six bytes"],"m":{"a":null,"b":[true],"c":[1]},)"
                 R"("n":[{"x":[]}],"w":[0,1,2,3,4,5,6,7,8,9]})")},
      {"members replaced in place, by values made in code and from inside",
       [](Map& doc) {
         Map& data = *doc["data"].AsMap();
         data.at("m") = Value(Map{{"k", "a text over six bytes"}});
         // Replaces one member by another from the same document. The key l stays, holding null,
         // as the expected text shows.
         data.at("w") = std::move(data.at("l"));
         *data.at("n").AsList() = List{Value("x")};
         // doc is a reference, so without std::move this would copy the document and the row would
         // not test a move.
         return std::move(doc);
       },
       with_data(R"({"l":null,"m":{"k":"a text over six bytes"},"n":["x"],)"
                 R"("w":[1,[2,[3]],"a text over six bytes"]})")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Map taken;
    {
      auto [doc, err] = JsonDecode(kDocument);
      ASSERT_FALSE(err) << *err;
      // The result is assigned inside the block; the document is destroyed at its end, before
      // Encode reads what was taken.
      taken = row.take(doc);
    }
    EXPECT_EQ(Encode(taken), row.read);
  }
}

// The reader's limit is 1,000 levels, the root counted.
TEST(JsonReader, NestingAtTheLimit) {
  for (int depth : {1000, 1001}) {
    SCOPED_TRACE(depth);
    // The root object is one level and the arrays make up depth - 1, so 1000 means 999 brackets;
    // the 0 in the middle adds no level.
    std::string text =
        "{\"a\":" + std::string(depth - 1, '[') + "0" + std::string(depth - 1, ']') + "}";
    auto [map, err] = JsonDecode(text);
    EXPECT_EQ(!err, depth == 1000);
    if (!err) {
      EXPECT_EQ(Encode(map), text);
    }
  }
}

// Many values in one container, as a large reply holds them.
TEST(JsonReader, LargeContainers) {
  std::string list = "[";
  std::string members = "{";
  // 7919 has no common factor with 100,000, so any 100,000 consecutive indexes produce each key
  // once, and i and i + 100,000 share a key. The product is computed in int and peaks at
  // 1,583,792,081; a count above about 271,000 would overflow it.
  constexpr int kCount = 200000;
  for (int i = 0; i < kCount; ++i) {
    list += std::to_string(i % 10) + (i + 1 < kCount ? "," : "]");
    // Out of order, each key twice: the later value stays.
    std::string key = "\"k" + std::to_string((i * 7919) % (kCount / 2)) + "\":";
    members += key + std::to_string(i) + (i + 1 < kCount ? "," : "}");
  }
  auto [map, err] = JsonDecode("{\"l\":" + list + ",\"m\":" + members + "}");
  ASSERT_FALSE(err) << *err;
  const List* l = map["l"].AsList();
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), size_t{kCount});
  EXPECT_EQ((*l)[kCount - 1].AsExactInteger(), (kCount - 1) % 10);
  const Map* m = map["m"].AsMap();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), size_t{kCount / 2});
  // The upper half of the indexes wrote each key for the second time, so these are the values that
  // must remain.
  for (int i = kCount / 2; i < kCount; ++i) {
    std::string key = "k" + std::to_string((i * 7919) % (kCount / 2));
    ASSERT_EQ(m->at(key).AsExactInteger(), i) << key;
  }
  EXPECT_TRUE(std::is_sorted(m->begin(), m->end(), [](const Member& a, const Member& b) {
    return a.first.view() < b.first.view();
  }));
}

// Needed for characters of several bytes, as the std::string constructor can only repeat a single
// one.
std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) {
    out.append(text);
  }
  return out;
}

// An error that quotes what the reader last read quotes at most 100 bytes of
// it, cut where a UTF-8 sequence begins; both of the reader's quoting forms.
TEST(JsonReader, ErrorQuotesAreCut) {
  // The quote mark that opens the string counts towards the 100 bytes. In "UTF-8 boundary" it is
  // followed by two-byte letters, so 49 of them reach byte 99 and the hundredth byte would split
  // the next letter; the quote therefore stops at 99 of 1 + 150 * 2 = 301.
  struct Row {
    const char* name;
    std::string text;
    std::string error;
  } rows[] = {
      {"string", "[\"" + std::string(500, 'a'),
       "parse error at line 1, column 503: syntax error while parsing value - invalid string: "
       "missing closing quote; last read: '\"" +
           std::string(99, 'a') + "' (cut: the first 100 of 501 bytes)"},
      {"UTF-8 boundary", "[\"" + Repeat("\xC3\xA9", 150),
       "parse error at line 1, column 303: syntax error while parsing value - invalid string: "
       "missing closing quote; last read: '\"" +
           Repeat("\xC3\xA9", 49) + "' (cut: the first 99 of 301 bytes)"},
      {"number overflow", "[1" + std::string(400, '0') + "]",
       "number overflow parsing '1" + std::string(99, '0') + "' (cut: the first 100 of 401 bytes)"},
      {"short", "[\"abc",
       "parse error at line 1, column 6: syntax error while parsing value - "
       "invalid string: missing closing quote; last read: '\"abc'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto [map, err] = JsonDecode(row.text);
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, row.error);
    // The cut has to bound the whole message, not just the quoted part, and must leave it valid
    // UTF-8.
    EXPECT_LT(err->size(), 300u) << *err;
    EXPECT_TRUE(IsValidUtf8(*err)) << *err;
  }
}

// Fractions are dropped towards zero, so -2.7 gives -2. The range is lopsided: -2^63 fits in an
// int64 but 2^63 does not. The largest int64 itself rounds to 2^63 as a double, so a check against
// it with <= would let that value through, and converting it is undefined behaviour in C++.
TEST(Truncate, RangeChecked) {
  struct Row {
    double in;
    std::optional<std::int64_t> out;
  } rows[] = {
      {2.9, 2},
      {-0.5, 0},
      {-2.7, -2},
      {9.2e18, 9200000000000000000},
      {9.3e18, std::nullopt},
      {9223372036854775808.0, std::nullopt},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {-9.3e18, std::nullopt},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(TruncateToInt64(row.in), row.out);
  }
}

}  // namespace
}  // namespace unit
