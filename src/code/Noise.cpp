// The Noise generator: the Mersenne Twister's refill and the bounded draws.

#include "code/Noise.h"

namespace code {

namespace {

constexpr std::uint64_t kNoiseSeed = 0x6e6f6c71636f6465ULL;  // fixed forever: batches depend on it

}  // namespace

void DrawSource::DrawSeveral(std::uint64_t n, std::span<std::uint64_t> out) {
  for (std::uint64_t& x : out) {
    x = Draw(n);
  }
}

Mt19937_64::Mt19937_64(std::uint64_t seed, Lanes lanes) : wide_(lanes == Lanes::kWidest) {
  state_[0] = seed;
  for (size_t i = 1; i < kStateWords; ++i) {
    state_[i] = 6364136223846793005ULL * (state_[i - 1] ^ (state_[i - 1] >> 62)) + i;
  }
}

namespace {

constexpr size_t kN = 312, kM = 156;

// The matrix is applied under a mask made from the low bit, not a branch.
[[gnu::always_inline]] inline std::uint64_t Twist(std::uint64_t upper, std::uint64_t lower,
                                                  std::uint64_t far) {
  const std::uint64_t y = (upper & 0xFFFFFFFF80000000ULL) | (lower & 0x7FFFFFFFULL);
  return far ^ (y >> 1) ^ ((0 - (y & 1)) & 0xB5026F5AA96619E9ULL);
}

[[gnu::always_inline]] inline std::uint64_t Temper(std::uint64_t z) {
  z ^= (z >> 29) & 0x5555555555555555ULL;
  z ^= (z << 17) & 0x71D67FFFEDA60000ULL;
  z ^= (z << 37) & 0xFFF7EEE000000000ULL;
  return z ^ (z >> 43);
}

// The next kN words of the state, and all of them tempered. Each loop's
// length is a multiple of four, so that the compiler runs it two or four
// words at a time with nothing left over.
[[gnu::always_inline]] inline void RefillWords(std::uint64_t* __restrict state,
                                               std::uint64_t* __restrict tempered) {
  for (size_t i = 0; i < kN - kM; ++i) {
    state[i] = Twist(state[i], state[i + 1], state[i + kM]);
  }
  for (size_t i = kN - kM; i < kN - 4; ++i) {
    state[i] = Twist(state[i], state[i + 1], state[i + kM - kN]);
  }
  for (size_t i = kN - 4; i < kN - 1; ++i) {
    state[i] = Twist(state[i], state[i + 1], state[i + kM - kN]);
  }
  state[kN - 1] = Twist(state[kN - 1], state[0], state[kM - 1]);
  for (size_t i = 0; i < kN; ++i) {
    tempered[i] = Temper(state[i]);
  }
}

void RefillBaseline(std::uint64_t* state, std::uint64_t* tempered) { RefillWords(state, tempered); }

#if defined(__x86_64__) && defined(__GNUC__)
// The same loops four words at a time, on processors that have AVX2 (chosen
// at run time: the build itself targets every x86-64). The words are equal
// either way.
[[gnu::target("avx2")]] void RefillAvx2(std::uint64_t* state, std::uint64_t* tempered) {
  RefillWords(state, tempered);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
void RefillAvx2(std::uint64_t* state, std::uint64_t* tempered) { RefillWords(state, tempered); }

bool HasAvx2() { return false; }
#endif

}  // namespace

void Mt19937_64::Refill() {
  static_assert(kStateWords == kN);
  if (wide_ && HasAvx2()) {
    RefillAvx2(state_.data(), tempered_.data());
  } else {
    RefillBaseline(state_.data(), tempered_.data());
  }
  next_ = 0;
}

NoiseGenerator::NoiseGenerator() : engine_(kNoiseSeed) {}

std::uint64_t NoiseGenerator::Draw(std::uint64_t n) {
  switch (n) {  // the encoders' three bounds
    case 7:
      return Bounded(7);
    case 9:
      return Bounded(9);
    case 35:
      return Bounded(35);
    default:
      return Bounded(n);
  }
}

void NoiseGenerator::DrawSeveral(std::uint64_t n, std::span<std::uint64_t> out) {
  switch (n) {  // the encoders' three bounds, as constants
    case 7:
      DrawSeveralOf<7>(out);
      break;
    case 9:
      DrawSeveralOf<9>(out);
      break;
    case 35:
      DrawSeveralOf<35>(out);
      break;
    default:
      for (std::uint64_t& x : out) {
        x = Bounded(n);
      }
      break;
  }
}

DrawSource& Noise() {
  static NoiseGenerator generator;
  return generator;
}

}  // namespace code
