// The per-line code work of create: two encoders and six check codes.

#include <benchmark/benchmark.h>

#include <string>

#include "code/Coder.h"

namespace {

void BM_MinLineCodes(benchmark::State& state) {
  code::NoiseGenerator gen;
  std::int64_t min = 100000000000;
  std::string check;
  for (auto _ : state) {
    std::string text = std::to_string(min++);
    auto number = code::EnNumbChecked(text, 19, gen);
    auto encode = code::EnCodeChecked(number.code, 16, gen);
    for (int k = 0; k < 3; ++k) {
      check.clear();
      code::AppendVerCode(check, text, code::kUrlWidth, code::kUrlFull);
      code::AppendVerCode(check, text, 6, code::kPrintFull);
    }
    benchmark::DoNotOptimize(encode.code);
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_MinLineCodes);

}  // namespace

BENCHMARK_MAIN();
