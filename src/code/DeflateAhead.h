#pragma once
// The Deflate stream of one batch file, made on a second thread while the
// file is written, so that packing copies the stream (Zip.h, DeflatedAhead)
// instead of reading and deflating the file again after the last line.
//
// The stream goes to a file of its own in the batch folder, never to memory:
// the thread holds a few write-outs at a time whatever the file's size. The
// stream depends only on the bytes and on how they were cut into write-outs,
// never on thread timing, so a batch gives the same archive on every run.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "code/Zip.h"
#include "platform/Platform.h"

namespace code {

class DeflateAhead {
 public:
  DeflateAhead() = default;
  DeflateAhead(const DeflateAhead&) = delete;
  DeflateAhead& operator=(const DeflateAhead&) = delete;
  ~DeflateAhead();  // Abort

  // Starts deflating the file `name` of `folder` (ending in the separator),
  // the stream going to folder + name + kStreamSuffix. Returns false, and
  // stays off, when something already stands at that path or it cannot be made.
  bool Start(std::string_view folder, std::string_view name);
  bool started() const { return thread_.joinable(); }

  // Takes the file's next write-out, already on disk, and leaves `bytes`
  // empty; waits while the thread is several write-outs behind.
  void Take(std::string& bytes);

  // Ends the stream and waits for the thread. The result names the stream's
  // file (which the walk leaves out); it is complete unless deflating or
  // writing the stream failed, and then the walk deflates the file itself.
  // Without a Start it names no stream.
  DeflatedAhead Finish();

  // Stops the thread and closes the stream's file, dropping the stream.
  void Abort();

  static constexpr std::string_view kStreamSuffix = ".deflate";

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
