#pragma once
// Storage for the containers of one read JSON text, taken in 8-byte-aligned
// pieces and freed all at once.
//
// A reply at the reader's limit can hold millions of one-item containers; in a
// heap block each, every one would cost the allocator's smallest block (32
// bytes) for two bytes of text. The reader knows the total before it starts
// (its counting pass), so the first block is that total and later ones are
// needed only where the count was short.

#include <cstddef>
#include <vector>

namespace unit {

class JsonArena {
 public:
  // Room for `expected_bytes`, taken with the first Allocate.
  explicit JsonArena(size_t expected_bytes) : expected_bytes_(expected_bytes) {}
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;
  ~JsonArena();

  // `bytes` bytes aligned to 8, valid until the arena ends. Throws
  // std::bad_alloc when no memory is left.
  void* Allocate(size_t bytes);

 private:
  std::vector<void*> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t expected_bytes_;
};

}  // namespace unit
