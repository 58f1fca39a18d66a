#pragma once
// The platform layer: everything that differs between Windows and POSIX hosts.
// Nothing outside src/platform/ includes an OS header.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The separator that file-system paths get appended: "\" on Windows, "/" elsewhere.
extern const char kPathSeparator;

// The process's command line as UTF-8 texts, the program name first.
std::vector<std::string> Arguments();

// Full path of the running executable, UTF-8; nullopt when the platform cannot tell.
std::optional<std::string> ExecutablePath();

// Current working folder, UTF-8; nullopt when the platform cannot tell.
std::optional<std::string> WorkingFolder();

// The folder part of a path: without its last element, cleaned; it ends in a
// separator only at the root.
std::string DirectoryOf(std::string_view path);

// A UTF-8 path text as a path the file system takes.
std::filesystem::path ToPath(std::string_view utf8);
// A path as UTF-8 text.
std::string FromPath(const std::filesystem::path& path);

// False only when the path's attributes cannot be queried because it does not
// exist; a symbolic link at the end is not followed.
bool PathExists(std::string_view path);

// Writes all bytes to standard output / standard error. Returns false on failure.
bool WriteStdout(std::string_view data);
bool WriteStderr(std::string_view data);

// Local broken-down time of a moment.
std::tm LocalTime(std::time_t when);

// A file opened for writing, without a buffer of its own.
class WriteFile {
 public:
  WriteFile() = default;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;
  WriteFile(WriteFile&& other) noexcept;
  WriteFile& operator=(WriteFile&& other) noexcept;
  ~WriteFile();

  // Creates or truncates the file for reading and writing (mode 0666 less the
  // mask). On failure the error is "open <path>: <reason>".
  static std::optional<std::string> Open(std::string_view path, WriteFile* out);

  // Writes all bytes. On failure the error is "write <path>: <reason>".
  std::optional<std::string> Write(std::string_view data);

  bool IsOpen() const { return handle_ != -1; }
  void Close();
  const std::string& path() const { return path_; }

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace platform
