// The host-independent part of WriteFile: ownership of the handle.

#include <utility>

#include "platform/Platform.h"

namespace platform {

WriteFile::WriteFile(WriteFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

WriteFile::~WriteFile() { Close(); }

}  // namespace platform
