#pragma once
// Batch production: the batch folder's text files, the batch archive, and
// CreateFile, which expands a batch reply into them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "code/Zip.h"
#include "platform/Platform.h"
#include "unit/Json.h"

namespace code {

// The same bytes in reverse order.
std::string reverse(std::string_view text);

// The URL check code of a code (width 4, the URL full value).
std::string MinUrlVerify(std::string_view code);

// A batch text file. Lines are gathered whole in a buffer and written out in
// large pieces; Flush puts every gathered byte on disk.
class BatchFile {
 public:
  BatchFile() = default;
  explicit BatchFile(platform::WriteFile file) : file_(std::move(file)) {}

  // Adds `line` and a line feed; writes out when the buffer is full.
  std::optional<std::string> Append(std::string_view line);
  std::optional<std::string> Flush();
  // Flushes (errors dropped) and closes.
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  platform::WriteFile file_;
  std::string buffer_;
};

// Creates `folder` (ending in the separator) with its parents and opens
// folder + name + ".txt" empty for writing. Fatal stop when the folder cannot
// be made ("create directory <folder> failed.") or the file not opened.
BatchFile getWriteFile(std::string_view folder, std::string_view name);

// Appends the line and a line feed. Fatal stop, with the platform's
// description, when the write fails.
void writeLineToFile(BatchFile& file, std::string_view line);

// How batch archives are deflated. Measured on 1,000,000 min lines of a
// 193-byte template (352 MB), medians of five: zlib level 6 packs them in
// 4.7 s to 58.7 MB; level 4 in 2.87 s to 62.2 MB; level 4 with deflateTune
// (good 8, lazy 8, nice 16, chain 2) in 2.47 s to 61.3 MB, 1.02 x Info-ZIP's
// -6; level 3 in 2.4 s to 67.9 MB (1.13 x); levels 1 and 2 give 66.7 MB or
// more; Z_FILTERED is smaller but slower at every level. Packing is most of
// create's time; this is the fastest setting that keeps the archive within
// 10% of a default zip.
inline constexpr DeflateParams kArchiveDeflate{4, 8, 8, 16, 2};

// Packs the tree under `folder` (ending in the separator) into `archive`.
// Returns an error only when the archive file cannot be created; a walk or
// write failure ends the archive early without error.
std::optional<std::string> zipDirectory(std::string_view folder, std::string_view archive,
                                        DeflateParams deflate = kArchiveDeflate);

// The whole create action for one batch id: {"file": archive path}, or an
// empty Map and the error.
unit::MapResult CreateFile(std::string_view batch);

// Progress of line i of count: 100 * (i + 1) / count, six decimals, padded
// with "0" to 10 characters, then "%".
std::string ProgressText(std::int64_t i, std::int64_t count);

// Elapsed time as 0s, 850µs, 12.345ms, 1.5s, 2m3.25s, 1h0m0s.
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

}  // namespace code
