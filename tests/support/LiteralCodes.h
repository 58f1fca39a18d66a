#pragma once
// The number and encode codes' layout built as text, step by step, as the
// reference the encoders are held to by the unit tests and the fuzz targets.

#include <cctype>
#include <cstdint>
#include <string>

#include "code/Coder.h"
#include "code/Digits.h"
#include "code/Noise.h"

namespace support {

// `data` with a noise digit (0 .. noise_values - 1) behind every third data
// digit while noise lasts, the rest of the noise behind the data, the noise
// count at _pad's place, upper case.
inline std::string LiteralInterleave(const std::string& data, std::int64_t length,
                                     std::uint64_t noise_values, code::DrawSource& draw) {
  std::int64_t left = length - 1 - static_cast<std::int64_t>(data.size());
  const std::int64_t noise = left;
  std::string text;
  for (size_t i = 0; i < data.size(); ++i) {
    text += data[i];
    if ((i + 1) % 3 == 0 && left > 0) {
      text += code::WriteDigits(draw.Draw(noise_values), 36);
      --left;
    }
  }
  for (; left > 0; --left) {
    text += code::WriteDigits(draw.Draw(noise_values), 36);
  }
  const auto p = static_cast<size_t>(code::_pad(text, length));
  std::string out =
      text.substr(0, p) + code::WriteDigits(static_cast<std::uint64_t>(noise), 36) + text.substr(p);
  for (char& c : out) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace support
