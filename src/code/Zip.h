#pragma once
// The batch archive's container: a streaming zip writer (ZipDirectory.h
// walks a folder tree into it).
//
// Entries carry the data-descriptor flag; file data goes through raw Deflate
// without being held whole. ZIP64 records are written when an entry, an offset
// or the entry count passes the classic limits, so an archive of any size is
// valid. Times go into the MS-DOS fields in UTC and into an extended timestamp
// (0x5455, flags 1); the version-made-by names Unix and the external
// attributes hold the Unix mode in their upper 16 bits.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Result.h"
#include "code/Deflate.h"
#include "platform/Platform.h"

namespace code {

struct ZipEntry {
  std::string name;
  bool folder = false;          // Store without data; otherwise Deflate
  std::uint32_t mode = 0;       // Unix file type and permission bits
  std::time_t mtime = 0;        // seconds since the epoch
  std::uint64_t size_hint = 0;  // expected data size, to choose ZIP64 up front
};

class ZipWriter {
 public:
  // Writes to `out`, which must stay open until Close.
  explicit ZipWriter(platform::OutputFile& out);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry, finishing the one before.
  Status Add(const ZipEntry& entry);
  // Appends data to the current (file) entry.
  Status Write(std::string_view data);
  // Starts a file entry whose data was deflated beforehand: WriteDeflated
  // then appends the raw Deflate stream of the `size` bytes whose CRC-32 is `crc`.
  Status AddDeflated(const ZipEntry& entry, std::uint32_t crc, std::uint64_t size);
  Status WriteDeflated(std::string_view stream);
  // For an entry whose Deflate stream of `compressed` bytes already stands in
  // `out` behind PlacedHeaderSize(name) reserved bytes at its start, where
  // `out` is now: writes its local header into the reserved bytes and its data
  // descriptor behind the stream. Only before anything else is written.
  // AddPlaced then lists it in the central directory at that place in the
  // entry order.
  Status Place(const ZipEntry& entry, std::uint32_t crc, std::uint64_t size,
               std::uint64_t compressed);
  Status AddPlaced();
  // Finishes the last entry and writes the central directory and the end
  // records. The archive is complete only when this succeeds.
  Status Close();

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
    bool zip64_local;     // the local header announced ZIP64 sizes
    bool deflated_ahead;  // the data arrives as a finished Deflate stream

    // Whether the sizes need their 64-bit form (data descriptor, central record).
    bool WideSizes() const;
  };

  Status FinishEntry();
  Record Start(const ZipEntry& entry) const;
  static void PutLocalHeader(std::string& h, const Record& r);
  static void PutDescriptor(std::string& d, const Record& r);
  Status WriteCentralDirectory();
  Status WriteEndRecords(std::uint64_t cd_start, std::uint64_t cd_size);
  // Counts `buffer_`'s growth since `before` into the offset; writes out when full.
  Status Emitted(std::size_t before);

  platform::OutputFile& out_;
  std::unique_ptr<Deflater> deflater_;
  std::vector<Record> records_;
  std::unique_ptr<Record> placed_;  // placed, not yet listed
  bool open_entry_ = false;
  bool closed_ = false;
  std::uint64_t offset_ = 0;
  std::string buffer_;
};

// The bytes to reserve at the start of the archive for a placed entry's
// local header (its classic form; a stream that needs ZIP64 is moved up).
std::uint64_t PlacedHeaderSize(std::string_view name);

// MS-DOS date and time fields of a moment, in UTC.
void DosDateTime(std::time_t when, std::uint16_t* date, std::uint16_t* time);

}  // namespace code
