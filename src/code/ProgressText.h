#pragma once
// The texts of create's log: a line's progress and the elapsed time.

#include <chrono>
#include <cstdint>
#include <string>

namespace code {

// Progress of line i of count: 100 * (i + 1) / count, six decimals, padded
// with "0" to 10 characters, then "%".
std::string ProgressText(std::int64_t i, std::int64_t count);
// The same, replacing `out`'s content without a new allocation.
void ProgressText(std::string& out, std::int64_t i, std::int64_t count);

// Elapsed time as 0s, 850µs, 12.345ms, 1.5s, 2m3.25s, 1h0m0s.
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

}  // namespace code
