#pragma once
// The Deflate stream of one batch file, made on a second thread while the
// file is written, so that packing copies the stream (Zip.h, DeflatedAhead)
// instead of reading and deflating the file again after the last line.
//
// The stream goes to a scratch file, never to memory: the thread holds a few
// write-outs at a time whatever the file's size. The scratch file has no name
// in the batch folder and goes with its handle, so a stopped or killed run
// leaves nothing of it for a later archive. The stream depends only on the
// bytes and on how they were cut into write-outs, never on thread timing, so
// a batch gives the same archive on every run.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Platform.h"

namespace code {

// A file at the top of the folder whose Deflate stream was made while it was
// written (below): the walk copies the stream instead of deflating
// the file. The stream lies in a scratch file outside the folder.
struct DeflatedAhead {
  std::string name;                        // the file's name in the folder
  platform::OutputFile* stream = nullptr;  // open, read from offset 0
  std::uint64_t stream_size = 0;           // bytes of the stream
  bool complete = false;                   // otherwise the walk deflates the file itself
  std::uint64_t size = 0;                  // of the file's bytes that the stream holds
  std::uint32_t crc = 0;                   // CRC-32 of those bytes
};

class DeflateAhead {
 public:
  DeflateAhead() = default;
  DeflateAhead(const DeflateAhead&) = delete;
  DeflateAhead& operator=(const DeflateAhead&) = delete;
  ~DeflateAhead();  // Abort

  // Starts deflating the file `name`, the stream going to a scratch file in
  // `scratch_folder` (ending in the separator; on the batch folder's file
  // system, outside the batch folder). Returns false, and stays off, when the
  // scratch file cannot be made.
  bool Start(std::string_view scratch_folder, std::string_view name);
  bool started() const { return thread_.joinable(); }

  // Takes the file's next write-out, already on disk, and leaves `bytes`
  // empty; waits while the thread is several write-outs behind.
  void Take(std::string& bytes);

  // Ends the stream and waits for the thread. The result reads the stream
  // from the scratch file, open until Abort; it is complete unless deflating
  // or writing the stream failed, and then the walk deflates the file itself.
  // Without a Start it holds no stream.
  DeflatedAhead Finish();

  // Stops the thread and closes the scratch file, dropping the stream.
  void Abort();

 private:
  static constexpr int kSlots = 2;

  void Run();
  void Stop(bool abort);

  std::thread thread_;
  platform::OutputFile stream_;
  DeflatedAhead result_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Write-outs waiting for the thread, oldest (the one it works on) at
  // `next_`; the other slots hold spare buffers that Take hands back, in
  // turn, so the same few buffers serve every write-out.
  std::string slots_[kSlots];
  int next_ = 0, waiting_ = 0;
  bool ending_ = false, aborted_ = false;
};

}  // namespace code
