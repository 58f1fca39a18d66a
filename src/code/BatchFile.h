#pragma once
// The batch folder's text files (max.txt, mid.txt, min.txt).

#include <string>
#include <string_view>

#include "Result.h"
#include "platform/Platform.h"

namespace code {

class DeflateAhead;

// A batch text file. Lines are gathered in a buffer and written out in
// pieces of a fixed size, a line's end going with the next piece; Flush puts
// every gathered byte on disk.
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
  Result<platform::FileId> Id() const { return file_.Id(); }
  // Hands every write-out to `ahead` (which must outlive the file's last
  // Flush), which writes it to the file on its own thread and deflates it;
  // Flush waits until all is written.
  void DeflateAlongside(DeflateAhead* ahead) { ahead_ = ahead; }

 private:
  Status WriteOut();

  platform::OutputFile file_;
  std::string buffer_;
  std::string carry_;  // the bytes past a write-out, while it is written
  DeflateAhead* ahead_ = nullptr;
};

// Makes `folder` and its parents; when it cannot, the fatal stop
// "create directory <shown> failed." (`shown`: the batch folder it is for).
Status MakeFoldersOrStop(std::string_view folder, std::string_view shown);

// Creates `folder` (ending in the separator) with its parents and opens
// folder + name + ".txt" empty for writing. Fatal stop when the folder cannot
// be made ("create directory <folder> failed.") or the file not opened.
BatchFile getWriteFile(std::string_view folder, std::string_view name);
// The same inside the held `held` (whose path is `folder`): the file is made
// in that very folder, whatever `folder` names meanwhile.
BatchFile getWriteFile(const platform::Folder& held, std::string_view folder,
                       std::string_view name);

// Appends the line and a line feed. A failed write is a fatal Status with the
// platform's description: the caller puts its other buffers on disk and stops.
Status writeLineToFile(BatchFile& file, std::string_view line);

}  // namespace code
