#pragma once
// The Noise generator: the one source of the encoders' noise digits, drawn
// from a fixed seed so that every host and every run makes the same codes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace code {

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
// of a draw here); this one masks instead, and tempers a whole refill at
// once, in loops the compiler runs two or four words at a time.
class Mt19937_64 {
 public:
  // How a refill runs: the widest vector unit the processor has, or the
  // baseline one (for tests: the words are the same).
  enum class Lanes { kWidest, kBaseline };
  explicit Mt19937_64(std::uint64_t seed, Lanes lanes = Lanes::kWidest);
  // Inline, so that a run of draws stays one loop.
  std::uint64_t operator()() {
    if (next_ == kStateWords) {
      Refill();
    }
    return tempered_[next_++];
  }

 private:
  static constexpr std::uint32_t kStateWords = 312;
  void Refill();
  std::array<std::uint64_t, kStateWords> state_;
  std::array<std::uint64_t, kStateWords> tempered_;
  // Not a 64-bit type: stores of drawn words cannot alias it, so a run of
  // draws keeps it in a register.
  std::uint32_t next_ = kStateWords;
  bool wide_;
};

// The Mersenne Twister from a fixed seed with an unbiased bounded draw
// (rejection sampling), so every host and build draws the same sequence.
class NoiseGenerator final : public DrawSource {
 public:
  NoiseGenerator();
  std::uint64_t Draw(std::uint64_t n) override;
  void DrawSeveral(std::uint64_t n, std::span<std::uint64_t> out) override;
  // DrawSeveral with the bound as a constant, inline: the encoders call it
  // without a virtual call and a switch on the bound for each step.
  template <std::uint64_t N>
  void DrawSeveralOf(std::span<std::uint64_t> out) {
    for (std::uint64_t& x : out) {
      x = Bounded(N);
    }
  }

 private:
  // Rejection sampling: the top partial block of 2^64 is drawn again, so
  // every residue is equally likely.
  [[gnu::always_inline]] std::uint64_t Bounded(std::uint64_t n) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    const std::uint64_t limit = kMax - (kMax % n + 1) % n;
    std::uint64_t x;
    do {
      x = engine_();
    } while (x > limit);
    return x % n;
  }

  Mt19937_64 engine_;
};

// The process-wide Noise generator, seeded alike at every start.
DrawSource& Noise();

}  // namespace code
