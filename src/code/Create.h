#pragma once
// Batch generation: the create action for one batch id, and the batch
// folder's text files.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "Result.h"
#include "platform/Platform.h"
#include "unit/Json.h"
#include "unit/Option.h"

namespace code {

class DeflateAhead;

// The whole create action for one batch id: {"file": archive path}, or an
// empty Map and the error. Fatal stop when a batch file cannot be made or
// written, or a code does not fit its length.
unit::MapResult CreateFile(const unit::LaunchToken& token, std::string_view batch);

// A batch text file. Lines are gathered whole in a buffer and written out in
// large pieces; Flush puts every gathered byte on disk.
class BatchFile {
 public:
  BatchFile() = default;
  explicit BatchFile(platform::OutputFile file) : file_(std::move(file)) {}

  // Adds `line` and a line feed; writes out when the buffer is full.
  Status Append(std::string_view line);
  Status Flush();
  // Flushes (errors dropped) and closes.
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  // Hands every write-out, once on disk, to `ahead` too (which must outlive
  // the file's last Flush).
  void DeflateAlongside(DeflateAhead* ahead) { ahead_ = ahead; }

 private:
  platform::OutputFile file_;
  std::string buffer_;
  DeflateAhead* ahead_ = nullptr;
};

// Creates `folder` (ending in the separator) with its parents and opens
// folder + name + ".txt" empty for writing. Fatal stop when the folder cannot
// be made ("create directory <folder> failed.") or the file not opened.
BatchFile getWriteFile(std::string_view folder, std::string_view name);

// Appends the line and a line feed. A failed write is a fatal Status with the
// platform's description: the caller puts its other buffers on disk and stops.
Status writeLineToFile(BatchFile& file, std::string_view line);

// Progress of line i of count: 100 * (i + 1) / count, six decimals, padded
// with "0" to 10 characters, then "%".
std::string ProgressText(std::int64_t i, std::int64_t count);
// The same, replacing `out`'s content without a new allocation.
void ProgressText(std::string& out, std::int64_t i, std::int64_t count);

// Elapsed time as 0s, 850µs, 12.345ms, 1.5s, 2m3.25s, 1h0m0s.
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

}  // namespace code
