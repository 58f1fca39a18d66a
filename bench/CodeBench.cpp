// The per-line code work of create: two encoders and six check codes.

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

#include "code/Coder.h"

namespace {

void BM_MinLineCodes(benchmark::State& state) {
  code::NoiseGenerator gen;
  std::int64_t min = 100000000000;
  std::string check, number, encode;
  char buf[24];
  for (auto _ : state) {
    auto end = std::to_chars(buf, buf + sizeof buf, min++).ptr;
    std::string_view text(buf, static_cast<size_t>(end - buf));
    (void)code::EnNumbInto(number, text, 19, gen);
    (void)code::EnCodeInto(encode, number, 16, gen);
    for (int k = 0; k < 3; ++k) {
      check.clear();
      code::AppendVerCode(check, text, code::kUrlWidth, code::kUrlFull);
      code::AppendVerCode(check, text, 6, code::kPrintFull);
    }
    benchmark::DoNotOptimize(encode);
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_MinLineCodes);

}  // namespace

BENCHMARK_MAIN();
