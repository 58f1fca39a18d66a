// DeNumb and DeCode on any text; EnNumb/EnCode round trips for what they
// take, and their codes against the layout built as text.

#include <cstdlib>
#include <string>

#include "code/Coder.h"
#include "code/Digits.h"
#include "support/LiteralCodes.h"

namespace {

// Noise taken from the fuzz input, one byte a draw, then zeros once it runs out. Two sources over
// the same bytes give the same draws, which lets a check repeat an encoder's choices. Draw needs n
// above 0.
class Bytes : public code::DrawSource {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::uint64_t Draw(std::uint64_t n) override {
    std::uint64_t v = pos_ < size_ ? data_[pos_++] : 0;
    return v % n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)code::DeNumb(text);
  (void)code::DeCode(text);
  if (size < 3) {
    return 0;
  }
  // First two bytes: storage lengths; the rest: a min code, also the noise.
  std::int64_t min_length = data[0] % 40, hex_length = data[1] % 40;
  // The remainder keeps the value within 0 to kMaxMinCode, and printing it again drops leading
  // zeros, so "007" becomes "7". Text that is no digit string reads as 0.
  std::string min = std::to_string(code::ReadDigits(text.substr(2), 10) % (code::kMaxMinCode + 1));
  Bytes noise(data + 2, size - 2);
  std::string number, encode;
  auto e = code::EnNumbInto(number, min, min_length, noise);
  {
    // One step: the same codes and statuses as the two.
    Bytes again(data + 2, size - 2), two(data + 2, size - 2);
    std::string number1, encode1, number2, encode2;
    auto s1 = code::EnNumbAndCodeInto(number1, encode1, min, code::ReadDigits(min, 10), min_length,
                                      hex_length, again);
    auto s2 = code::EnNumbInto(number2, min, min_length, two);
    if (s2.ok()) {
      s2 = code::EnCodeInto(encode2, number2, hex_length, two);
    }
    // One more draw from each source shows whether both ways have used up the same amount of
    // noise.
    if (s1.ok() != s2.ok() || s1.error != s2.error || number1 != number2 || encode1 != encode2 ||
        again.Draw(256) != two.Draw(256)) {
      std::abort();
    }
  }
  if (!e.ok()) {
    return 0;
  }
  if (static_cast<std::int64_t>(number.size()) != min_length) {
    std::abort();
  }
  // A fresh source must make its draws in the encoders' order: first _en8, then the number's
  // interleave, then the one for encode further down.
  Bytes replay(data + 2, size - 2);
  const std::string data8 = code::_en8(min, replay);
  if (number != support::LiteralInterleave(data8, min_length, 9, replay)) {
    std::abort();
  }
  auto back = code::DeNumb(number);
  if (back.error || back.value != min) {
    std::abort();
  }
  // noise goes on from where EnNumbInto left it, just as replay does after the first interleave.
  auto e2 = code::EnCodeInto(encode, number, hex_length, noise);
  if (!e2.ok()) {
    return 0;
  }
  if (encode != support::LiteralInterleave(code::WriteDigits(code::ReadDigits(number, 10), 36),
                                           hex_length, 35, replay)) {
    std::abort();
  }
  auto back2 = code::DeCode(encode);
  // The number passes through its value on the way, so its leading zeros are lost: "0042" would
  // come back as "42".
  if (back2.error || back2.value != std::to_string(code::ReadDigits(number, 10))) {
    std::abort();
  }
  return 0;
}
