#pragma once
// Batch production: the batch folder's text files, the batch archive, and
// CreateFile, which expands a batch reply into them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Packs the tree under `folder` (ending in the separator) into `archive`.
// Returns an error only when the archive file cannot be created; a walk or
// write failure ends the archive early without error.
std::optional<std::string> zipDirectory(std::string_view folder, std::string_view archive,
                                        int level = 6);

// The whole create action for one batch id: {"file": archive path}, or an
// empty Map and the error.
unit::MapResult CreateFile(std::string_view batch);

// Progress of line i of count: 100 * (i + 1) / count, six decimals, padded
// with "0" to 10 characters, then "%".
std::string ProgressText(std::int64_t i, std::int64_t count);

// Elapsed time as 0s, 850µs, 12.345ms, 1.5s, 2m3.25s, 1h0m0s.
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

}  // namespace code
