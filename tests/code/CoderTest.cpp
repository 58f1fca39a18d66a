#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "code/CheckCode.h"
#include "code/Coder.h"
#include "code/DecimalLanes.h"
#include "code/Digits.h"
#include "support/LiteralCodes.h"

namespace code {
namespace {

// Gives the listed draws in order.
class Replay : public DrawSource {
 public:
  explicit Replay(std::vector<std::uint64_t> draws) : draws_(std::move(draws)) {}
  std::uint64_t Draw(std::uint64_t n) override {
    EXPECT_LT(next_, draws_.size()) << "more draws than scripted";
    std::uint64_t v = next_ < draws_.size() ? draws_[next_++] : 0;
    EXPECT_LT(v, n);
    bounds.push_back(n);
    return v;
  }
  std::vector<std::uint64_t> bounds;
  size_t used() const { return next_; }

 private:
  std::vector<std::uint64_t> draws_;
  size_t next_ = 0;
};

TEST(DigitString, Reading) {
  struct Row {
    const char* text;
    int radix;
    std::uint64_t value;
  } rows[] = {
      {"", 10, 0},
      {"0042", 10, 42},
      {"ff", 16, 255},
      {"FF", 16, 255},
      {"zZ", 36, 35 * 36 + 35},
      {"12a", 10, 0},  // a non-digit before any overflow reads 0
      {"a12", 10, 0},
      {" 12", 10, 0},  // no whitespace, no sign
      {"+12", 10, 0},
      {"8", 8, 0},
      {"18446744073709551615", 10, 18446744073709551615ULL},
      {"18446744073709551616", 10, 18446744073709551615ULL},
      {"99999999999999999999x", 10, 18446744073709551615ULL},  // overflow before the non-digit
      {"1844674407370955161x", 10, 0},
      {"123456789012345678901", 10, 18446744073709551615ULL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ReadDigits(row.text, row.radix), row.value);
  }
}

TEST(DigitString, WritingRoundTrips) {
  EXPECT_EQ(WriteDigits(0, 10), "0");
  EXPECT_EQ(WriteDigits(255, 16), "ff");
  EXPECT_EQ(WriteDigits(18446744073709551615ULL, 36), "3w5e11264sgsf");
  EXPECT_EQ(WriteDigits(18446744073709551615ULL, 2), std::string(64, '1'));
  for (int radix : {2, 7, 8, 10, 16, 36}) {
    for (std::uint64_t v : {0ULL, 1ULL, 35ULL, 36ULL, 1ULL << 32, (1ULL << 63) - 1, ~0ULL}) {
      EXPECT_EQ(ReadDigits(WriteDigits(v, radix), radix), v) << radix << " " << v;
    }
  }
}

TEST(CheckCode, WidthPaddingAndCutting) {
  EXPECT_EQ(VerCode("", 4, kUrlFull), "0000");
  EXPECT_EQ(VerCode("a1b", 6, kUrlFull), "000000");
  EXPECT_EQ(VerCode("0000", 4, kPrintFull), "0000");
  EXPECT_EQ(VerCode("123", 0, kUrlFull), "");
  EXPECT_EQ(VerCode("123456", 25, kUrlFull).size(), 25u);
  EXPECT_EQ(VerCode("123456", 25, kUrlFull).substr(0, 25 - 7), std::string(18, '0'));
  // "1" reads 1 both ways; 1 in any radix reads back 1: the sum is 2.
  EXPECT_EQ(VerCode("1", 4, kUrlFull), "0002");
  EXPECT_EQ(VerCode("1", 1, kUrlFull), "2");
  for (std::string code : {"7", "123456", "100000000000", "999999999999999"}) {
    for (int w : {0, 4, 6, 25}) {
      std::string c = VerCode(code, w, kUrlFull);
      EXPECT_EQ(c.size(), static_cast<size_t>(w));
      EXPECT_EQ(c.find_first_not_of("0123456789"), std::string::npos);
    }
  }
  EXPECT_EQ(MinUrlVerify("123456"), VerCode("123456", 4, kUrlFull));
  EXPECT_NE(VerCode("0123", 4, kUrlFull),
            VerCode("123", 4, kUrlFull));  // leading zeros count backwards
}

TEST(CheckCode, SaturatedCodesShareOneCheckCode) {
  std::set<std::string> seen;
  for (const char* code :
       {"123456789012345678901", "987654321098765432109", "111111111111111111111"}) {
    seen.insert(VerCode(code, 4, kUrlFull));
  }
  EXPECT_EQ(seen.size(), 1u);
}

TEST(CheckCode, ReverseIsByteReversal) {
  EXPECT_EQ(reverse(""), "");
  EXPECT_EQ(reverse("x"), "x");
  EXPECT_EQ(reverse("ab1\xE4"),
            "\xE4"
            "1ba");
}

TEST(CheckCode, FullOutOfRangeStops) {
  EXPECT_EXIT(VerCode("1", 4, 37), testing::ExitedWithCode(1), "full 不能大于 36");
  EXPECT_EXIT(VerCode("1", 4, 3), testing::ExitedWithCode(1), "full 不能小于 4");
  for (int full = 4; full <= 36; ++full) {
    EXPECT_EQ(VerCode("123", 4, full).size(), 4u);
  }
}

// The radix choice is fixed forever; this measures that it spreads.
TEST(CheckCode, SpreadOverConsecutiveCodes) {
  struct Row {
    std::uint64_t start;
    int width;
    int full;
    size_t min_distinct;
  } rows[] = {
      {100000, 4, kUrlFull, 3500},   {100000000000, 4, kUrlFull, 3500},
      {123456, 4, kUrlFull, 3500},   {123456789012, 4, kUrlFull, 3500},
      {100000, 6, kPrintFull, 3500}, {100000000000, 6, kPrintFull, 3500},
      {123456, 6, kPrintFull, 3500}, {123456789012, 6, kPrintFull, 3500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.start) + " width " + std::to_string(row.width));
    std::set<std::string> distinct;
    std::string previous;
    for (std::uint64_t c = row.start; c < row.start + 10000; ++c) {
      std::string check = VerCode(std::to_string(c), row.width, row.full);
      EXPECT_NE(check, previous) << "neighbours " << c - 1 << " and " << c;
      previous = check;
      distinct.insert(check);
    }
    EXPECT_GE(distinct.size(), row.min_distinct);
    std::printf("[ spread   ] start %llu width %d: %zu distinct\n",
                static_cast<unsigned long long>(row.start), row.width, distinct.size());
  }
}

TEST(NumberCode, WorkedExamples) {
  Replay en8_and_noise({2, 5, 7, 0, 3});
  auto [number, err] = EnNumb("1234567", 12, en8_and_noise);
  ASSERT_FALSE(err);
  EXPECT_EQ(number, "789378420393");
  EXPECT_EQ(en8_and_noise.bounds, (std::vector<std::uint64_t>{7, 7, 9, 9, 9}));
  EXPECT_EQ(DeNumb("789378420393").value, "1234567");

  Replay noise({20, 3, 34, 11, 0});
  auto [encode, err2] = EnCode("789378420393", 14, noise);
  ASSERT_FALSE(err2);
  EXPECT_EQ(encode, "A2MKV5J33C9YB0");
  EXPECT_EQ(noise.bounds, (std::vector<std::uint64_t>(5, 35)));
  EXPECT_EQ(DeCode("A2MKV5J33C9YB0").value, "789378420393");
  EXPECT_EQ(DeCode("a2mkv5j33c9yb0").value, "789378420393");
}

TEST(NumberCode, Helpers) {
  EXPECT_EQ(_pad("x3", 12), 3);
  EXPECT_EQ(_pad("x0", 12), 5);
  EXPECT_EQ(_pad("xZ", 12), 5);
  EXPECT_EQ(_pad("x9", 3), 1);
  EXPECT_EQ(_pad("x5", 7), 1);
  EXPECT_EQ(_pad("x0", 7), 1);
  EXPECT_EQ(_pad("x7", 7), 2);
  Replay none({});
  EXPECT_EQ(_en8("8", none), "8");  // "10" in octal: no noise place
  EXPECT_EQ(_de8("78984239"), "1234567");
}

TEST(NumberCode, RoundTripsWithTheRealGenerator) {
  struct Row {
    const char* min;
    std::int64_t extra_length;  // storage length beyond the data digits
  } rows[] = {
      {"0", 2},
      {"1", 2},
      {"1234567", 1},
      {"1234567", 4},
      {"1234567", 10},
      {"1234567", 11},
      {"1234567", 36},
      {"562949953421310", 2},
      {"562949953421311", 1},
      {"100000000000", 3},
  };
  NoiseGenerator gen;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.min) + " +" + std::to_string(row.extra_length));
    // Measure the data digits with a throw-away generator in the same state.
    NoiseGenerator probe = gen;
    size_t data_digits = _en8(row.min, probe).size();
    auto [number, err] =
        EnNumb(row.min, static_cast<std::int64_t>(data_digits) + row.extra_length, gen);
    ASSERT_FALSE(err) << *err;
    EXPECT_EQ(number.size(), data_digits + static_cast<size_t>(row.extra_length));
    EXPECT_EQ(DeNumb(number).value, std::to_string(ReadDigits(row.min, 10)));
    if (number.find_first_not_of("0123456789") == std::string::npos &&
        ReadDigits(number, 10) != ~0ULL) {
      size_t enc_digits = WriteDigits(ReadDigits(number, 10), 36).size();
      for (std::int64_t extra : {2, 5, 36}) {
        auto [encode, err2] = EnCode(number, static_cast<std::int64_t>(enc_digits) + extra, gen);
        ASSERT_FALSE(err2) << *err2;
        EXPECT_EQ(DeCode(encode).value, std::to_string(ReadDigits(number, 10)));
        std::string lower = encode;
        for (char& c : lower) {
          c = static_cast<char>(tolower(c));
        }
        EXPECT_EQ(DeCode(lower).value, DeCode(encode).value);
      }
    }
  }
}

TEST(NumberCode, CountCharacter) {
  // 10 data digits with one noise digit: the noise stands behind the 3rd.
  Replay r({4});
  auto [code, err] = EnCode("3656158440062975", 12, r);  // "zzzzzzzzzz" in radix 36
  ASSERT_FALSE(err);
  EXPECT_EQ(code.size(), 12u);
  EXPECT_EQ(DeCode(code).value, "3656158440062975");
  // A noise count of 10 gives "A" as count character.
  Replay n10(std::vector<std::uint64_t>(12, 1));
  auto [letter, err3] = EnNumb("1", 12, n10);
  ASSERT_FALSE(err3);
  EXPECT_NE(letter.find('A'), std::string::npos);
  EXPECT_EQ(DeNumb(letter).value, "1");
  // A count character that is no digit of radix 36 removes only itself.
  EXPECT_EQ(DeCode("1*0").value, DeCode("1-0").value);
}

TEST(NumberCode, LimitsGiveErrors) {
  NoiseGenerator gen;
  EXPECT_TRUE(EnNumb("562949953421312", 30, gen).error);
  EXPECT_TRUE(EnNumb("99999999999999999999999", 30, gen).error);
  EXPECT_TRUE(EnNumb("1", 60, gen).error);  // 58 noise digits
  EXPECT_TRUE(EnNumb("1", 2, gen).error);   // below 3
  EXPECT_TRUE(EnCode("12A", 10, gen).error);
  EXPECT_TRUE(EnCode("18446744073709551616", 20, gen).error);
  EXPECT_FALSE(EnCode("18446744073709551615", 20, gen).error);
  EXPECT_FALSE(EnCode("0", 4, gen).error);
  for (const char* bad : {"", "1", "12"}) {
    EXPECT_TRUE(DeNumb(bad).error) << bad;
    EXPECT_TRUE(DeCode(bad).error) << bad;
  }
  EXPECT_TRUE(DeNumb("1Z3").error);  // count 35 in a code of 3
  // The shortest code: "2" at the split is the noise count, and the other two
  // characters are that noise, so no data digit is left.
  EXPECT_EQ(DeNumb("123").value, "0");
}

TEST(NumberCode, TooShortStorageStops) {
  EXPECT_EXIT(
      {
        NoiseGenerator gen;
        (void)EnNumb("1234567", 8, gen);
      },
      testing::ExitedWithCode(1), "编码存储位长度不足！");
  EXPECT_EXIT(
      {
        NoiseGenerator gen;
        (void)EnCode("789378420393", 8, gen);
      },
      testing::ExitedWithCode(1), "编码存储位长度不足！");
}

TEST(Noise, FixedSequenceAndBounds) {
  NoiseGenerator a, b;
  for (int i = 0; i < 1000; ++i) {
    std::uint64_t n = 1 + static_cast<std::uint64_t>(i % 40);
    std::uint64_t x = a.Draw(n);
    EXPECT_EQ(x, b.Draw(n));
    EXPECT_LT(x, n);
  }
  // The fixed seed's first draws, for the encoders' bounds: a change here
  // changes every batch ever made.
  const std::pair<std::uint64_t, std::vector<std::uint64_t>> pinned[] = {
      {9, {7, 8, 1, 7, 8, 2}},
      {35, {14, 6, 21, 31, 9, 17}},
  };
  for (const auto& [bound, draws] : pinned) {
    NoiseGenerator fresh;
    std::vector<std::uint64_t> first;
    for (size_t i = 0; i < draws.size(); ++i) {
      first.push_back(fresh.Draw(bound));
    }
    EXPECT_EQ(first, draws) << "bound " << bound;
  }
  EXPECT_EQ(Mt19937_64(0x6e6f6c71636f6465ULL)(), 12418690043280635359ULL);
}

}  // namespace
}  // namespace code

namespace code {
namespace {

// The check code written out as defined: the code read forward in the first
// radix plus read backward in the second, leading digits of the sum.
std::string LiteralCheckCode(std::string_view code, int width, int first, int second) {
  std::uint64_t f = ReadDigits(WriteDigits(ReadDigits(code, 10), first), 10);
  std::uint64_t b = ReadDigits(WriteDigits(ReadDigits(reverse(code), 10), second), 10);
  std::string sum = std::to_string(f + b);
  while (sum.size() < static_cast<size_t>(width)) {
    sum.insert(0, "0");
  }
  return sum.substr(0, static_cast<size_t>(width));
}

// The check code's terms are computed without writing the digits out; this
// holds them to the literal definition over a grid of values.
TEST(CheckCode, MatchesTheLiteralDefinition) {
  auto literal = LiteralCheckCode;
  std::vector<std::string> codes = {"",
                                    "0",
                                    "1",
                                    "7",
                                    "10",
                                    "0042",
                                    "123456",
                                    "100000000000",
                                    "562949953421311",
                                    "999999999999999",
                                    "18446744073709551615",
                                    "9999999999999999999",
                                    "123456789012345678901",
                                    "1a2",
                                    "12x"};
  for (std::uint64_t v = 1; v < (1ULL << 63); v = v * 3 + 1) {
    codes.push_back(std::to_string(v));
  }
  // Around the ranges that radices 9 and 8 compute in lanes (eight digits a
  // word, two words), read forwards and, reversed, backwards.
  const std::uint64_t nine8 = 43046721, nine16 = nine8 * nine8;
  for (std::uint64_t edge : {nine8, nine16, nine8 * 7 + 1, std::uint64_t{1} << 24,
                             std::uint64_t{1} << 48, (std::uint64_t{1} << 48) * 9}) {
    for (std::uint64_t v : {edge - 1, edge, edge + 1}) {
      codes.push_back(std::to_string(v));
      codes.push_back(reverse(std::to_string(v)));
    }
  }
  std::mt19937_64 random(29);
  for (int i = 0; i < 2000; ++i) {
    codes.push_back(std::to_string(random() >> (random() % 64)));
  }
  for (const std::string& c : codes) {
    SCOPED_TRACE(c);
    EXPECT_EQ(VerCode(c, 6, kUrlFull), literal(c, 6, 9, 10));
    EXPECT_EQ(VerCode(c, 25, kPrintFull), literal(c, 25, 10, 8));
    EXPECT_EQ(VerCode(c, 4, 5), literal(c, 4, 8, 9));
  }
}

}  // namespace
}  // namespace code

namespace code {
namespace {

// Draws (5k + 3) mod n for the k-th draw: a fixed script for any bounds.
class Cycle : public DrawSource {
 public:
  std::uint64_t Draw(std::uint64_t n) override { return (5 * k_++ + 3) % n; }

 private:
  std::uint64_t k_ = 0;
};

using support::LiteralInterleave;

std::string LiteralEn8(std::uint64_t value, DrawSource& draw) {
  const std::string octal = WriteDigits(value, 8);
  std::string noisy;
  for (size_t i = 0; i < octal.size(); ++i) {
    noisy += octal[i];
    if ((i + 1) % 3 == 0) {
      noisy += WriteDigits(draw.Draw(7), 8);
    }
  }
  return WriteDigits(ReadDigits(noisy, 8), 10);
}

// Every count of data digits and of noise digits, against the layout built
// as text: where the noise ends, where the count character goes.
TEST(NumberCode, MatchesTheLiteralLayout) {
  std::vector<std::uint64_t> values = {0, 7, 8, 63, 64, 511, 512, kMaxMinCode};
  for (std::uint64_t v = 9; v < kMaxMinCode; v = v * 5 + 3) {
    values.push_back(v);
  }
  for (std::uint64_t v : values) {
    Cycle for_data;
    const size_t l = _en8(std::to_string(v), for_data).size();
    for (std::int64_t length = std::max<std::int64_t>(3, static_cast<std::int64_t>(l) + 1);
         length <= static_cast<std::int64_t>(l) + 36; ++length) {
      SCOPED_TRACE(std::to_string(v) + " length " + std::to_string(length));
      Cycle mine, literal;
      auto [number, err] = EnNumb(std::to_string(v), length, mine);
      ASSERT_FALSE(err);
      const std::string data = LiteralEn8(v, literal);
      EXPECT_EQ(number, LiteralInterleave(data, length, 9, literal));
      if (number.find_first_not_of("0123456789") != std::string::npos || number[0] == '0' ||
          number.size() > 19) {
        continue;  // not a number code that EnCode takes
      }
      const std::string data36 = WriteDigits(ReadDigits(number, 10), 36);
      const std::int64_t length36 =
          std::max<std::int64_t>(3, static_cast<std::int64_t>(data36.size()) + 1 + length % 36);
      auto [encode, err2] = EnCode(number, length36, mine);
      ASSERT_FALSE(err2);
      EXPECT_EQ(encode, LiteralInterleave(data36, length36, 35, literal));
    }
  }
  // _en8 past 64 bits reads as 2^64 - 1, its draws made all the same.
  for (std::uint64_t v : {1ULL << 48, 1ULL << 49, 1ULL << 62, ~0ULL}) {
    SCOPED_TRACE(v);
    Cycle mine, literal;
    EXPECT_EQ(_en8(std::to_string(v), mine), LiteralEn8(v, literal));
    EXPECT_EQ(mine.Draw(1000), literal.Draw(1000));
  }
}

// Encode codes of number codes around every count of radix-36 digits (the
// encoder writes the digits in fixed places and then cuts the leading "0"s),
// against the layout built as text, and back.
TEST(NumberCode, EncodeCodesAtEveryRadix36Width) {
  std::vector<std::uint64_t> values = {0, 1, 35, ~0ULL, ~0ULL - 1};
  for (std::uint64_t p = 36; p <= ~0ULL / 36; p *= 36) {
    values.insert(values.end(), {p - 1, p, p + 1, p * 35 + p - 1});
  }
  values.push_back(36ULL * 36 * 36 * 36 * 36 * 36 * 36 * 36 * 36 * 36 * 36 * 36);  // 36^12
  for (std::uint64_t v : values) {
    const std::string number = std::to_string(v);
    const std::string data36 = WriteDigits(v, 36);
    for (std::int64_t extra : {1, 2, 7, 36}) {
      SCOPED_TRACE(number + " +" + std::to_string(extra));
      const std::int64_t length =
          std::max<std::int64_t>(3, static_cast<std::int64_t>(data36.size()) + extra);
      Cycle mine, literal;
      auto [encode, err] = EnCode(number, length, mine);
      ASSERT_FALSE(err);
      EXPECT_EQ(encode, LiteralInterleave(data36, length, 35, literal));
      EXPECT_EQ(DeCode(encode).value, number);
    }
  }
}

// The number and encode codes made in one step (from the min code's value,
// and the encode code from the number code's value where it is known) are
// the two steps' codes, statuses and draws: every pair of lengths around the
// layouts made by value (number codes of 8 to 19 digits, encode codes of 8 to
// 16 characters), number codes with a letter for a count, past 2^64 - 1, of
// 0 and near 2^49; min codes led by "0"s, with a "-", past the limit.
TEST(NumberCode, OneStepIsTheTwoSteps) {
  std::vector<std::uint64_t> mins = {
      0, 1, 7, 8, 99, 511, 512, 4095, 100000000000, 999999999999, kMaxMinCode - 1, kMaxMinCode};
  for (std::uint64_t v = 10; v < kMaxMinCode; v = v * 7 + 5) {
    mins.push_back(v);
  }
  std::vector<std::string> texts = {"0000042",
                                    "-5",
                                    "000-5",
                                    "562949953421312",
                                    "000000000000000000000000123",
                                    "99999999999999999999"};
  for (std::uint64_t min : mins) {
    texts.push_back(std::to_string(min));
  }
  for (const std::string& text : texts) {
    const std::uint64_t min = ReadDigits(text, 10);
    for (std::int64_t number_length = 2; number_length <= 40; ++number_length) {
      for (std::int64_t encode_length : {2, 3, 7, 8, 9, 12, 13, 14, 15, 16, 17, 20, 40, 60}) {
        SCOPED_TRACE(text + " lengths " + std::to_string(number_length) + " " +
                     std::to_string(encode_length));
        Cycle one, two;
        std::string number1 = "x", encode1 = "y", number2 = "x", encode2 = "y";
        const Status s1 =
            EnNumbAndCodeInto(number1, encode1, text, min, number_length, encode_length, one);
        Status s2 = EnNumbInto(number2, text, number_length, two);
        if (s2.ok()) {
          s2 = EnCodeInto(encode2, number2, encode_length, two);
        }
        EXPECT_EQ(s1.ok(), s2.ok());
        EXPECT_EQ(s1.fatal, s2.fatal);
        EXPECT_EQ(s1.error, s2.error);
        EXPECT_EQ(number1, number2);
        EXPECT_EQ(encode1, encode2);
        EXPECT_EQ(one.Draw(1000), two.Draw(1000));  // as many draws made
      }
    }
  }
}

// Codes of every length up to 21 characters, all digits or with one
// non-digit at each place, against the literal definition.
TEST(CheckCode, EveryLengthAndNonDigitPlace) {
  auto literal = LiteralCheckCode;
  const std::string digits = "9081726354453627180918";
  for (size_t n = 0; n <= 21; ++n) {
    std::vector<std::string> codes = {digits.substr(0, n), std::string(n, '9'),
                                      std::string(n, '0')};
    for (size_t at = 0; at < n; ++at) {
      for (char bad : {'/', ':', 'a', '\xff'}) {
        std::string c = digits.substr(0, n);
        c[at] = bad;
        codes.push_back(c);
      }
    }
    for (const std::string& c : codes) {
      SCOPED_TRACE(c);
      EXPECT_EQ(VerCode(c, 4, kUrlFull), literal(c, 4, 9, 10));
      EXPECT_EQ(VerCode(c, 6, kPrintFull), literal(c, 6, 10, 8));
      EXPECT_EQ(VerCode(c, 9, 5), literal(c, 9, 8, 9));
      EXPECT_EQ(VerCode(c, 3, 4), literal(c, 3, 9, 10));
    }
  }
}

// Dropping the last k digits by a multiplication is the division, for every k
// and values around each power of ten, the largest values and random ones.
TEST(DecimalLanes, DropDigitsIsDivision) {
  std::mt19937_64 random(29);
  std::vector<std::uint64_t> values = {0, 1, 9, ~0ULL, ~0ULL - 1, 1ULL << 63, (1ULL << 63) - 1};
  for (std::uint64_t p : kPow10) {
    for (std::uint64_t m : {1ULL, 2ULL, 5ULL, 9ULL, 99ULL, 1844ULL}) {
      if (p <= ~0ULL / m) {
        values.push_back(p * m);
        values.push_back(p * m - 1);
        values.push_back(p * m + 1);
      }
    }
  }
  for (int i = 0; i < 200000; ++i) {
    values.push_back(random() >> (random() % 64));
  }
  for (std::uint64_t v : values) {
    for (int k = 0; k < 20; ++k) {
      ASSERT_EQ(DropDigits(v, k), v / kPow10[static_cast<size_t>(k)]) << v << " k " << k;
    }
  }
}

// The length looked up by bit width is that of the decimal text, around
// every power of ten and of two.
TEST(DecimalLanes, DecimalLengthIsTheTextsLength) {
  std::vector<std::uint64_t> values = {0, ~0ULL};
  for (std::uint64_t p : kPow10) {
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  for (int w = 0; w < 64; ++w) {
    const std::uint64_t p = std::uint64_t{1} << w;
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  for (std::uint64_t v : values) {
    EXPECT_EQ(static_cast<size_t>(DecimalLength(v)), std::to_string(v).size()) << v;
  }
}

// The digits of two values split in lanes at once are those split one value
// at a time: every half below 10^4 in each place, the largest value, random ones.
TEST(DecimalLanes, EightDigitsTwiceIsOnceEach) {
  std::mt19937_64 random(29);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> values = {{0, 99999999}, {99999999, 0}};
  for (std::uint32_t x = 0; x < 10000; ++x) {
    values.emplace_back(x * 10000 + (9999 - x), x);
    values.emplace_back(x, (9999 - x) * 10000 + x);
  }
  for (int i = 0; i < 200000; ++i) {
    values.emplace_back(static_cast<std::uint32_t>(random() % 100000000),
                        static_cast<std::uint32_t>(random() % 100000000));
  }
  for (const auto& [a, b] : values) {
    const EightDigitsPair both = EightDigitsLowFirstTwice(a, b);
    ASSERT_EQ(both.first, EightDigitsLowFirst(a)) << a;
    ASSERT_EQ(both.second, EightDigitsLowFirst(b)) << b;
  }
}

// The URL and printed check codes made together are VerCode's, into strings
// reused whatever they held before (longer, shorter, of the same width).
TEST(CheckCode, UrlAndPrintedCodesAreVerCodes) {
  const std::vector<std::string> codes = {"",
                                          "0",
                                          "7",
                                          "100000000000",
                                          "1a2",
                                          "18446744073709551615",
                                          "99999999999999999999",
                                          "4131383978128354082",
                                          "562949953421311"};
  std::string url = "left over from before", printed = "x";
  for (int width = 0; width <= 12; ++width) {
    for (const std::string& c : codes) {
      SCOPED_TRACE(c + " width " + std::to_string(width));
      UrlAndPrintedCodes(c, width, url, printed);
      EXPECT_EQ(url, VerCode(c, kUrlWidth, kUrlFull));
      EXPECT_EQ(printed, VerCode(c, width, kPrintFull));
      EXPECT_EQ(printed.c_str()[printed.size()], '\0');
    }
  }
}

// The engine's words are those of the standard library's std::mt19937_64,
// across many refills of its state, made with the widest lanes the processor
// has and with the baseline ones.
TEST(Noise, EngineIsTheStandardMersenneTwister) {
  for (std::uint64_t seed : {0ULL, 5489ULL, 0x6e6f6c71636f6465ULL, ~0ULL}) {
    SCOPED_TRACE(seed);
    Mt19937_64 mine(seed), baseline(seed, Mt19937_64::Lanes::kBaseline);
    std::mt19937_64 standard(seed);
    int differ = 0;
    for (int i = 0; i < 200000; ++i) {
      const std::uint64_t word = standard();
      differ += mine() != word;
      differ += baseline() != word;
    }
    EXPECT_EQ(differ, 0);
  }
}

// DrawSeveral gives what as many Draw calls give, for the encoders' bounds
// and others.
TEST(Noise, SeveralDrawsAreSingleDraws) {
  NoiseGenerator one, several;
  for (std::uint64_t n : {7ULL, 9ULL, 35ULL, 1ULL, 10ULL, 1ULL << 40, ~0ULL}) {
    SCOPED_TRACE(n);
    std::uint64_t got[35];
    several.DrawSeveral(n, got);
    for (std::uint64_t x : got) {
      EXPECT_EQ(x, one.Draw(n));
    }
  }
  // Runs of every size across several refills, with a bound that rejects
  // about half of the words (2^63 + 1) among the encoders' bounds.
  const std::uint64_t bounds[] = {7, 9, 35, (1ULL << 63) + 1};
  for (size_t run = 0; run < 400; ++run) {
    const std::uint64_t n = bounds[run % 4];
    SCOPED_TRACE(std::to_string(run) + " " + std::to_string(n));
    std::uint64_t got[35];
    several.DrawSeveral(n, std::span(got, run % 36));
    for (size_t k = 0; k < run % 36; ++k) {
      ASSERT_EQ(got[k], one.Draw(n));
    }
  }
}

}  // namespace
}  // namespace code
