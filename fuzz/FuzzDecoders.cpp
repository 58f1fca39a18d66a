// DeNumb and DeCode on any text; EnNumb/EnCode round trips for what they take.

#include <cstdlib>
#include <string>

#include "code/Coder.h"
#include "code/Digits.h"

namespace {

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
  std::string min = std::to_string(code::ReadDigits(text.substr(2), 10) % (code::kMaxMinCode + 1));
  Bytes noise(data + 2, size - 2);
  std::string number, encode;
  auto e = code::EnNumbInto(number, min, min_length, noise);
  if (!e.ok()) {
    return 0;
  }
  if (static_cast<std::int64_t>(number.size()) != min_length) {
    std::abort();
  }
  auto back = code::DeNumb(number);
  if (back.error || back.value != min) {
    std::abort();
  }
  auto e2 = code::EnCodeInto(encode, number, hex_length, noise);
  if (!e2.ok()) {
    return 0;
  }
  auto back2 = code::DeCode(encode);
  if (back2.error || back2.value != std::to_string(code::ReadDigits(number, 10))) {
    std::abort();
  }
  return 0;
}
