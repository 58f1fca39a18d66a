#include "unit/JsonArena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace unit {

namespace {

constexpr size_t kAlign = 8;
constexpr size_t kSmallestBlock = 4096;

}  // namespace

JsonArena::~JsonArena() {
  for (void* b : blocks_) {
    std::free(b);
  }
}

void* JsonArena::Allocate(size_t bytes) {
  bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
  if (static_cast<size_t>(end_ - next_) < bytes) {
    // Past the expected total only where the count was short (malformed text):
    // blocks of their own, so no large block is ever copied.
    size_t size = std::max({bytes, expected_bytes_, kSmallestBlock});
    expected_bytes_ = 0;
    blocks_.reserve(blocks_.size() + 1);
    void* b = std::malloc(size);  // aligned for any scalar type, so for 8
    if (!b) {
      throw std::bad_alloc();
    }
    blocks_.push_back(b);
    next_ = static_cast<char*>(b);
    end_ = next_ + size;
  }
  void* p = next_;
  next_ += bytes;
  return p;
}

}  // namespace unit
