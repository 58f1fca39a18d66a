// POSIX side of the platform layer. Only ExecutablePath asks something that
// POSIX does not define (Linux's /proc/self/exe); elsewhere it reports "unknown"
// and the callers' fallback applies.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/Platform.h"

namespace platform {

const char kPathSeparator = '/';

namespace {

std::string ErrnoText(int err) { return std::generic_category().message(err); }

bool WriteAllFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

std::optional<std::string> ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) {
    return std::nullopt;
  }
  return p.string();
}

std::optional<std::string> WorkingFolder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec || p.empty()) {
    return std::nullopt;
  }
  return p.string();
}

std::string DirectoryOf(std::string_view path) {
  auto parent = std::filesystem::path(std::string(path)).parent_path().lexically_normal();
  std::string text = parent.string();
  if (text.empty()) {
    return ".";
  }
  // lexically_normal keeps a trailing separator on "a/b/"; only the root keeps one.
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

std::filesystem::path ToPath(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string FromPath(const std::filesystem::path& path) { return path.string(); }

bool PathExists(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  struct stat st;
  if (::lstat(std::string(path).c_str(), &st) == 0) {
    return true;
  }
  return !(errno == ENOENT || errno == ENOTDIR);
}

bool WriteStdout(std::string_view data) { return WriteAllFd(STDOUT_FILENO, data); }
bool WriteStderr(std::string_view data) { return WriteAllFd(STDERR_FILENO, data); }

std::optional<std::string> ReadStdin() {
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) {
      return all;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    all.append(buf, static_cast<size_t>(n));
  }
}

std::tm LocalTime(std::time_t when) {
  std::tm out{};
  localtime_r(&when, &out);
  return out;
}

Result<OutputFile> OutputFile::Open(std::string_view path) {
  OutputFile file;
  file.path_ = std::string(path);
  file.handle_ = ::open(file.path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file.handle_ < 0) {
    file.handle_ = kNoHandle;
    return Fail(OutputFile(), "open " + file.path_ + ": " + ErrnoText(errno));
  }
  return Ok(std::move(file));
}

Status OutputFile::Write(std::string_view data) {
  if (!WriteAllFd(handle_, data)) {
    return Status::Error("write " + path_ + ": " + ErrnoText(errno));
  }
  return Status::Ok();
}

void OutputFile::Close() {
  if (handle_ != kNoHandle) {
    ::close(handle_);
    handle_ = kNoHandle;
  }
}

}  // namespace platform
