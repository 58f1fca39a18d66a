// POSIX side of the platform layer. Only ExecutablePath asks something that
// POSIX does not define (Linux's /proc/self/exe); elsewhere it reports "unknown"
// and the callers' fallback applies.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>  // NAME_MAX
#include <cstdio>   // rename
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/Platform.h"

namespace platform {

// Carries out the platform layer's work with system calls on raw descriptors and with
// std::filesystem, turning failures into errno text or an error_code message. A Folder holds an
// open descriptor, and its List and OpenItem, like OutputFile::OpenIn, reach names relative to it,
// so a path replaced meanwhile does not redirect them. A stop travels from the signal handler
// through one atomic to StopRequested, whose number the caller can hand to StopName, StopStatus or
// EndAfterStop; CatchStopRequests has to run first. Where cleanup follows a failed call, errno is
// saved beforehand, because the cleanup may overwrite it.
const char kPathSeparator = '/';

namespace {

std::string ErrnoText(int err) { return std::generic_category().message(err); }

// write may take fewer bytes than offered, so the part taken is cut off and the rest offered
// again: of 10 bytes with 4 taken, the next call gets 6. Empty data succeeds without a call. On
// false, errno still belongs to the failed write, which OutputFile::Write relies on, and earlier
// bytes may already be out.
bool WriteAllFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal came before any byte was taken; nothing is lost by offering the same bytes again.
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

bool OpenClosedStandardStreams() {
  // The upward order matters because open hands out the lowest free number: with 0 and 2 closed,
  // the first open gives 0 and the next gives 2.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Asking for the descriptor flags changes nothing; only EBADF means that the number is closed.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free number: `fd` itself, the ones below being open.
    const int opened = ::open("/dev/null", O_RDWR);
    // Any other number means the gap was not filled, so a descriptor opened by mistake is given
    // back before failure is reported.
    if (opened != fd) {
      if (opened >= 0) {
        ::close(opened);
      }
      return false;
    }
  }
  return true;
}

// With the signal ignored, write fails with EPIPE instead, and WriteAllFd returns false.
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
  // The parent is taken before the text is cleaned: "a/x/../f" gives "a/x/..", then "a/", and the
  // loop below leaves "a". For "a/b/" the last element is the empty name after the separator, so
  // the result is "a/b", not "a".
  auto parent = std::filesystem::path(std::string(path)).parent_path().lexically_normal();
  std::string text = parent.string();
  // A bare name such as "f" has an empty parent, which stands for the current folder.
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
  // ENOTDIR means that something above the last element is not a folder, so nothing can stand
  // here. Other errors, such as a folder that may not be searched, count as existing.
  return !(errno == ENOENT || errno == ENOTDIR);
}

namespace {

// The path without its final separators ("/" stays "/").
std::string WithoutFinalSeparator(std::string_view path) {
  // With a final separator lstat would follow a link to the folder behind it. The size check keeps
  // the root: "dir//" becomes "dir", "//" becomes "/".
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  return std::string(path);
}

}  // namespace

bool NameFitsLimit(std::string_view path) {
  const std::string text = WithoutFinalSeparator(path);
  const size_t cut = text.find_last_of('/');
  // For "/a/bcd" the last separator is at 2 and the size is 6, so the name has 6 - 2 - 1 = 3
  // bytes.
  const size_t name = cut == std::string::npos ? text.size() : text.size() - cut - 1;
  // The folder that will hold the name may not exist yet: ask the nearest that does.
  std::string folder = DirectoryOf(text);
  // The climb ends at the latest at "/" or ".", which DirectoryOf maps to themselves; without the
  // second test it could go on forever.
  while (!PathExists(folder) && DirectoryOf(folder) != folder) {
    folder = DirectoryOf(folder);
  }
  // pathconf returns -1 both for an error and for "no limit"; only an errno cleared beforehand
  // tells them apart.
  errno = 0;
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit < 0) {
    return errno != 0 ? name <= NAME_MAX : true;  // -1 and errno untouched: no limit
  }
  return name <= static_cast<size_t>(limit);
}

bool IsLink(std::string_view path) {
  struct stat st;
  return ::lstat(WithoutFinalSeparator(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsFolder(std::string_view path) {
  struct stat st;
  return ::lstat(WithoutFinalSeparator(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::filesystem::path SystemPath(const std::filesystem::path& path) { return path; }

namespace {

// A link shows up as kLink only when the caller filled `st` without following it, as lstat does.
ItemInfo InfoOf(const struct stat& st) {
  ItemInfo info;
  info.kind = S_ISREG(st.st_mode)   ? ItemInfo::Kind::kFile
              : S_ISDIR(st.st_mode) ? ItemInfo::Kind::kFolder
              : S_ISLNK(st.st_mode) ? ItemInfo::Kind::kLink
                                    : ItemInfo::Kind::kOther;
  // Drops the file type bits: 0100644 becomes 0644.
  info.permissions = static_cast<std::uint32_t>(st.st_mode) & 07777;
  info.mtime = st.st_mtime;
  info.size = static_cast<std::uint64_t>(st.st_size);
  return info;
}

}  // namespace

Result<ItemInfo> Examine(std::string_view path) {
  struct stat st;
  if (::lstat(std::string(path).c_str(), &st) != 0) {
    return Fail(ItemInfo{}, "examine " + std::string(path) + ": " + ErrnoText(errno));
  }
  return Ok(InfoOf(st));
}

Result<std::vector<std::string>> ListFolder(std::string_view path) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(ToPath(path), ec);
  // The iterator skips "." and ".." by itself. A failing increment sets ec and ends the loop, so
  // the check after it covers both opening and reading the folder.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    return Fail(std::move(names), "list " + std::string(path) + ": " + ec.message());
  }
  return Ok(std::move(names));
}

Status MakeFolders(std::string_view path) {
  std::error_code ec;
  // The return value is false for a folder already there, so only ec tells of a failure.
  std::filesystem::create_directories(ToPath(path), ec);
  if (ec) {
    return Status::Error("create directory " + std::string(path) + ": " + ec.message());
  }
  return Status::Ok();
}

void RemoveFile(std::string_view path) {
  std::error_code ec;
  std::filesystem::remove(ToPath(path), ec);
}

Status RemoveTree(std::string_view path) {
  // remove_all looks at each item with lstat and never descends through a link.
  std::error_code ec;
  // The final separator goes first, so that "link/" removes the link and not what it leads to.
  std::filesystem::remove_all(WithoutFinalSeparator(path), ec);
  if (ec) {
    return Status::Error("remove " + std::string(path) + ": " + ec.message());
  }
  return Status::Ok();
}

// rename works only within one file system; across two it fails, and nothing is copied instead.
Status RenameOver(std::string_view from, std::string_view to) {
  std::string src(from), dst(to);
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    return Status::Error("rename " + src + " to " + dst + ": " + ErrnoText(errno));
  }
  return Status::Ok();
}

Status SyncFolder(std::string_view folder) {
  // An empty folder text means the current folder, which open would not accept as "".
  const std::string path = folder.empty() ? "." : std::string(folder);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    // Saved before close, which may set errno itself.
    const int err = errno;
    if (fd >= 0) {
      ::close(fd);
    }
    return Status::Error("flush " + path + ": " + ErrnoText(err));
  }
  ::close(fd);
  return Status::Ok();
}

// Goes straight to the descriptor, past the buffers of stdio and iostreams, so text still waiting
// in those can come out later than this.
bool WriteStdout(std::string_view data) { return WriteAllFd(STDOUT_FILENO, data); }
bool WriteStderr(std::string_view data) { return WriteAllFd(STDERR_FILENO, data); }

std::optional<std::string> ReadStdin() {
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // Input that ends at once gives an empty string; nullopt is kept for a read error, which also
    // drops what was read so far.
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

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::int64_t ProcessId() { return static_cast<std::int64_t>(::getpid()); }

std::optional<std::string> EnvironmentValue(const char* name) {
  // A variable set to nothing gives an empty string, not nullopt. The value is copied because a
  // later change of the environment may invalidate the pointer.
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

namespace {

// Written by the signal handler only, which is why it is process-wide.
std::atomic<int> stop_signal{0};
// The handler may interrupt a thread in the middle of an access to the atomic; if that took a
// lock, the handler could wait for it forever.
static_assert(std::atomic<int>::is_always_lock_free);

// Only the first stop is kept, since the exchange succeeds only while the value is 0: SIGINT (2)
// followed by SIGTERM (15) leaves 2. The handler must stay limited to work that is allowed inside
// a signal handler.
void NoteStop(int signo) {
  int none = 0;
  stop_signal.compare_exchange_strong(none, signo);
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void CatchStopRequests() {
  struct sigaction note {};
  note.sa_handler = NoteStop;
  // Another stop signal may therefore interrupt the handler; the atomic exchange still lets just
  // one of them win.
  sigemptyset(&note.sa_mask);
  note.sa_flags = SA_RESTART;  // the run goes on to its next line, where it stops
  for (int signo : kStopSignals) {
    sigaction(signo, &note, nullptr);
  }
}

// Relaxed order is enough because the number stands alone: no other data is handed over with it.
int StopRequested() { return stop_signal.load(std::memory_order_relaxed); }

std::string StopName(int stop) {
  switch (stop) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(stop);
  }
}

// SIGINT (2) gives 130, SIGTERM (15) gives 143.
int StopStatus(int stop) { return 128 + stop; }

// exit runs the atexit handlers and static destructors but not those of objects on the stack. A
// FileLock there does not remove its file; the system drops the lock when the process ends.
void EndAfterStop(int stop) { std::exit(StopStatus(stop)); }

bool InSystemFolder(std::string_view folder) {
  // The final slash keeps "/usrlocal/" from matching "/usr/"; it is also why `folder` has to end
  // in a separator.
  std::vector<std::string> prefixes = {"/usr/", "/bin/", "/sbin/"};
  if (auto extra = EnvironmentValue("NOLQ_TEST_SYSTEM_FOLDER"); extra && !extra->empty()) {
    prefixes.push_back(extra->back() == '/' ? *extra : *extra + "/");
  }
  for (const std::string& prefix : prefixes) {
    if (folder.substr(0, prefix.size()) == prefix) {
      return true;
    }
  }
  return false;
}

std::time_t Now() { return std::time(nullptr); }

std::tm LocalTime(std::time_t when) {
  // localtime_r fills this caller-owned value rather than a buffer shared between threads; it
  // stays zeroed if the conversion fails.
  std::tm out{};
  localtime_r(&when, &out);
  return out;
}

Result<OutputFile> OutputFile::Open(std::string_view path) {
  OutputFile file;
  file.path_ = std::string(path);
  // O_NOFOLLOW makes a link at the last element an error instead of truncating the file it leads
  // to, and O_CLOEXEC keeps the descriptor out of programs started later. Reading is allowed too,
  // because ReadAt uses the same handle.
  file.handle_ =
      ::open(file.path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (file.handle_ < 0) {
    file.handle_ = kNoHandle;
    return Fail(OutputFile(), "open " + file.path_ + ": " + ErrnoText(errno));
  }
  return Ok(std::move(file));
}

Result<OutputFile> OutputFile::OpenIn(const Folder& folder, std::string_view name,
                                      std::string_view shown) {
  OutputFile file;
  file.path_ = std::string(shown);
  const std::string own(name);
  // unlinkat without a flag removes files and links but refuses a folder, with EISDIR or EPERM
  // depending on the system. The second call then removes it if it is empty. A name that does not
  // exist is no obstacle.
  if (::unlinkat(folder.handle(), own.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
    (void)::unlinkat(folder.handle(), own.c_str(), AT_REMOVEDIR);  // the open meets any obstacle
  }
  file.handle_ = ::openat(folder.handle(), own.c_str(),
                          O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (file.handle_ < 0) {
    file.handle_ = kNoHandle;
    return Fail(OutputFile(), "open " + file.path_ + ": " + ErrnoText(errno));
  }
  return Ok(std::move(file));
}

void RemoveStaleScratch(std::string_view) {}  // no scratch file ever had a name here

Status OutputFile::Write(std::string_view data) {
  if (!WriteAllFd(handle_, data)) {
    return Status::Error("write " + path_ + ": " + ErrnoText(errno));
  }
  return Status::Ok();
}

Result<size_t> OutputFile::ReadAt(std::uint64_t offset, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    // pread takes its own offset and leaves the position where Write goes on alone. A short read
    // is continued: of 10 bytes with 6 read, the next call asks for 4 at offset + 6.
    ssize_t n = ::pread(handle_, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // The failed result still carries the count of bytes read before the error.
      return Fail(got, "read " + path_ + ": " + ErrnoText(errno));
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  return Ok(got);
}

Status OutputFile::WriteAt(std::uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(handle_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Status::Error("write " + path_ + ": " + ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    // Has to advance together with the data: of 8 bytes for offset 100 with 3 written, the
    // remaining 5 go to 103.
    offset += static_cast<std::uint64_t>(n);
  }
  return Status::Ok();
}

// Only a head start: it neither waits for the data nor covers the file's metadata, so Sync is
// still needed and a failure here is ignored.
void OutputFile::StartWriteback(std::uint64_t end) {
#ifdef __linux__
  (void)::sync_file_range(handle_, 0, static_cast<off_t>(end), SYNC_FILE_RANGE_WRITE);
#else
  (void)end;
#endif
}

Status OutputFile::Restart() {
  // Truncating does not move the position. Without the seek, a Write after 100 earlier bytes would
  // land at offset 100 and leave a gap of zeros before it.
  if (::ftruncate(handle_, 0) != 0 || ::lseek(handle_, 0, SEEK_SET) != 0) {
    return Status::Error("write " + path_ + ": " + ErrnoText(errno));
  }
  return Status::Ok();
}

namespace {

// Inode numbers are unique only within one device, so both are needed.
FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

Result<FileId> OutputFile::Id() const {
  struct stat st;
  if (::fstat(handle_, &st) != 0) {
    return Fail(FileId{}, "examine " + path_ + ": " + ErrnoText(errno));
  }
  return Ok(IdOf(st));
}

// Makes one successful read, which may return fewer bytes than asked for before the end; callers
// go on until they get 0.
Result<size_t> InputFile::Read(char* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(handle_, data, size);
    if (n >= 0) {
      return Ok(static_cast<size_t>(n));
    }
    if (errno != EINTR) {
      return Fail(size_t{0}, "read " + path_ + ": " + ErrnoText(errno));
    }
  }
}

void InputFile::Close() {
  if (handle_ != kNoHandle) {
    ::close(handle_);
    // Makes a second Close, or the destructor after Close, do nothing. The system reuses
    // descriptor numbers, so closing one twice could close an unrelated file.
    handle_ = kNoHandle;
  }
}

Result<Folder> Folder::Open(std::string_view path) {
  Folder folder;
  // O_NOFOLLOW concerns only the last element, and "link/" would still lead through the link, so
  // the separator goes first.
  folder.path_ = WithoutFinalSeparator(path);
  const int fd =
      ::open(folder.path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) {
      ::close(fd);
    }
    return Fail(Folder(), "examine " + folder.path_ + ": " + ErrnoText(err));
  }
  folder.handle_ = fd;
  // Taken from the open descriptor rather than the path, so the id belongs to the folder really
  // held; IsAt compares against it.
  folder.id_ = IdOf(st);
  return Ok(std::move(folder));
}

Result<ItemInfo> Folder::Examine() const {
  struct stat st;
  if (::fstat(handle_, &st) != 0) {
    return Fail(ItemInfo{}, "examine " + path_ + ": " + ErrnoText(errno));
  }
  return Ok(InfoOf(st));
}

// False once the folder was moved away and another put in its place, as the inode differs; also
// false for a link to the folder, since lstat sees the link.
bool Folder::IsAt(std::string_view path) const {
  struct stat st;
  return ::lstat(WithoutFinalSeparator(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         IdOf(st) == id_;
}

Result<std::vector<std::string>> Folder::List() const {
  std::vector<std::string> names;
  // A descriptor of its own: the listing's position is not shared with ours.
  const int fd = ::openat(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success `dir` owns the descriptor and closedir closes it; only when fdopendir fails must it
  // be closed here.
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    if (fd >= 0) {
      ::close(fd);
    }
    return Fail(std::move(names), "list " + path_ + ": " + ErrnoText(err));
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) {
    return Fail(std::move(names), "list " + path_ + ": " + ErrnoText(err));
  }
  return Ok(std::move(names));
}

Result<FolderItem> Folder::OpenItem(std::string_view name) const {
  FolderItem item;
  const std::string shown = path_ + "/" + std::string(name);
  const std::string own(name);
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  const int fd = ::openat(handle_, own.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    // Kept because fstatat below may change errno, and the message should name why the open
    // failed.
    const int err = errno;
    // A link (ELOOP), or an item that may not be opened: examined only.
    if ((err == ELOOP || err == EACCES || err == ENXIO) &&
        ::fstatat(handle_, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
      // Both handles stay closed here; callers tell such an item by info.kind. A regular file or
      // folder that may not be opened does not get this far and is reported as an error.
      item.info = InfoOf(st);
      item.id = IdOf(st);
      return Ok(std::move(item));
    }
    return Fail(std::move(item), "open " + shown + ": " + ErrnoText(err));
  }
  // Kind and id come from the descriptor just opened, not from another look at the name, so they
  // describe the very item handed back.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(std::move(item), "examine " + shown + ": " + ErrnoText(err));
  }
  item.info = InfoOf(st);
  item.id = IdOf(st);
  // Non-blocking mode was meant for the open alone and is taken off a regular file again. The
  // descriptor then passes to item.file or item.folder, which closes it; for other kinds it is
  // closed here.
  if (S_ISREG(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    item.file.handle_ = fd;
    item.file.path_ = shown;
  } else if (S_ISDIR(st.st_mode)) {
    item.folder.handle_ = fd;
    item.folder.path_ = shown;
    item.folder.id_ = item.id;
  } else {
    ::close(fd);
  }
  return Ok(std::move(item));
}

void Folder::Close() {
  if (handle_ != kNoHandle) {
    ::close(handle_);
    handle_ = kNoHandle;
  }
}

Status OutputFile::Sync() {
#ifdef __linux__
  // fdatasync leaves out metadata not needed to read the data back, such as times, but does write
  // a changed size. A new name in the folder needs SyncFolder as well.
  const int rc = ::fdatasync(handle_);
#else
  const int rc = ::fsync(handle_);
#endif
  if (rc != 0) {
    return Status::Error("flush " + path_ + ": " + ErrnoText(errno));
  }
  return Status::Ok();
}

// A failing close is not reported, so a caller who must know that the data arrived calls Sync
// first.
void OutputFile::Close() {
  if (handle_ != kNoHandle) {
    ::close(handle_);
    handle_ = kNoHandle;
  }
}

FileLock::Outcome FileLock::TryLock(std::string_view path, std::string* error) {
  // One object holds at most one lock. Without this, locking the same path again would meet its
  // own lock through a second descriptor and report kBusy.
  Release();
  std::string p(path);
  // A holder that releases removes the file: a lock taken on a file that is no
  // longer at the path is worthless, so try again on the new one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // An existing file is opened as it is, so one left by a process that died can be locked and
    // taken over.
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      *error = "open " + p + ": " + ErrnoText(errno);
      return Outcome::kFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) {
        return Outcome::kBusy;
      }
      *error = "lock " + p + ": " + ErrnoText(err);
      return Outcome::kFailed;
    }
    struct stat held, named;
    // Example: we open inode 7, its holder unlinks it and lets go, and we lock 7 while the path is
    // empty or already names inode 8. Someone else could lock 8 at the same time, so ours is
    // dropped and the open repeated.
    if (::fstat(fd, &held) == 0 && ::lstat(p.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      handle_ = fd;
      path_ = std::move(p);
      return Outcome::kLocked;
    }
    ::close(fd);
  }
  *error = "lock " + p + ": the lock file keeps changing";
  return Outcome::kFailed;
}

// handle_ is set only when TryLock succeeded, so a busy or failed attempt never removes another
// holder's file.
void FileLock::Release() {
  if (handle_ != kNoHandle) {
    // Removed while still held, so no one can lock the old file after us.
    ::unlink(path_.c_str());
    ::close(handle_);
    handle_ = kNoHandle;
  }
}

}  // namespace platform
