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

#include "Result.h"

namespace platform {

// The separator that file-system paths get appended: "\" on Windows, "/" elsewhere.
extern const char kPathSeparator;

// --- The process ---

// The command line as UTF-8 texts, the program name first. On Windows it is
// rebuilt from the UTF-16 command line (argv would be in the ANSI code page);
// elsewhere it is argv as given.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Opens the null device on each of standard input, output and error that is
// closed, so that no file the process opens later takes its number and
// receives the log or the envelope (POSIX; Windows never hands a file a
// standard handle). False when one stays closed.
bool OpenClosedStandardStreams();

// Makes a write to a stream whose reader has gone fail like any other write,
// instead of ending the process (SIGPIPE on POSIX hosts; nothing on Windows).
void IgnoreBrokenPipes();

// Full path of the running executable, UTF-8; nullopt when the platform cannot tell.
std::optional<std::string> ExecutablePath();

// Current working folder, UTF-8; nullopt when the platform cannot tell.
std::optional<std::string> WorkingFolder();

// Writes all bytes to standard output / standard error. Returns false on failure.
bool WriteStdout(std::string_view data);
bool WriteStderr(std::string_view data);

// All of standard input; nullopt when it cannot be read.
std::optional<std::string> ReadStdin();

// Whether standard input is a terminal (a console on Windows).
bool StdinIsTerminal();

// The process id, for telling runs apart in a shared log.
std::int64_t ProcessId();

// The environment variable's value; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// --- Stops asked for ---

// From now on SIGTERM, SIGINT and SIGHUP (Windows: Ctrl-C, Ctrl-Break, the
// console's close, log-off and shut-down) no longer end the process: they are
// only noted, for StopRequested to tell. Until it is called they keep their
// default effect.
void CatchStopRequests();

// 0 while no stop was asked for; else what asked first (a signal number, on
// Windows the console event + 1). Cheap enough for a per-line check.
int StopRequested();

// The name of what StopRequested gave: "SIGTERM", "CTRL_C_EVENT", ...
std::string StopName(int stop);

// The exit status after a stop: 128 + the signal number; 130 on Windows for
// every console event.
int StopStatus(int stop);

// Ends the process with StopStatus(stop). On Windows also lets a console
// close go on, which waits (within the system's few seconds) for this.
[[noreturn]] void EndAfterStop(int stop);

// Whether `folder` (ending in a separator) lies in a system folder, where
// nothing is to be written by default: /usr, /bin and /sbin on POSIX hosts,
// none on Windows; the test hook NOLQ_TEST_SYSTEM_FOLDER names one more.
bool InSystemFolder(std::string_view folder);

// The current time. On Windows read from the system clock directly: the C
// runtime's time() also looks up the time zone on every call.
std::time_t Now();

// Local broken-down time of a moment.
std::tm LocalTime(std::time_t when);

// --- Paths ---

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

// Whether the last element of `path` is within the host's limit on one name:
// on POSIX hosts the bytes the file system allows (pathconf's NAME_MAX for the
// nearest folder that exists, else 255), on Windows 255 UTF-16 units.
bool NameFitsLimit(std::string_view path);

// Whether a symbolic link stands at the path (on Windows any reparse point,
// junctions included). A final separator is ignored, so "dir/" asks about
// "dir" itself rather than what it leads to.
bool IsLink(std::string_view path);

// Whether a plain folder (not a link to one) stands at the path.
bool IsFolder(std::string_view path);

// The path in the form every file-system call of this host takes: on Windows
// the extended-length form ("\\?\" + the absolute path, "\\?\UNC\" for a
// share), so that folders of any depth work; elsewhere unchanged. Messages
// keep naming the path as it was given.
std::filesystem::path SystemPath(const std::filesystem::path& path);

// What stands at a path, its link not followed.
struct ItemInfo {
  enum class Kind { kFile, kFolder, kLink, kOther };
  Kind kind = Kind::kOther;
  std::uint32_t permissions = 0;  // POSIX permission bits (07777)
  std::time_t mtime = 0;
  std::uint64_t size = 0;  // of a file
};
// On failure the error is "examine <path>: <reason>".
Result<ItemInfo> Examine(std::string_view path);

// The names in a folder, without "." and "..", in no set order. On failure the
// error is "list <path>: <reason>".
Result<std::vector<std::string>> ListFolder(std::string_view path);

// Makes the folder and any missing folders above it; one already there is no error.
Status MakeFolders(std::string_view path);

// Removes the file (or empty folder) at `path`; failure is left for the next
// open of the path to meet.
void RemoveFile(std::string_view path);

// Removes the file, link or folder tree at `path` without following any link:
// a link is removed itself, never what it leads to. Nothing there is no error.
Status RemoveTree(std::string_view path);

// Removes from `folder` (ending in the separator) the hidden scratch files
// `~nolq-<pid>-<n>.tmp` that 1.2 runs on Windows could leave when the system
// did not delete them; one a live process holds stays. Nothing elsewhere.
void RemoveStaleScratch(std::string_view folder);

// Puts the file `from` in the place of `to` in one step, replacing a file
// that stands there: a reader of `to` sees the old file or the new one, never
// a mixture.
Status RenameOver(std::string_view from, std::string_view to);

// Puts the folder's list of names on the disk, so that a rename into it
// survives a power loss (POSIX; Windows renames write through already).
Status SyncFolder(std::string_view folder);

// --- Files ---

// What the system opens a file as: a HANDLE on Windows (an invalid one kept as
// nullptr), a descriptor elsewhere.
#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

// Which file an open handle reaches: equal ids, the same file.
struct FileId {
  std::uint64_t volume = 0, index = 0;
  bool operator==(const FileId&) const = default;
};

class Folder;

// A file opened for writing, without a buffer of its own. Move-only; closed on
// destruction.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  // Creates or truncates the file for reading and writing (mode 0666 less the
  // mask). On failure the error is "open <path>: <reason>".
  static Result<OutputFile> Open(std::string_view path);

  // Open, but the file `name` inside `folder`, reached through the held
  // folder where the system allows (POSIX), whatever its path now names;
  // whatever stands at the name (a file, a link, an empty folder) is removed
  // first. Errors name `shown`.
  static Result<OutputFile> OpenIn(const Folder& folder, std::string_view name,
                                   std::string_view shown);

  // Writes all bytes. On failure the error is "write <path>: <reason>".
  Status Write(std::string_view data);

  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  // On failure the error is "read <path>: <reason>".
  Result<size_t> ReadAt(std::uint64_t offset, char* data, size_t size);

  // Writes all bytes at `offset`, leaving where Write goes on unchanged.
  Status WriteAt(std::uint64_t offset, std::string_view data);

  // Asks the system to start putting the bytes before `end` on the disk
  // without waiting, so that a later Sync has little left to do (Linux; a
  // no-op elsewhere).
  void StartWriteback(std::uint64_t end);

  // Empties the file; Write starts again at its beginning.
  Status Restart();

  // Puts the file's data on the disk. On failure the error is "flush <path>: <reason>".
  Status Sync();

  Result<FileId> Id() const;

  bool IsOpen() const { return handle_ != kNoHandle; }
  void Close();
  const std::string& path() const { return path_; }

 private:
  NativeHandle handle_ = kNoHandle;
  std::string path_;
};

// A file opened for reading. Move-only; closed on destruction.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  // Reads up to `size` bytes where the last read ended; 0 at the end. On
  // failure the error is "read <path>: <reason>".
  Result<size_t> Read(char* data, size_t size);
  bool IsOpen() const { return handle_ != kNoHandle; }
  void Close();
  const std::string& path() const { return path_; }

 private:
  friend class Folder;
  NativeHandle handle_ = kNoHandle;
  std::string path_;
};

struct FolderItem;

// A folder held open, so that a walk reaches what this folder holds and
// nothing a link or a replaced path leads to. Move-only.
class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  ~Folder();

  // Opens the folder at `path`; a link there, or anything but a folder, is an
  // error ("examine <path without its final separator>: <reason>").
  static Result<Folder> Open(std::string_view path);

  // What the folder is (kind kFolder); "examine <path>: <reason>".
  Result<ItemInfo> Examine() const;

  // Whether `path` (a final link not followed) names this very folder.
  bool IsAt(std::string_view path) const;

  // The names it holds, without "." and ".."; "list <path>: <reason>".
  Result<std::vector<std::string>> List() const;

  // Opens the item `name` inside without following a link: a folder or a
  // regular file comes back open; a link or anything else only examined.
  Result<FolderItem> OpenItem(std::string_view name) const;

  bool IsOpen() const { return handle_ != kNoHandle; }
  void Close();
  const std::string& path() const { return path_; }  // ends without a separator
  NativeHandle handle() const { return handle_; }
  const FileId& id() const { return id_; }

 private:
  NativeHandle handle_ = kNoHandle;
  std::string path_;
  FileId id_;
};

struct FolderItem {
  ItemInfo info;
  FileId id;
  InputFile file;  // open for a regular file
  Folder folder;   // open for a folder
};

// An exclusive lock on a lock file, held while the object lives. On release
// the file is removed; if the process dies, the system drops the lock and a
// later TryLock takes it over (on POSIX hosts the empty file stays until then).
class FileLock {
 public:
  enum class Outcome { kLocked, kBusy, kFailed };

  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

  // Takes the lock at `path` without waiting: kBusy when another holder has
  // it, kFailed (with `error`) when the lock file cannot be made or locked.
  Outcome TryLock(std::string_view path, std::string* error);

 private:
  void Release();

  NativeHandle handle_ = kNoHandle;  // on Windows opened with delete-on-close
  std::string path_;
};

}  // namespace platform
