// Batch generation (CreateFile):
//   1. refuse a batch id that cannot name one folder; ask the back office;
//   2. open max.txt, mid.txt, min.txt in target + id + separator and arm the
//      clean-up (close the files, remove the folder) for every later return;
//   3. check the grant and read the plan (Plan.h);
//   4. type 2: the whole max and mid sequences;
//   5. one min line per index (LineMaker.h), type 1's mid and max codes
//      written as they first arise, and a progress line for every
//      `progress`-th line (launch token; default 1) and the last;
//   6. put every buffered byte on disk, pack the folder into a temporary
//      archive beside it (ZipDirectory.h), flush that to the disk and put it in the
//      archive's place, log the elapsed time.
// min.txt's Deflate stream goes straight into the temporary archive as the
// lines are written (DeflateAhead.h). The folder is held open from its
// making: packing walks that folder only, and refuses one that is no longer
// at its path or whose files are no longer the ones this run wrote.
// A fatal stop first puts every buffered byte on disk, then ends the process
// without the clean-up.

#include "code/Create.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "code/BatchFile.h"
#include "code/DeflateAhead.h"
#include "code/LineMaker.h"
#include "code/Noise.h"
#include "code/Plan.h"
#include "code/ProgressText.h"
#include "code/ZipDirectory.h"
#include "unit/Log.h"
#include "unit/Request.h"
#include "unit/Url.h"

namespace code {

namespace {

// Never shown: the run ends with the stop's own log line instead of an envelope.
constexpr char kStopped[] = "stopped";

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  text.remove_prefix(text.size() - suffix.size());
  return std::equal(text.begin(), text.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b;
  });
}

// Whether the id holds a control character (C0, DEL or, in UTF-8, C1): it
// would reach the log raw and could forge lines there.
bool HoldsControl(std::string_view batch) {
  for (size_t i = 0; i < batch.size(); ++i) {
    const auto c = static_cast<unsigned char>(batch[i]);
    const auto next = i + 1 < batch.size() ? static_cast<unsigned char>(batch[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next < 0xa0)) {
      return true;
    }
  }
  return false;
}

// Whether a batch id can name exactly one folder inside the target, and one
// that no other batch's archive, temporary archive or lock can stand on.
bool NamesOneFolder(std::string_view batch) {
  if (batch.empty() || batch == "." || batch == ".." ||
      batch.find_first_of("\\/:") != std::string_view::npos || HoldsControl(batch)) {
    return false;
  }
  for (std::string_view suffix : {".zip", ".part", ".lock"}) {
    if (EndsWithNoCase(batch, suffix)) {
      return false;
    }
  }
#ifdef _WIN32
  // Windows drops trailing dots and blanks: "W." would be the folder of "W".
  if (batch.back() == '.' || batch.back() == ' ') {
    return false;
  }
  // A short name ("LONGBA~1") is a second name of another batch's folder
  // under a lock of its own; the other characters no Windows name may hold.
  if (batch.find_first_of("~<>\"|?*") != std::string_view::npos) {
    return false;
  }
#endif
  return true;
}

// Where one batch lives: its folder (ending in the separator) and, beside it
// in the folder that holds it, its archive and lock.
struct BatchPaths {
  BatchPaths(std::string_view target, std::string_view batch)
      : folder(std::string(target) + std::string(batch) + platform::kPathSeparator),
        archive(std::string(target) + std::string(batch) + ".zip"),
        lock(std::string(target) + std::string(batch) + ".lock"),
        holder(platform::DirectoryOf(lock)) {}

  // Whether the folder, the lock and the temporary archive (the longest name
  // beside it) can all be named within the host's limits.
  bool FitNameLimits() const {
    return platform::NameFitsLimit(folder) && platform::NameFitsLimit(lock) &&
           platform::NameFitsLimit(archive + ".part");
  }

  // The holder ending in the separator, for names made inside it.
  std::string HolderPrefix() const {
    return holder.back() == platform::kPathSeparator ? holder : holder + platform::kPathSeparator;
  }

  std::string folder, archive, lock, holder;
};

// The batch folder's three files and the progress log, buffered alike; the
// folder held open and the temporary archive that min.txt's stream goes into.
struct BatchFiles {
  explicit BatchFiles(const BatchPaths& paths)
      : folder(HoldFolder(paths.folder)),
        max(folder.IsOpen() ? getWriteFile(folder, paths.folder, "max")
                            : getWriteFile(paths.folder, "max")),
        mid(folder.IsOpen() ? getWriteFile(folder, paths.folder, "mid")
                            : getWriteFile(paths.folder, "mid")),
        min(folder.IsOpen() ? getWriteFile(folder, paths.folder, "min")
                            : getWriteFile(paths.folder, "min")),
        part_path(paths.archive + ".part") {
    // min.txt is nearly all of the batch: deflated on a second thread into
    // the archive as it is written, packing has little left after the last line.
    (void)platform::RemoveTree(part_path);  // left by a run that died
    if (auto [file, err] = platform::OutputFile::Open(part_path); !err) {
      part = std::move(file);
      part_made = true;
      if (ahead.Start(&part, "min.txt")) {
        min.DeflateAlongside(&ahead);
      }
    }
  }

  Status Flush() {
    progress.Flush();
    for (BatchFile* f : {&max, &mid, &min}) {
      if (Status s = f->Flush(); !s.ok()) {
        return Status::Stop(std::move(*s.error));
      }
    }
    return Status::Ok();
  }

  // The files this run wrote, each to be packed as that very file.
  Result<std::vector<OwnFile>> Own() const {
    std::vector<OwnFile> own;
    const std::pair<const char*, const BatchFile*> files[] = {
        {"max.txt", &max}, {"mid.txt", &mid}, {"min.txt", &min}};
    for (const auto& [name, file] : files) {
      auto [id, err] = file->Id();
      if (err) {
        return Fail(std::move(own), *err);
      }
      own.push_back({name, id});
    }
    return Ok(std::move(own));
  }

  void Close() {
    ahead.Abort();  // it writes into the temporary archive until then
    progress.Flush();
    max.Close();
    mid.Close();
    min.Close();
    part.Close();
    if (part_made) {
      (void)platform::RemoveTree(part_path);  // not yet put in the archive's place
    }
    folder.Close();
  }

  // Every buffered byte goes to disk before the stop ends the process.
  [[noreturn]] void Stop(std::string_view message) {
    progress.Flush();
    for (BatchFile* f : {&max, &mid, &min}) {
      (void)f->Flush();  // the first failure is the one being reported
    }
    ahead.Abort();
    part.Close();
    if (part_made) {
      (void)platform::RemoveTree(part_path);
    }
    unit::Fatal(message);
  }

  // Made and held before any file is made in it: the files go into the
  // folder that packing walks, even if the path names another meanwhile.
  // Not held (a link put there at once): packing refuses it.
  static platform::Folder HoldFolder(const std::string& path) {
    if (Status s = MakeFoldersOrStop(path, path); !s.ok()) {
      unit::Fatal(*s.error);
    }
    auto [held, err] = platform::Folder::Open(path);
    return err ? platform::Folder() : std::move(held);
  }

  platform::Folder folder;
  BatchFile max, mid, min;
  unit::LogBuffer progress;
  std::string part_path;
  platform::OutputFile part;
  bool part_made = false;  // and still at part_path
  DeflateAhead ahead;
};

// Type 2: the max and then the mid sequence, each from its start, count lines.
Status WriteRanges(const BatchPlan& plan, BatchFiles& files) {
  if (plan.rule.type != 2) {
    return Status::Ok();
  }
  char num[24];
  const std::pair<const RangeEntry*, BatchFile*> levels[] = {{&plan.max, &files.max},
                                                             {&plan.mid, &files.mid}};
  for (const auto& [range, file] : levels) {
    if (range->start <= 0) {
      continue;
    }
    for (std::int64_t k = 0; k < range->count; ++k) {
      if (platform::StopRequested() != 0) {
        return Status::Error(kStopped);
      }
      if (Status s = writeLineToFile(*file, Decimal(num, WrapAdd(range->start, k))); !s.ok()) {
        return s;
      }
    }
  }
  return Status::Ok();
}

// Writes `code` to `file` when it differs from the last one written there.
Status WriteWhenNew(BatchFile& file, std::int64_t code, std::int64_t& last) {
  if (code == last) {
    return Status::Ok();
  }
  last = code;
  char num[24];
  return writeLineToFile(file, Decimal(num, code));
}

// Logs the progress of every `every`-th line and of the last one.
Status WriteMinLines(const BatchPlan& plan, std::string_view host, std::int64_t every,
                     BatchFiles& files) {
  if (plan.min.count <= 0) {
    return Status::Ok();
  }
  LineMaker maker(plan, host, Noise());
  std::int64_t last_max = 0, last_mid = 0;
  std::string progress;
  std::int64_t until_progress = every;  // counted down: a division per line would cost
  for (std::int64_t i = 0; i < plan.min.count; ++i) {
    if (platform::StopRequested() != 0) {
      return Status::Error(kStopped);
    }
    const LineMaker::Codes codes = maker.NextCodes();
    // Per line: the max code first, then the mid code, then the min line.
    Status s = WriteWhenNew(files.max, codes.max, last_max);
    if (s.ok()) {
      s = WriteWhenNew(files.mid, codes.mid, last_mid);
    }
    if (s.ok()) {
      s = maker.Make(i, codes);
    }
    if (s.ok()) {
      s = writeLineToFile(files.min, maker.line());
    }
    if (!s.ok()) {
      return s;
    }
    if (--until_progress != 0 && i + 1 != plan.min.count) {
      continue;
    }
    until_progress = every;
    ProgressText(progress, i, plan.min.count);
    files.progress.AddProgress(progress, maker.line());
  }
  return Status::Ok();
}

// Packs the folder under a temporary name beside the archive and puts it in
// the archive's place only when complete and on the disk, so that the archive
// path never shows a partial file, an older archive survives a failed
// packing, and a reported success survives a power loss.
Status Pack(const BatchPaths& paths, BatchFiles& files) {
  const DeflatedAhead ahead = files.ahead.Finish();
  // A folder moved away and something else put at its path is not this batch.
  if (!files.folder.IsOpen() || !files.folder.IsAt(paths.folder)) {
    return Status::Error("批次文件夹已被替换: " + paths.folder);
  }
  auto [own, own_err] = files.Own();
  if (own_err) {
    return Status::Error(*own_err);
  }
  if (!files.part.IsOpen()) {
    (void)platform::RemoveTree(files.part_path);  // the packing meets any obstacle
    auto [file, err] = platform::OutputFile::Open(files.part_path);
    if (err) {
      return Status::Error(*err);
    }
    files.part = std::move(file);
    files.part_made = true;
  }
  Status s = zipFolder(files.folder, own, &ahead, files.part);
  files.part.Close();
  // A folder or link at the archive path cannot be replaced in one step.
  if (s.ok() && (platform::IsFolder(paths.archive) || platform::IsLink(paths.archive))) {
    s = platform::RemoveTree(paths.archive);
  }
  if (s.ok()) {
    s = platform::RenameOver(files.part_path, paths.archive);
  }
  if (!s.ok()) {
    return s;  // the clean-up removes the temporary archive
  }
  files.part_made = false;
  return platform::SyncFolder(paths.holder);
}

// Refuses a batch folder that is a link (removing or packing through it would
// reach outside the target), makes the folder that holds the lock file (the
// target, or the folder a target prefix points into) and takes the batch's
// lock without waiting.
Status ClaimBatchFolder(const BatchPaths& paths, std::string_view batch, platform::FileLock& lock) {
  if (platform::IsLink(paths.folder)) {
    unit::NoteErrorKind(unit::ErrorKind::kUnsafeFolder);
    return Status::Error("批次文件夹是符号链接, 不予处理: " + paths.folder);
  }
  if (Status s = MakeFoldersOrStop(paths.holder, paths.folder); !s.ok()) {
    return s;
  }
  std::string error;
  switch (lock.TryLock(paths.lock, &error)) {
    case platform::FileLock::Outcome::kLocked:
      platform::RemoveStaleScratch(paths.HolderPrefix());
      return Status::Ok();
    case platform::FileLock::Outcome::kBusy:
      unit::NoteErrorKind(unit::ErrorKind::kBusy);
      return Status::Error("批次\"" + std::string(batch) + "\"正在由另一个进程生成");
    case platform::FileLock::Outcome::kFailed:
      unit::NoteErrorKind(unit::ErrorKind::kIo);
      break;
  }
  return Status::Error(error);
}

// Everything the batch folder's files receive: the ranges, the min lines, and
// then every buffered byte put on disk.
Status WriteBatch(const BatchPlan& plan, const unit::Conf& conf, BatchFiles& files) {
  Status s = WriteRanges(plan, files);
  if (s.ok()) {
    // A label carries the address without its user part: the credentials are the request's only.
    s = WriteMinLines(plan, unit::WithoutUserPart(conf.host), conf.progress, files);
  }
  if (s.ok()) {
    s = files.Flush();
  }
  return s;
}

}  // namespace

unit::MapResult CreateFile(const unit::LaunchToken& token, std::string_view batch) {
  unit::Map result = unit::EmptyMap();
  const std::string unusable = "批次号不能用作文件夹名: \"" + std::string(batch) + "\"";
  if (!NamesOneFolder(batch)) {
    unit::NoteErrorKind(unit::ErrorKind::kBadArgument);
    return Fail(result, unusable);
  }
  const unit::Conf& conf = unit::GetConf(token);
  if (conf.target_defaulted && platform::InSystemFolder(conf.target)) {
    unit::NoteErrorKind(unit::ErrorKind::kSystemFolder);
    return Fail(result, "默认输出文件夹" + conf.target +
                            "位于系统文件夹中, 不予写入: 请在启动令牌中给出target");
  }
  const BatchPaths paths(conf.target, batch);
  if (!paths.FitNameLimits()) {
    unit::NoteErrorKind(unit::ErrorKind::kBadArgument);
    return Fail(result, unusable);
  }
  // Taken before the request, so that a busy batch asks the back office nothing.
  platform::FileLock lock;  // released after the clean-up below
  if (Status s = ClaimBatchFolder(paths, batch, lock); !s.ok()) {
    if (s.fatal) {
      if (conf.target_defaulted) {
        // Beside an installed executable (/usr/bin) the default is rarely writable.
        unit::Log("the default output folder " + conf.target +
                  " cannot be made: give \"target\", a folder the tool may write to, in the launch "
                  "token");
      }
      unit::Fatal(*s.error, unit::ErrorKind::kIo);
    }
    return Fail(result, *s.error);
  }
  auto [reply, err] = unit::QueryBatch(token, batch);
  if (err) {
    return Fail(result, *err);
  }
  if (platform::StopRequested() != 0) {
    return Fail(result, kStopped);
  }

  BatchFiles files(paths);
  ScopeExit cleanup([&] {
    // Only the folder this run made: whatever was put in its place stays.
    const bool ours = files.folder.IsOpen() && files.folder.IsAt(paths.folder);
    files.Close();
    if (ours) {
      (void)platform::RemoveTree(paths.folder);  // the clean-up reports nothing
    }
  });

  auto granted = unit::TakeGrant(reply);
  if (granted.error) {
    return Fail(result, *granted.error);
  }
  const auto started = std::chrono::steady_clock::now();
  auto [plan, plan_err] = ReadBatchPlan(granted.value);
  if (plan_err) {
    unit::NoteErrorKind(unit::ErrorKind::kBadPlan);
    return Fail(result, *plan_err);
  }
  if (!conf.progress_note.empty()) {
    unit::Log(conf.progress_note);
  }
  if (Status s = WriteBatch(plan, conf, files); !s.ok()) {
    if (s.fatal) {
      files.Stop(*s.error);
    }
    return Fail(result, *s.error);
  }
  if (platform::StopRequested() != 0) {
    return Fail(result, kStopped);
  }

  if (Status packed = Pack(paths, files); !packed.ok()) {
    unit::NoteErrorKind(unit::ErrorKind::kIo);
    return Fail(result, "打包批次文件失败: " + *packed.error);
  }
  unit::Log("创建文件共消耗时间：" + FormatElapsed(std::chrono::steady_clock::now() - started) +
            "\n");
  result["file"] = paths.archive;
  return Ok(std::move(result));
}

}  // namespace code
