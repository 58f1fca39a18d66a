#include "unit/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace unit {
namespace {

std::string Encode(const Map& m) {
  auto [text, err] = JsonEncode(m);
  EXPECT_FALSE(err) << *err;
  return text;
}

TEST(JsonWriter, StringEscapes) {
  struct Row {
    const char* name;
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
    EXPECT_EQ(Encode(Map{{"k", row.in}}), "{\"k\":" + row.out + "}");
  }
}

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

TEST(JsonWriter, NestingAndKeyOrder) {
  Map inner{{"b", true}, {"a", nullptr}};
  Map m{{"a", 1}, {"Z", List{Value(1), Value("x"), Value(inner), Value(List{})}}, {"é", Map{}}};
  EXPECT_EQ(Encode(m), R"({"Z":[1,"x",{"a":null,"b":true},[]],"a":1,"é":{}})");
}

TEST(JsonWriter, NonFiniteNumberFails) {
  auto [text, err] = JsonEncode(Map{{"n", std::numeric_limits<double>::infinity()}});
  EXPECT_TRUE(err);
  EXPECT_EQ(text, "");
  auto env = BuildSuccess("x", Map{{"n", std::nan("")}});
  EXPECT_TRUE(env.error);
  EXPECT_EQ(env.value, "{}");
}

TEST(Envelope, ExactBytes) {
  EXPECT_EQ(BuildError("abc", EmptyMap()).value, R"({"code":"error","data":{},"info":"abc"})");
  Map data{{"file", "D:\\out\\7.zip"}};
  auto env = BuildSuccess("nolq创建成功", data);
  EXPECT_FALSE(env.error);
  EXPECT_EQ(env.value, R"({"code":"success","data":{"file":"D:\\out\\7.zip"},"info":"nolq创建成功"})");
  Map verify{{"verify", "1"}, {"number", "2"}, {"find", Map{}}};
  EXPECT_EQ(BuildSuccess("i", verify).value,
            R"({"code":"success","data":{"find":{},"number":"2","verify":"1"},"info":"i"})");
  EXPECT_EQ(data.size(), 1u);  // the caller's Map is not changed
}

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
    EXPECT_TRUE(map.empty());
    if (err) {
      EXPECT_FALSE(err->empty());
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
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_TRUE((*list)[0].IsNull());
  EXPECT_EQ(*(*list)[2].AsMap()->at("k").AsNumber(), -0.5);
  EXPECT_EQ(Encode(map), R"({"a":2.5,"l":[null,false,{"k":-0.5}],"n":12345678901234567000,"s":"x\u003c😀"})");
}

TEST(JsonReader, InvalidUtf8BecomesReplacement) {
  auto [map, err] = JsonDecode("{\"k\xFF\":\"a\xC3\xFF" "b\"}");
  ASSERT_FALSE(err) << *err;
  ASSERT_EQ(map.count("k\xEF\xBF\xBD"), 1u);
  EXPECT_EQ(*map.begin()->second.AsText(), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

TEST(JsonReader, DeepNestingIsAnErrorNotACrash) {
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto [map, err] = JsonDecode(deep);
  EXPECT_TRUE(err);
  EXPECT_TRUE(map.empty());
}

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
