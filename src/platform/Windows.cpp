// Windows side of the platform layer: UTF-16 at every system boundary, UTF-8 inside.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/WindowsText.h"

namespace platform {

const char kPathSeparator = '\\';

namespace {

std::string ErrorText(DWORD code) {
  std::string text = SystemMessage(code);
  return text.empty() ? "error " + std::to_string(code) : text;
}

bool WriteAllHandle(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return false;
    }
    data.remove_prefix(written);
  }
  return true;
}

// FILETIME counts 100 ns from 1601.
std::time_t UnixTime(const FILETIME& ft) {
  const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  return static_cast<std::time_t>(ticks / 10000000 - 11644473600ull);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// The one place where a path becomes what the system is handed: absolute and
// extended-length, so that no call stops at 260 characters. Device paths and
// paths already in that form pass unchanged.
std::wstring Extended(std::string_view path) {
  std::wstring w = ToWide(path);
  if (w.empty() || StartsWith(w, L"\\\\?\\") || StartsWith(w, L"\\\\.\\")) {
    return w;
  }
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    return w;
  }
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) {
    return w;
  }
  full.resize(n);
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
    return full;  // a device such as "NUL"
  }
  if (StartsWith(full, L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

// Extended() without final separators; a volume's root keeps its own.
std::wstring ExtendedItem(std::string_view path) {
  std::wstring w = Extended(path);
  auto root = [&w] {
    // "\\?\C:\" and "\\?\UNC\server\share\"
    if (w.size() == 7 && w[5] == L':') {
      return true;
    }
    return StartsWith(w, L"\\\\?\\UNC\\") && std::count(w.begin() + 8, w.end(), L'\\') <= 2;
  };
  while (w.size() > 1 && (w.back() == L'\\' || w.back() == L'/') && !root()) {
    w.pop_back();
  }
  return w;
}

// The volume and the path within it that an open handle reached; an empty
// path when the system cannot tell.
struct Reached {
  DWORD volume = 0;
  std::wstring path;
};
Reached ReachedBy(HANDLE h) {
  Reached at;
  BY_HANDLE_FILE_INFORMATION info;
  std::vector<char> buf(sizeof(FILE_NAME_INFO) + 65536);
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileNameInfo, buf.data(), static_cast<DWORD>(buf.size()))) {
    return at;
  }
  const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buf.data());
  at.volume = info.dwVolumeSerialNumber;
  at.path.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
  return at;
}

// Whether `h`, opened at the extended path `path`, holds the item bearing that
// name in its folder rather than what a link there leads to. Wine shows a Unix
// link to a file as that file, attributes and all; only the name the handle
// reports tells where it went.
bool OpenedInPlace(HANDLE h, const std::wstring& path) {
  const size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos) {
    return false;
  }
  std::wstring folder = path.substr(0, cut);
  if (folder.back() == L':') {
    folder.push_back(L'\\');  // a volume's root, not the volume itself
  }
  HANDLE f = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    return false;
  }
  Reached expected = ReachedBy(f);
  CloseHandle(f);
  const Reached actual = ReachedBy(h);
  if (expected.path.empty() || actual.path.empty() || expected.volume != actual.volume) {
    return false;
  }
  if (expected.path.back() != L'\\') {
    expected.path.push_back(L'\\');
  }
  expected.path.append(path, cut + 1);
  return CompareStringOrdinal(expected.path.data(), static_cast<int>(expected.path.size()),
                              actual.path.data(), static_cast<int>(actual.path.size()),
                              TRUE) == CSTR_EQUAL;
}

// Whether the handle holds a symbolic link or junction itself.
bool IsNameSurrogate(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
         ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          IsReparseTagNameSurrogate(tag.ReparseTag));
}

constexpr char kLeadsElsewhere[] = "the name leads outside its folder (a link)";

// Marks the file open as `h` for deletion when its last handle closes.
bool DeleteOnClose(HANDLE h) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
}

// Deletes the file (or a link itself) at `path` through a handle opened there,
// once that handle is known to hold the name itself: never what a link leads
// to, also under Wine. Nothing there is no error.
Status DeleteInPlace(const std::wstring& path, const std::string& shown) {
  HANDLE h =
      CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return Status::Ok();
    }
    return Status::Error("remove " + shown + ": " + ErrorText(err));
  }
  if (!OpenedInPlace(h, path)) {
    CloseHandle(h);
    return Status::Error("remove " + shown + ": " + kLeadsElsewhere);
  }
  const bool marked = DeleteOnClose(h);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!marked) {
    return Status::Error("remove " + shown + ": " + ErrorText(err));
  }
  return Status::Ok();
}

}  // namespace

std::filesystem::path SystemPath(const std::filesystem::path& path) {
  return std::filesystem::path(Extended(FromPath(path)));
}

std::vector<std::string> Utf8Arguments(int, char**) {
  // Rebuilt from the UTF-16 command line: the ANSI argv would lose other scripts.
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) {
    return args;
  }
  for (int i = 0; i < argc; ++i) {
    args.push_back(ToUtf8(argv[i], wcslen(argv[i])));
  }
  LocalFree(argv);
  return args;
}

// Files opened later never become standard handles here.
bool OpenClosedStandardStreams() { return true; }

// A write to a closed pipe already fails with ERROR_NO_DATA here.
void IgnoreBrokenPipes() {}

std::optional<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      return std::nullopt;
    }
    if (n < buf.size()) {
      return ToUtf8(buf.data(), n);
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> WorkingFolder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) {
    return std::nullopt;
  }
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) {
    return std::nullopt;
  }
  return ToUtf8(buf.data(), n);
}

std::string DirectoryOf(std::string_view path) {
  // The volume ("C:" or "\\server\share") stays; the rest loses its last element.
  size_t volume = 0;
  if (path.size() >= 2 && path[1] == ':') {
    volume = 2;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t server_end = path.find_first_of("\\/", 2);
    size_t share_end = server_end == std::string_view::npos
                           ? std::string_view::npos
                           : path.find_first_of("\\/", server_end + 1);
    volume = share_end == std::string_view::npos ? path.size() : share_end;
  }
  size_t last = path.find_last_of("\\/");
  std::string dir;
  if (last == std::string_view::npos || last < volume) {
    dir = std::string(path.substr(0, volume));
    return dir.empty() ? "." : dir;
  }
  dir = std::string(path.substr(0, last));
  for (char& c : dir) {
    if (c == '/') {
      c = '\\';
    }
  }
  while (dir.size() > volume + 1 && dir.back() == '\\') {
    dir.pop_back();
  }
  if (dir.size() == volume) {
    dir.push_back('\\');  // a drive's root keeps its separator: "C:\"
  }
  return dir;
}

std::filesystem::path ToPath(std::string_view utf8) { return std::filesystem::path(ToWide(utf8)); }

std::string FromPath(const std::filesystem::path& path) {
  const std::wstring& w = path.native();
  return ToUtf8(w.data(), w.size());
}

bool PathExists(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(Extended(path).c_str(), GetFileExInfoStandard, &data)) {
    return true;
  }
  DWORD err = GetLastError();
  return !(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH);
}

namespace {

DWORD AttributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// `shown` names `path` in messages as the caller gave it.
Status RemoveTreeWide(const std::wstring& path, const std::string& shown) {
  DWORD attrs = AttributesOf(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return Status::Ok();
    }
    return Status::Error("remove " + shown + ": " + ErrorText(err));
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  }
  const bool folder = attrs & FILE_ATTRIBUTE_DIRECTORY;
  // A junction or a link to a folder is removed as the link itself: never descended into.
  if (folder && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW item;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &item);
    if (find != INVALID_HANDLE_VALUE) {
      Status first;
      do {
        std::wstring name = item.cFileName;
        if (name == L"." || name == L"..") {
          continue;
        }
        Status s =
            RemoveTreeWide(path + L"\\" + name, shown + "\\" + ToUtf8(name.data(), name.size()));
        if (first.ok() && !s.ok()) {
          first = std::move(s);
        }
      } while (FindNextFileW(find, &item));
      FindClose(find);
      if (!first.ok()) {
        return first;
      }
    }
  }
  if (!folder) {
    return DeleteInPlace(path, shown);
  }
  bool removed = RemoveDirectoryW(path.c_str());
  // Some hosts (Wine) remove a link to a folder only as a file.
  if (!removed && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    removed = DeleteFileW(path.c_str());
  }
  if (!removed) {
    return Status::Error("remove " + shown + ": " + ErrorText(GetLastError()));
  }
  return Status::Ok();
}

}  // namespace

bool NameFitsLimit(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) {
    path.remove_suffix(1);
  }
  const size_t cut = path.find_last_of("\\/");
  // NTFS, ReFS, FAT and exFAT all allow 255 UTF-16 units in one name.
  return ToWide(cut == std::string_view::npos ? path : path.substr(cut + 1)).size() <= 255;
}

bool IsLink(std::string_view path) {
  DWORD attrs = AttributesOf(ExtendedItem(path));
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsFolder(std::string_view path) {
  DWORD attrs = AttributesOf(ExtendedItem(path));
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

Status RemoveTree(std::string_view path) {
  return RemoveTreeWide(ExtendedItem(path), std::string(path));
}

namespace {

ItemInfo InfoOf(DWORD attrs, FILETIME written, DWORD size_high, DWORD size_low) {
  ItemInfo info;
  info.kind = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? ItemInfo::Kind::kLink
              : (attrs & FILE_ATTRIBUTE_DEVICE)      ? ItemInfo::Kind::kOther
              : (attrs & FILE_ATTRIBUTE_DIRECTORY)   ? ItemInfo::Kind::kFolder
                                                     : ItemInfo::Kind::kFile;
  // As the C runtime reports them: readable by all, writable unless read-only,
  // folders searchable.
  info.permissions = 0444 | ((attrs & FILE_ATTRIBUTE_READONLY) ? 0 : 0222) |
                     (info.kind == ItemInfo::Kind::kFolder ? 0111 : 0);
  info.mtime = UnixTime(written);
  info.size = (std::uint64_t{size_high} << 32) | size_low;
  return info;
}

}  // namespace

Result<ItemInfo> Examine(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(ExtendedItem(path).c_str(), GetFileExInfoStandard, &data)) {
    return Fail(ItemInfo{}, "examine " + std::string(path) + ": " + ErrorText(GetLastError()));
  }
  return Ok(
      InfoOf(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow));
}

Result<std::vector<std::string>> ListFolder(std::string_view path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW item;
  std::wstring pattern = ExtendedItem(path);
  pattern += pattern.back() == L'\\' ? L"*" : L"\\*";
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &item, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) {
      return Ok(std::move(names));  // a volume's empty root
    }
    return Fail(std::move(names), "list " + std::string(path) + ": " + ErrorText(err));
  }
  do {
    std::wstring_view name = item.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(ToUtf8(name.data(), name.size()));
    }
  } while (FindNextFileW(find, &item));
  DWORD err = GetLastError();
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES) {
    return Fail(std::move(names), "list " + std::string(path) + ": " + ErrorText(err));
  }
  return Ok(std::move(names));
}

Status MakeFolders(std::string_view path) {
  // From the deepest folder up to the first that stands, then down again.
  std::wstring full = ExtendedItem(path);
  std::vector<std::wstring> missing;
  for (std::wstring at = full;;) {
    DWORD attrs = AttributesOf(at);
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        return Status::Error("create directory " + std::string(path) + ": " +
                             ErrorText(ERROR_ALREADY_EXISTS));
      }
      break;
    }
    size_t cut = at.find_last_of(L'\\');
    missing.push_back(at);
    if (cut == std::wstring::npos || cut < 7) {
      break;  // up to the volume: let CreateDirectoryW tell why
    }
    at.resize(cut);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return Status::Error("create directory " + std::string(path) + ": " +
                           ErrorText(GetLastError()));
    }
  }
  return Status::Ok();
}

void RemoveFile(std::string_view path) {
  const std::wstring w = ExtendedItem(path);
  if (!DeleteInPlace(w, std::string(path)).ok()) {
    RemoveDirectoryW(w.c_str());
  }
}

Status RenameOver(std::string_view from, std::string_view to) {
  if (!MoveFileExW(Extended(from).c_str(), Extended(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Status::Error("rename " + std::string(from) + " to " + std::string(to) + ": " +
                         ErrorText(GetLastError()));
  }
  return Status::Ok();
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH has put the rename on the disk.
Status SyncFolder(std::string_view) { return Status::Ok(); }

bool WriteStdout(std::string_view data) {
  return WriteAllHandle(GetStdHandle(STD_OUTPUT_HANDLE), data);
}
bool WriteStderr(std::string_view data) {
  return WriteAllHandle(GetStdHandle(STD_ERROR_HANDLE), data);
}

std::optional<std::string> ReadStdin() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string all;
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    return all;
  }
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr)) {
      // A pipe whose writer has gone ends the input.
      return GetLastError() == ERROR_BROKEN_PIPE ? std::optional<std::string>(all) : std::nullopt;
    }
    if (got == 0) {
      return all;
    }
    all.append(buf, got);
  }
}

bool StdinIsTerminal() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != nullptr && in != INVALID_HANDLE_VALUE && GetFileType(in) == FILE_TYPE_CHAR &&
         GetConsoleMode(in, &mode);
}

std::int64_t ProcessId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

std::optional<std::string> EnvironmentValue(const char* name) {
  const std::wstring wide = ToWide(name);
  const wchar_t* value = _wgetenv(wide.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return ToUtf8(value, wcslen(value));
}

namespace {

// Written by the console's handler thread, which is why they are process-wide.
std::atomic<int> stop_event{0};
HANDLE stop_done = nullptr;  // set by EndAfterStop

BOOL WINAPI NoteConsoleEvent(DWORD type) {
  int none = 0;
  stop_event.compare_exchange_strong(none, static_cast<int>(type) + 1);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as this returns: wait for the run's
    // clean-up, within the few seconds the system allows.
    WaitForSingleObject(stop_done, 4000);
  }
  return TRUE;
}

}  // namespace

void CatchStopRequests() {
  stop_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
}

int StopRequested() { return stop_event.load(std::memory_order_relaxed); }

std::string StopName(int stop) {
  switch (stop - 1) {
    case CTRL_C_EVENT:
      return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
      return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return "console event " + std::to_string(stop - 1);
  }
}

// As a POSIX shell reports Ctrl-C, whichever event it was.
int StopStatus(int) { return 130; }

void EndAfterStop(int stop) {
  if (stop_done != nullptr) {
    SetEvent(stop_done);
  }
  ExitProcess(static_cast<UINT>(StopStatus(stop)));
}

bool InSystemFolder(std::string_view folder) {
  // A Windows program lives wherever its zip was unpacked; only the test hook applies.
  auto extra = EnvironmentValue("NOLQ_TEST_SYSTEM_FOLDER");
  if (!extra || extra->empty()) {
    return false;
  }
  std::string prefix = *extra;
  if (prefix.back() != '\\') {
    prefix.push_back('\\');
  }
  return folder.substr(0, prefix.size()) == prefix;
}

std::time_t Now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return UnixTime(ft);
}

std::tm LocalTime(std::time_t when) {
  std::tm out{};
  localtime_s(&out, &when);
  return out;
}

Result<OutputFile> OutputFile::Open(std::string_view path) {
  // Others may read (the archive packs the text files while they are open).
  // Opened without truncating, so that a name leading elsewhere is found and
  // left as it was.
  const std::wstring w = Extended(path);
  HANDLE h =
      CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const DWORD opened = GetLastError();
  if (h == INVALID_HANDLE_VALUE) {
    return Fail(OutputFile(), "open " + std::string(path) + ": " + ErrorText(opened));
  }
  OutputFile file;
  file.handle_ = h;
  file.path_ = std::string(path);
  if (opened == ERROR_ALREADY_EXISTS && (IsNameSurrogate(h) || !OpenedInPlace(h, w))) {
    return Fail(OutputFile(), "open " + std::string(path) + ": " + kLeadsElsewhere);
  }
  if (!SetEndOfFile(h)) {
    return Fail(OutputFile(), "open " + std::string(path) + ": " + ErrorText(GetLastError()));
  }
  return Ok(std::move(file));
}

// By path: the held folder cannot be renamed meanwhile (it is held without
// sharing deletion).
Result<OutputFile> OutputFile::OpenIn(const Folder&, std::string_view, std::string_view shown) {
  RemoveFile(shown);  // the open meets any obstacle
  return Open(shown);
}

namespace {

constexpr char kScratchPrefix[] = "~nolq-";

// Scratch files (`~nolq-<pid>-<n>.tmp`) that no process holds any more: the
// system deletes them with their last handle, but not when Wine's server
// dies. One still open is refused by its owner's sharing mode and stays.
void removeStaleScratch(const std::string& folder) {
  WIN32_FIND_DATAW item;
  std::wstring base = ExtendedItem(folder);
  if (base.back() != L'\\') {
    base.push_back(L'\\');  // a volume's root keeps its own
  }
  const std::wstring pattern = base + ToWide(kScratchPrefix) + L"*-*.tmp";
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &item, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    const std::wstring name = item.cFileName;
    // The pattern also matches other names, through their short names too:
    // exactly "~nolq-", digits, '-', digits, ".tmp".
    const std::wstring prefix = ToWide(kScratchPrefix), suffix = L".tmp";
    auto digits = [&name](size_t from, size_t to) {
      return from < to && std::all_of(name.begin() + from, name.begin() + to,
                                      [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    };
    const size_t end = name.size() >= suffix.size() ? name.size() - suffix.size() : 0;
    const size_t dash = name.find(L'-', prefix.size());
    if (name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(end, suffix.size(), suffix) != 0 || dash == std::wstring::npos ||
        !digits(prefix.size(), dash) || !digits(dash + 1, end) ||
        (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    const std::wstring path = base + name;
    (void)DeleteInPlace(path, folder + ToUtf8(name.data(), name.size()));  // held: left alone
  } while (FindNextFileW(find, &item));
  FindClose(find);
}

}  // namespace

void RemoveStaleScratch(std::string_view folder) { removeStaleScratch(std::string(folder)); }

Status OutputFile::Write(std::string_view data) {
  if (!WriteAllHandle(handle_, data)) {
    return Status::Error("write " + path_ + ": " + ErrorText(GetLastError()));
  }
  return Status::Ok();
}

Result<size_t> OutputFile::ReadAt(std::uint64_t offset, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const std::uint64_t at = offset + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = size - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size - got);
    DWORD n = 0;
    if (!ReadFile(handle_, data + got, want, &n, &where)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) {
        break;
      }
      return Fail(got, "read " + path_ + ": " + ErrorText(err));
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  return Ok(got);
}

Status OutputFile::WriteAt(std::uint64_t offset, std::string_view data) {
  // A positioned write moves a synchronous handle's file pointer: put it back.
  LARGE_INTEGER zero{}, was{};
  if (!SetFilePointerEx(handle_, zero, &was, FILE_CURRENT)) {
    return Status::Error("write " + path_ + ": " + ErrorText(GetLastError()));
  }
  while (!data.empty()) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!WriteFile(handle_, data.data(), want, &n, &where)) {
      return Status::Error("write " + path_ + ": " + ErrorText(GetLastError()));
    }
    data.remove_prefix(n);
    offset += n;
  }
  if (!SetFilePointerEx(handle_, was, nullptr, FILE_BEGIN)) {
    return Status::Error("write " + path_ + ": " + ErrorText(GetLastError()));
  }
  return Status::Ok();
}

// FlushFileBuffers waits; Windows has no call that only starts the writing.
void OutputFile::StartWriteback(std::uint64_t) {}

Status OutputFile::Restart() {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
    return Status::Error("write " + path_ + ": " + ErrorText(GetLastError()));
  }
  return Status::Ok();
}

namespace {

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

ItemInfo InfoOf(const BY_HANDLE_FILE_INFORMATION& data) {
  return InfoOf(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
}

// Opens what stands at the path itself, a link included, for reading.
// `share_delete` false: the item cannot be renamed or removed while open.
HANDLE OpenItemHandle(const std::wstring& path, bool share_delete) {
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0),
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

Result<FileId> OutputFile::Id() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_, &info)) {
    return Fail(FileId{}, "examine " + path_ + ": " + ErrorText(GetLastError()));
  }
  return Ok(IdOf(info));
}

Result<size_t> InputFile::Read(char* data, size_t size) {
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!ReadFile(handle_, data, want, &n, nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) {
      return Ok(size_t{0});
    }
    return Fail(size_t{0}, "read " + path_ + ": " + ErrorText(err));
  }
  return Ok(static_cast<size_t>(n));
}

void InputFile::Close() {
  if (handle_ != kNoHandle) {
    CloseHandle(handle_);
    handle_ = kNoHandle;
  }
}

Result<Folder> Folder::Open(std::string_view path) {
  Folder folder;
  folder.path_ = std::string(path);
  while (folder.path_.size() > 1 && IsSeparator(folder.path_.back())) {
    folder.path_.pop_back();
  }
  // Held without sharing deletion: the folder cannot be renamed away while
  // the run holds it.
  HANDLE h = OpenItemHandle(ExtendedItem(path), false);
  if (h == INVALID_HANDLE_VALUE) {
    return Fail(Folder(), "examine " + folder.path_ + ": " + ErrorText(GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    return Fail(Folder(), "examine " + folder.path_ + ": " + ErrorText(err));
  }
  if (InfoOf(info).kind != ItemInfo::Kind::kFolder) {
    CloseHandle(h);
    return Fail(Folder(), "examine " + folder.path_ + ": " + ErrorText(ERROR_DIRECTORY));
  }
  folder.handle_ = h;
  folder.id_ = IdOf(info);
  return Ok(std::move(folder));
}

Result<ItemInfo> Folder::Examine() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_, &info)) {
    return Fail(ItemInfo{}, "examine " + path_ + ": " + ErrorText(GetLastError()));
  }
  return Ok(InfoOf(info));
}

bool Folder::IsAt(std::string_view path) const {
  // By name too: Wine shows a link to a folder as a reparse point only so.
  const DWORD named = AttributesOf(ExtendedItem(path));
  if (named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  HANDLE h = OpenItemHandle(ExtendedItem(path), true);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool same = GetFileInformationByHandle(h, &info) &&
                    InfoOf(info).kind == ItemInfo::Kind::kFolder && IdOf(info) == id_;
  CloseHandle(h);
  return same;
}

Result<std::vector<std::string>> Folder::List() const { return ListFolder(path_); }

Result<FolderItem> Folder::OpenItem(std::string_view name) const {
  FolderItem item;
  const std::string shown = path_ + "\\" + std::string(name);
  // Wine shows a link to a folder as a reparse point by name only, not
  // through a handle opened on it.
  WIN32_FILE_ATTRIBUTE_DATA named;
  if (GetFileAttributesExW(ExtendedItem(shown).c_str(), GetFileExInfoStandard, &named) &&
      (named.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    item.info.kind = ItemInfo::Kind::kLink;
    return Ok(std::move(item));
  }
  HANDLE h = OpenItemHandle(ExtendedItem(shown), true);
  if (h == INVALID_HANDLE_VALUE) {
    return Fail(std::move(item), "open " + shown + ": " + ErrorText(GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    return Fail(std::move(item), "examine " + shown + ": " + ErrorText(err));
  }
  item.info = InfoOf(info);
  item.id = IdOf(info);
  if (item.info.kind == ItemInfo::Kind::kFile) {
    item.file.handle_ = h;
    item.file.path_ = shown;
  } else if (item.info.kind == ItemInfo::Kind::kFolder) {
    item.folder.handle_ = h;
    item.folder.path_ = shown;
    item.folder.id_ = item.id;
  } else {
    CloseHandle(h);
  }
  return Ok(std::move(item));
}

void Folder::Close() {
  if (handle_ != kNoHandle) {
    CloseHandle(handle_);
    handle_ = kNoHandle;
  }
}

Status OutputFile::Sync() {
  if (!FlushFileBuffers(handle_)) {
    return Status::Error("flush " + path_ + ": " + ErrorText(GetLastError()));
  }
  return Status::Ok();
}

void OutputFile::Close() {
  if (handle_ != kNoHandle) {
    CloseHandle(handle_);
    handle_ = kNoHandle;
  }
}

FileLock::Outcome FileLock::TryLock(std::string_view path, std::string* error) {
  Release();
  const std::wstring w = Extended(path);
  const std::string shown(path);
  DWORD err = ERROR_SUCCESS;
  // A file pending deletion by its last holder refuses every open for a
  // moment (access denied): waited for, at most about a second.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Made by this run, so deleting it on close (also when the process dies)
    // deletes only what this run made. No sharing: a second opener fails at once.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      path_ = shown;
      return Outcome::kLocked;
    }
    err = GetLastError();
    if (err == ERROR_ACCESS_DENIED && PathExists(shown)) {
      Sleep(10);
      continue;
    }
    if (err != ERROR_FILE_EXISTS) {
      break;
    }
    // A holder's lock file, or one left when Wine's server died with its holder.
    HANDLE old = CreateFileW(w.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) {
      err = GetLastError();
      if (err == ERROR_SHARING_VIOLATION) {
        return Outcome::kBusy;
      }
      if (err == ERROR_ACCESS_DENIED) {
        Sleep(10);
      }
      if (err == ERROR_ACCESS_DENIED || err == ERROR_FILE_NOT_FOUND) {
        continue;
      }
      break;
    }
    if (!OpenedInPlace(old, w)) {
      CloseHandle(old);
      *error = "lock " + shown + ": " + kLeadsElsewhere;
      return Outcome::kFailed;
    }
    const bool removed = DeleteOnClose(old);
    err = GetLastError();
    CloseHandle(old);
    if (!removed) {
      break;
    }
  }
  *error = "lock " + shown + ": " + ErrorText(err);
  return Outcome::kFailed;
}

void FileLock::Release() {
  if (handle_ != kNoHandle) {
    CloseHandle(handle_);
    handle_ = kNoHandle;
  }
}

}  // namespace platform
