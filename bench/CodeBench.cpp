// The per-line work of create: two encoders and six check codes, and the
// template filled with their values.

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

#include "code/CheckCode.h"
#include "code/Coder.h"
#include "code/Fill.h"

namespace {

// Consecutive 12-digit min codes as text, as a batch counts them, with each
// one's value.
class MinCodes {
 public:
  std::string_view Next() {
    const char* end = std::to_chars(buf_, buf_ + sizeof buf_, ++value_).ptr;
    return std::string_view(buf_, static_cast<size_t>(end - buf_));
  }
  std::uint64_t value() const { return static_cast<std::uint64_t>(value_); }

 private:
  std::int64_t value_ = 100000000000 - 1;
  char buf_[24];
};

void BM_MinLineCodes(benchmark::State& state) {
  code::NoiseGenerator gen;
  MinCodes min;
  std::string check, printed, number, encode;
  for (auto _ : state) {
    const std::string_view text = min.Next();
    (void)code::EnNumbAndCodeInto(number, encode, text, min.value(), 19, 16, gen);
    // The URL and printed check codes of the min, mid and max codes, in
    // pairs as a line makes them.
    for (int k = 0; k < 3; ++k) {
      code::UrlAndPrintedCodes(text, 6, check, printed);
    }
    benchmark::DoNotOptimize(encode);
    benchmark::DoNotOptimize(check);
    benchmark::DoNotOptimize(printed);
  }
}
BENCHMARK(BM_MinLineCodes);

// BM_MinLineCodes in its two parts, to tell where its time goes.
void BM_MinLineEncoders(benchmark::State& state) {
  code::NoiseGenerator gen;
  MinCodes min;
  std::string number, encode;
  for (auto _ : state) {
    const std::string_view text = min.Next();
    (void)code::EnNumbAndCodeInto(number, encode, text, min.value(), 19, 16, gen);
    benchmark::DoNotOptimize(encode);
  }
}
BENCHMARK(BM_MinLineEncoders);

// The two public encoders one after the other, the second reading the
// first's text back.
void BM_MinLineEncodersApart(benchmark::State& state) {
  code::NoiseGenerator gen;
  MinCodes min;
  std::string number, encode;
  for (auto _ : state) {
    const std::string_view text = min.Next();
    (void)code::EnNumbInto(number, text, 19, gen);
    (void)code::EnCodeInto(encode, number, 16, gen);
    benchmark::DoNotOptimize(encode);
  }
}
BENCHMARK(BM_MinLineEncodersApart);

void BM_MinLineCheckCodes(benchmark::State& state) {
  MinCodes min;
  std::string check, printed;
  for (auto _ : state) {
    const std::string_view text = min.Next();
    for (int k = 0; k < 3; ++k) {
      code::UrlAndPrintedCodes(text, 6, check, printed);
    }
    benchmark::DoNotOptimize(check);
    benchmark::DoNotOptimize(printed);
  }
}
BENCHMARK(BM_MinLineCheckCodes);

// A 193-byte template holding all thirteen placeholders.
void BM_FillLine(benchmark::State& state) {
  const std::string host = "https://labels.example.com";
  const code::Template tmpl(
      "<td>{sns}</td><td>{min}</td><td>{mid}</td><td>{max}</td><td>{number}</td>"
      "<td>{encode}</td><td>{numurl}</td><td>{encurl}</td><td>{midurl}</td><td>{maxurl}</td>"
      "<td>{minver} {midver} {maxver}</td>",
      host);
  const code::LineValues values{
      "00000042",         "100000000000", "77000", "880",  "5474087306150716",
      "1MSQ3YB6X4M8P8I5", host,           "4031",  "0702", "8892",
      "403122",           "070223",       "889260"};
  std::string line;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tmpl.Fill(values, line));
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_FillLine);

}  // namespace

BENCHMARK_MAIN();
