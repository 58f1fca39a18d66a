#pragma once
// The code engine: digit strings, the Noise generator, check codes, and the
// reversible number and encode codes.
//
// Digit string rule: a text read left to right in a radix (2..36, letters of
// either case for 10..35); the empty text is 0; at the first non-digit the
// value is 0 unless the digits before it already passed 2^64 - 1, which it then
// is. Writing gives the shortest lower-case form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Result.h"

namespace code {

// --- Digit strings ---

// REQUIRES: 2 <= radix <= 36.
std::uint64_t ReadDigits(std::string_view text, int radix);
std::string WriteDigits(std::uint64_t value, int radix);
// Writes into buf (at least 64 bytes) and returns the end; no allocation.
char* WriteDigitsTo(char* buf, std::uint64_t value, int radix);

// --- Noise ---

// Where the encoders take their noise digits from.
class DrawSource {
 public:
  virtual ~DrawSource() = default;
  // A uniform whole number from 0 to n - 1. REQUIRES: n >= 1.
  virtual std::uint64_t Draw(std::uint64_t n) = 0;
  // out.size() draws from 0 to n - 1, in order: the values of as many Draw
  // calls. The encoders make all draws of one step with one call.
  virtual void DrawSeveral(std::uint64_t n, std::span<std::uint64_t> out);
};

// The 64-bit Mersenne Twister: the sequence of std::mt19937_64, which the
// tests hold it to. Written out because the library's state refill branches
// on a random bit, which mispredicts every other word (a third of the cost
// of a draw here); this one masks instead.
class Mt19937_64 {
 public:
  explicit Mt19937_64(std::uint64_t seed);
  // Inline, so that a run of draws stays one loop.
  std::uint64_t operator()() {
    if (next_ == kStateWords) {
      Refill();
    }
    std::uint64_t z = state_[next_++];
    z ^= (z >> 29) & 0x5555555555555555ULL;
    z ^= (z << 17) & 0x71D67FFFEDA60000ULL;
    z ^= (z << 37) & 0xFFF7EEE000000000ULL;
    return z ^ (z >> 43);
  }

 private:
  static constexpr size_t kStateWords = 312;
  void Refill();
  std::array<std::uint64_t, kStateWords> state_;
  size_t next_ = kStateWords;
};

// The Mersenne Twister from a fixed seed with an unbiased bounded draw
// (rejection sampling), so every host and build draws the same sequence.
class NoiseGenerator final : public DrawSource {
 public:
  NoiseGenerator();
  std::uint64_t Draw(std::uint64_t n) override;
  void DrawSeveral(std::uint64_t n, std::span<std::uint64_t> out) override;

 private:
  Mt19937_64 engine_;
};

// The process-wide Noise generator, seeded alike at every start.
DrawSource& Noise();

// --- Check codes ---

// Full values in use; see Coder.cpp for why these.
inline constexpr int kUrlFull = 10;
inline constexpr int kPrintFull = 6;
inline constexpr int kUrlWidth = 4;

// The check code of `code`: `width` decimal digits. A `full` outside 4..36 is a
// fatal stop ("full 不能大于 36" / "full 不能小于 4").
std::string VerCode(std::string_view code, int width, int full);
// The same, appended to `out` without a temporary. REQUIRES: width >= 0.
void AppendVerCode(std::string& out, std::string_view code, int width, int full);

// --- Number and encode codes ---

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

// Helpers of the encoders, exposed for tests.
std::string _en8(std::string_view decimal, DrawSource& draw = Noise());
std::string _de8(std::string_view decimal);
// REQUIRES: text not empty, length >= 3.
std::int64_t _pad(std::string_view text, std::int64_t length);

// The URL check code of a code (width 4, the URL full value).
std::string MinUrlVerify(std::string_view code);

// The same bytes in reverse order.
std::string reverse(std::string_view text);

}  // namespace code
