#pragma once
// Raw Deflate (no zlib or gzip wrapper) and CRC-32 for the archive's file
// entries, behind one small interface so that each build picks the fastest
// implementation it has.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Result.h"

namespace code {

// One Deflate stream at a time; Begin starts the next.
class Deflater {
 public:
  virtual ~Deflater() = default;
  // Starts a new stream, dropping what is left of the last one.
  virtual Status Begin() = 0;
  // Compresses `data` (of any size) and appends the output to `out`; with
  // `finish` the stream ends after `data`. On failure the error names the library.
  virtual Status Deflate(std::string_view data, bool finish, std::string& out) = 0;
};

// The deflater that batch archives are made with.
std::unique_ptr<Deflater> NewArchiveDeflater();

// CRC-32 (the zip and gzip polynomial) of `data`, continuing from `crc`.
std::uint32_t Crc32(std::uint32_t crc, std::string_view data);

}  // namespace code
