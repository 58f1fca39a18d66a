#pragma once
// A streaming zip container writer on zlib.
//
// Entries carry the data-descriptor flag; file data goes through raw Deflate
// without being held whole. ZIP64 records are written when an entry, an offset
// or the entry count passes the classic limits, so an archive of any size is
// valid. Times go into the MS-DOS fields in UTC and into an extended timestamp
// (0x5455, flags 1); the version-made-by names Unix and the external
// attributes hold the Unix mode in their upper 16 bits.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace code {

struct ZipEntry {
  std::string name;
  bool folder = false;        // Store without data; otherwise Deflate
  std::uint32_t mode = 0;     // Unix file type and permission bits
  std::time_t mtime = 0;      // seconds since the epoch
  std::uint64_t size_hint = 0;  // expected data size, to choose ZIP64 up front
};

// How file data is deflated: a zlib level and, when chain > 0, the matcher's
// limits that deflateTune takes (good_length, max_lazy, nice_length, max_chain).
struct DeflateParams {
  int level = 6;
  int good = 0, lazy = 0, nice = 0, chain = 0;
};

class ZipWriter {
 public:
  // Writes to `out`, which must stay open until Close.
  explicit ZipWriter(platform::WriteFile& out, DeflateParams deflate = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry, finishing the one before. Returns the error on failure.
  std::optional<std::string> Add(const ZipEntry& entry);
  // Appends data to the current (file) entry.
  std::optional<std::string> Write(std::string_view data);
  // Finishes the last entry and writes the central directory.
  std::optional<std::string> Close();

 private:
  struct Record {
    std::string name;
    std::uint16_t method;
    std::uint16_t flags;
    std::uint16_t dos_time, dos_date;
    std::uint32_t unix_time;
    std::uint32_t crc;
    std::uint64_t compressed, uncompressed, offset;
    std::uint32_t external;
    bool zip64_local;
  };

  std::optional<std::string> FinishEntry();
  std::optional<std::string> Deflate(const unsigned char* data, std::size_t size, bool finish);
  std::optional<std::string> Emit(std::string_view bytes);
  std::optional<std::string> FlushOut();

  platform::WriteFile& out_;
  DeflateParams deflate_;
  std::vector<Record> records_;
  bool open_entry_ = false;
  bool closed_ = false;
  std::uint64_t offset_ = 0;
  std::string buffer_;
  void* stream_ = nullptr;  // z_stream of the current entry
};

// MS-DOS date and time fields of a moment, in UTC.
void DosDateTime(std::time_t when, std::uint16_t* date, std::uint16_t* time);

}  // namespace code
