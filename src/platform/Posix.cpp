// POSIX side of the platform layer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/Platform.h"

namespace platform {

const char kPathSeparator = '/';

namespace {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU variant returns the text, which may not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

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

std::vector<std::string> Arguments() {
  // The kernel keeps the argument vector exactly as it was passed: NUL-separated.
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) {
      end = all.size();
    }
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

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

std::filesystem::path ToPath(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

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

std::tm LocalTime(std::time_t when) {
  std::tm out{};
  localtime_r(&when, &out);
  return out;
}

std::optional<std::string> WriteFile::Open(std::string_view path, WriteFile* out) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return "open " + p + ": " + ErrnoText(errno);
  }
  out->Close();
  out->handle_ = fd;
  out->path_ = std::move(p);
  return std::nullopt;
}

std::optional<std::string> WriteFile::Write(std::string_view data) {
  if (!WriteAllFd(static_cast<int>(handle_), data)) {
    return "write " + path_ + ": " + ErrnoText(errno);
  }
  return std::nullopt;
}

void WriteFile::Close() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

}  // namespace platform
