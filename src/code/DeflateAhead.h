#pragma once
// The Deflate stream of one batch file, made on a second thread while the
// file is written, straight into the archive file at the place the entry's
// data takes (Zip.h, ZipWriter::Place), so that packing has only the small
// files and the central directory left after the last line.
//
// The thread holds a few write-outs at a time whatever the file's size. The
// stream depends only on the bytes and on how they were cut into write-outs,
// never on thread timing, so a batch gives the same archive on every run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Result.h"
#include "platform/Lock.h"
#include "platform/Platform.h"

namespace code {

// A file at the top of the folder whose Deflate stream was made while it was
// written (below), standing in the archive file behind the bytes reserved
// for the entry's local header.
struct DeflatedAhead {
  std::string name;                        // the file's name in the folder
  platform::OutputFile* stream = nullptr;  // the archive file it stands in
  std::uint64_t stream_size = 0;           // bytes of the stream
  bool complete = false;                   // otherwise the archive is made afresh
  std::uint64_t size = 0;                  // of the file's bytes that the stream holds
  std::uint32_t crc = 0;                   // CRC-32 of those bytes
};

class DeflateAhead {
 public:
  DeflateAhead() = default;
  DeflateAhead(const DeflateAhead&) = delete;
  DeflateAhead& operator=(const DeflateAhead&) = delete;
  ~DeflateAhead();  // Abort

  // Starts deflating the file `name` into `archive` (empty, open until the
  // packing ends): the entry's reserved header bytes first, then the stream.
  bool Start(platform::OutputFile* archive, std::string_view name);
  bool started() const { return thread_.joinable(); }

  // Takes the file's next write-out and leaves in `bytes` an empty spare
  // buffer, its storage written over on the calling thread; the write-out is
  // written to `file` (the same file every time, in order) and deflated. While the
  // deflating is what holds the run up (the caller last had to wait for it)
  // and the thread is busy deflating what is already in the file, the caller
  // writes it at once; otherwise the thread writes it before deflating it,
  // so the writing goes to whichever thread has time. Waits while the thread is
  // several write-outs behind. After a failed write to the file, nothing more
  // is written and every call returns that write's error.
  Status Take(platform::OutputFile& file, std::string& bytes);

  // Waits until every write-out taken is written to the file; the first
  // write's error, if any.
  Status Drain();

  // Ends the stream and waits for the thread. The result is complete unless
  // deflating or writing the stream failed, and then the archive file must be
  // begun again. Without a Start it holds no stream.
  DeflatedAhead Finish();

  // Stops the thread, dropping the stream.
  void Abort();

 private:
  // Three write-outs in hand run as fast as four, in 256 KiB less memory.
  static constexpr int kSlots = 3;

  void Run();
  void Stop(bool abort);

  std::thread thread_;
  platform::OutputFile* stream_ = nullptr;
  DeflatedAhead result_;
  platform::Mutex mutex_;
  platform::Condition changed_;
  // Write-outs waiting for the thread, oldest (the one it works on) at
  // `next_`; the other slots hold spare buffers that Take hands back, in
  // turn, so the same few buffers serve every write-out.
  std::string slots_[kSlots];
  bool written_[kSlots] = {};  // already in the file: the main thread wrote it
  int next_ = 0, waiting_ = 0;
  int unwritten_ = 0;  // write-outs taken and not yet in the file
  bool ending_ = false, aborted_ = false;
  // The deflating holds the run up: Take last waited for a slot more
  // recently than the thread waited for a write-out.
  bool behind_ = false;
  platform::OutputFile* file_ = nullptr;    // where the write-outs go
  std::optional<std::string> write_error_;  // the file's first failed write
};

}  // namespace code
