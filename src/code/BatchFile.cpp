// The batch text files: lines gathered in a large buffer and written out in
// pieces of one size, or handed to the ahead deflater, which writes them.

#include "code/BatchFile.h"

#include "code/DeflateAhead.h"
#include "unit/Log.h"
#include "unit/Option.h"

namespace code {

namespace {

// A write-out is this many bytes exactly, however the lines fall: whole pages
// at page-aligned offsets cost the system about a quarter less to take in
// than pieces cut at line ends, where each page at a cut is taken in twice.
constexpr size_t kFileBufferSize = 256 * 1024;

}  // namespace

Status MakeFoldersOrStop(std::string_view folder, std::string_view shown) {
  if (Status made = platform::MakeFolders(folder); !made.ok()) {
    unit::NoteErrorKind(unit::ErrorKind::kIo);
    unit::Log(*made.error);  // the system's reason, which the stop's fixed words leave out
    // The message carries its own line end.
    return Status::Stop("create directory " + std::string(shown) + " failed.\n");
  }
  return Status::Ok();
}

Status BatchFile::Append(std::string_view line) {
  buffer_.append(line);
  buffer_.push_back('\n');
  while (buffer_.size() >= kFileBufferSize) {
    carry_.assign(buffer_, kFileBufferSize);
    buffer_.resize(kFileBufferSize);
    Status s = WriteOut();
    buffer_.append(carry_);  // WriteOut left it empty
    if (!s.ok()) {
      return s;
    }
  }
  return Status::Ok();
}

Status BatchFile::WriteOut() {
  if (buffer_.empty()) {
    return Status::Ok();
  }
  if (ahead_ != nullptr && ahead_->started()) {
    return ahead_->Take(file_, buffer_);
  }
  Status s = file_.Write(buffer_);
  buffer_.clear();
  return s;
}

Status BatchFile::Flush() {
  Status s = WriteOut();
  if (s.ok() && ahead_ != nullptr) {
    s = ahead_->Drain();
  }
  return s;
}

void BatchFile::Close() {
  (void)Flush();  // closing is the clean-up, which reports nothing
  file_.Close();
}

BatchFile getWriteFile(std::string_view folder, std::string_view name) {
  std::string path = std::string(folder) + std::string(name) + ".txt";
  if (Status s = MakeFoldersOrStop(folder, folder); !s.ok()) {
    unit::Fatal(*s.error);
  }
  if (unit::CheckFileExist(path)) {
    platform::RemoveFile(path);  // the open below meets any obstacle
  }
  auto [file, err] = platform::OutputFile::Open(path);
  if (err) {
    unit::Fatal(*err);
  }
  return BatchFile(std::move(file));
}

BatchFile getWriteFile(const platform::Folder& held, std::string_view folder,
                       std::string_view name) {
  const std::string own = std::string(name) + ".txt";
  auto [file, err] = platform::OutputFile::OpenIn(held, own, std::string(folder) + own);
  if (err) {
    unit::Fatal(*err);
  }
  return BatchFile(std::move(file));
}

Status writeLineToFile(BatchFile& file, std::string_view line) {
  if (Status s = file.Append(line); !s.ok()) {
    return Status::Stop(std::move(*s.error));
  }
  return Status::Ok();
}

}  // namespace code
