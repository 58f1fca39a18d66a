// Batch generation (CreateFile):
//   1. refuse a batch id that cannot name one folder; ask the back office;
//   2. open max.txt, mid.txt, min.txt in target + id + separator and arm the
//      clean-up (close the files, remove the folder) for every later return;
//   3. check the reply, read the rule and ranges (numbers truncated toward
//      zero; out of range gives INT64_MIN; sums wrap as two's complement);
//   4. type 2: the whole max and mid sequences; then one min line per index,
//      with type 1's mid and max codes written as they first arise;
//   5. replace an older archive, pack the folder, log the elapsed time.

#include "code/Create.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "code/Coder.h"
#include "code/Create_internal.h"
#include "code/Fill.h"
#include "code/Zip.h"
#include "unit/Log.h"
#include "unit/Option.h"
#include "unit/Request.h"

namespace code {

namespace {

constexpr size_t kFileBufferSize = 256 * 1024;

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

// Two's-complement wrap-around instead of signed overflow.
std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t ToInt64(double d) {
  return unit::TruncateToInt64(d).value_or(std::numeric_limits<std::int64_t>::min());
}

// Decimal text of v into buf (at least 24 bytes).
std::string_view Decimal(char* buf, std::int64_t v) {
  auto res = std::to_chars(buf, buf + 24, v);
  return std::string_view(buf, static_cast<size_t>(res.ptr - buf));
}

bool ReadNumber(const unit::Map& map, const char* key, std::int64_t* out) {
  auto it = map.find(key);
  const double* d = it == map.end() ? nullptr : it->second.AsNumber();
  if (!d) {
    return false;
  }
  *out = ToInt64(*d);
  return true;
}

// The check codes, codes and texts of one min line, in reused buffers.
struct LineWork {
  char sns_buf[24], min_buf[24], mid_buf[24], max_buf[24];
  std::string sns;
  std::string min_check, mid_check, max_check, minver, midver, maxver;
  std::string line;
};

void Check(std::string& out, std::string_view code, int width, int full) {
  out.clear();
  AppendVerCode(out, code, width, full);
}

// Whether a batch id can name exactly one folder inside the target.
bool NamesOneFolder(std::string_view batch) {
  return !batch.empty() && batch != "." && batch != ".." &&
         batch.find_first_of("\\/:") == std::string_view::npos;
}

// Removes a path and everything under it; errors are dropped.
void RemoveTree(std::string_view path) {
  std::error_code ec;
  std::filesystem::remove_all(platform::ToPath(path), ec);
}

// --- Archive walk ---

struct Walk {
  ZipWriter& zip;
  std::string chunk = std::string(1 << 16, '\0');  // file data is streamed through this
  bool stopped = false;
};

std::time_t ModTime(const std::filesystem::path& p, std::error_code& ec) {
  auto ft = std::filesystem::last_write_time(p, ec);
  if (ec) {
    return 0;
  }
  auto sys = std::chrono::file_clock::to_sys(ft);
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count());
}

std::uint32_t UnixMode(const std::filesystem::file_status& st) {
  std::uint32_t mode = static_cast<std::uint32_t>(st.permissions()) & 07777;
  switch (st.type()) {
    case std::filesystem::file_type::directory: return mode | 0040000;
    case std::filesystem::file_type::symlink: return mode | 0120000;
    default: return mode | 0100000;
  }
}

// Adds one item (and, for a folder, everything under it) in ascending byte
// order of names. Any failure to examine, list, add or open ends the walk.
void WalkItem(Walk& w, const std::filesystem::path& path, const std::string& name) {
  if (w.stopped) {
    return;
  }
  std::error_code ec;
  auto st = std::filesystem::symlink_status(path, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) {
    w.stopped = true;
    return;
  }
  ZipEntry entry;
  entry.folder = st.type() == std::filesystem::file_type::directory;
  entry.mode = UnixMode(st);
  entry.mtime = ModTime(path, ec);
  if (ec) {
    w.stopped = true;
    return;
  }
  entry.name = entry.folder ? name + "\\" : name;
  if (!entry.folder) {
    auto size = std::filesystem::file_size(path, ec);
    entry.size_hint = ec ? 0 : size;
  }

  if (!entry.folder) {
    std::ifstream in(path, std::ios::binary);
    if (!in || w.zip.Add(entry)) {
      w.stopped = true;
      return;
    }
    std::string& chunk = w.chunk;
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      std::streamsize got = in.gcount();
      if (got <= 0) {
        break;
      }
      // A failed copy leaves the entry short; the walk goes on.
      if (w.zip.Write(std::string_view(chunk.data(), static_cast<size_t>(got)))) {
        break;
      }
    }
    return;
  }

  std::vector<std::string> children;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) {
    w.stopped = true;
    return;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    children.push_back(platform::FromPath(it->path().filename()));
  }
  if (ec) {
    w.stopped = true;
    return;
  }
  if (w.zip.Add(entry)) {
    w.stopped = true;
    return;
  }
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) {
    // Names are relative to the batch folder, joined with "\" on every host.
    WalkItem(w, path / platform::ToPath(child), name.empty() ? child : name + "\\" + child);
  }
}

}  // namespace

std::string reverse(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

std::string MinUrlVerify(std::string_view code) { return VerCode(code, kUrlWidth, kUrlFull); }

std::optional<std::string> BatchFile::Append(std::string_view line) {
  buffer_.append(line);
  buffer_.push_back('\n');
  if (buffer_.size() >= kFileBufferSize) {
    return Flush();
  }
  return std::nullopt;
}

std::optional<std::string> BatchFile::Flush() {
  if (buffer_.empty()) {
    return std::nullopt;
  }
  auto err = file_.Write(buffer_);
  buffer_.clear();
  return err;
}

void BatchFile::Close() {
  (void)Flush();
  file_.Close();
}

BatchFile getWriteFile(std::string_view folder, std::string_view name) {
  std::string path = std::string(folder) + std::string(name) + ".txt";
  std::error_code ec;
  std::filesystem::create_directories(platform::ToPath(folder), ec);
  if (ec) {
    // The message carries its own line end.
    unit::Fatal("create directory " + std::string(folder) + " failed.\n");
  }
  if (unit::CheckFileExist(path)) {
    std::filesystem::remove(platform::ToPath(path), ec);  // the open below meets any obstacle
  }
  platform::WriteFile file;
  if (auto err = platform::WriteFile::Open(path, &file)) {
    unit::Fatal(*err);
  }
  return BatchFile(std::move(file));
}

void writeLineToFile(BatchFile& file, std::string_view line) {
  if (auto err = file.Append(line)) {
    unit::Fatal(*err);
  }
}

std::optional<std::string> zipDirectory(std::string_view folder, std::string_view archive,
                                        DeflateParams deflate) {
  platform::WriteFile out;
  if (auto err = platform::WriteFile::Open(archive, &out)) {
    return err;
  }
  {
    ZipWriter zip(out, deflate);
    Walk walk{zip};
    // Without its final separator: some file systems' queries refuse "dir\".
    std::filesystem::path root = platform::ToPath(folder);
    while (!root.has_filename() && root.has_relative_path()) {
      root = root.parent_path();
    }
    WalkItem(walk, root, "");
    (void)zip.Close();  // errors of the walk and of closing are dropped by design
  }
  out.Close();
  return std::nullopt;
}

std::string ProgressText(std::int64_t i, std::int64_t count) {
  double percent = (static_cast<double>(i) + 1) / static_cast<double>(count) * 100;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 6);
  std::string text(buf, res.ptr);
  if (text.size() < 10) {
    text.insert(0, 10 - text.size(), '0');
  }
  text.push_back('%');
  return text;
}

std::string FormatElapsed(std::chrono::nanoseconds elapsed) {
  std::int64_t ns = elapsed.count();
  if (ns == 0) {
    return "0s";
  }
  std::string out;
  std::uint64_t u = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  if (ns < 0) {
    out.push_back('-');
  }
  // Integer part, then the fraction with trailing zeros dropped.
  auto fixed = [&out](std::uint64_t whole, std::uint64_t frac, int digits) {
    out.append(std::to_string(whole));
    if (frac == 0) {
      return;
    }
    std::string f = std::to_string(frac);
    f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') {
      f.pop_back();
    }
    out.push_back('.');
    out.append(f);
  };
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out.append(std::to_string(u) + "ns");
    } else if (u < 1'000'000ULL) {
      fixed(u / 1'000, u % 1'000, 3);
      out.append("µs");
    } else {
      fixed(u / 1'000'000, u % 1'000'000, 6);
      out.append("ms");
    }
    return out;
  }
  std::uint64_t secs = u / 1'000'000'000ULL;
  std::uint64_t frac = u % 1'000'000'000ULL;
  std::uint64_t hours = secs / 3600;
  std::uint64_t minutes = secs / 60 % 60;
  if (hours > 0) {
    out.append(std::to_string(hours) + "h");
  }
  if (secs >= 60) {
    out.append(std::to_string(minutes) + "m");
  }
  fixed(secs % 60, frac, 9);
  out.push_back('s');
  return out;
}

Result<BatchPlan> ReadBatchPlan(const unit::Map& data) {
  auto rule_it = data.find("rule");
  if (rule_it == data.end() || !rule_it->second.AsMap()) {
    return Fail<BatchPlan>({}, "接口的nolq规则不能为空！");
  }
  auto range_it = data.find("range");
  if (range_it == data.end() || !range_it->second.AsMap()) {
    return Fail<BatchPlan>({}, "接口的nolq范围不能为空！");
  }
  const unit::Map& rule_map = *rule_it->second.AsMap();
  const unit::Map& range_map = *range_it->second.AsMap();

  BatchPlan plan;
  Rule& rule = plan.rule;
  const std::pair<const char*, std::int64_t*> rule_fields[] = {
      {"max_mid", &rule.max_mid},       {"mid_min", &rule.mid_min},
      {"sns_start", &rule.sns_start},   {"type", &rule.type},
      {"sns_length", &rule.sns_length}, {"min_length", &rule.min_length},
      {"hex_length", &rule.hex_length}, {"ver_length", &rule.ver_length}};
  for (const auto& [key, out] : rule_fields) {
    if (!ReadNumber(rule_map, key, out)) {
      return Fail<BatchPlan>({}, std::string("接口的nolq规则缺少数字") + key);
    }
  }
  // Widths beyond any label would only exhaust memory line by line.
  if (rule.sns_length > kMaxTextWidth) {
    return Fail<BatchPlan>({}, "接口的nolq规则sns_length过大: " + std::to_string(rule.sns_length));
  }
  if (rule.ver_length > kMaxTextWidth) {
    return Fail<BatchPlan>({}, "接口的nolq规则ver_length过大: " + std::to_string(rule.ver_length));
  }

  RangeEntry* levels[3] = {&plan.max, &plan.mid, &plan.min};
  const char* level_keys[3] = {"max", "mid", "min"};
  for (int k = 0; k < 3; ++k) {
    auto it = range_map.find(level_keys[k]);
    if (it == range_map.end()) {
      continue;
    }
    const unit::Map* entry = it->second.AsMap();
    if (!entry) {
      return Fail<BatchPlan>({}, std::string("接口的nolq范围") + level_keys[k] + "不是对象");
    }
    if (!ReadNumber(*entry, "range_start", &levels[k]->start) ||
        !ReadNumber(*entry, "range_number", &levels[k]->count)) {
      return Fail<BatchPlan>({}, std::string("接口的nolq范围") + level_keys[k] +
                                     "缺少数字range_start或range_number");
    }
  }

  if (plan.min.count > 0) {
    auto it = rule_map.find("template");
    const std::string* tmpl = it == rule_map.end() ? nullptr : it->second.AsText();
    if (!tmpl) {
      return Fail<BatchPlan>({}, "接口的nolq规则缺少文字模板template");
    }
    plan.tmpl = *tmpl;
    if (rule.type == 1) {
      if ((plan.mid.start > 0 || plan.max.start > 0) && rule.mid_min == 0) {
        return Fail<BatchPlan>({}, "接口的nolq规则mid_min不能为0");
      }
      if (plan.max.start > 0 && rule.max_mid == 0) {
        return Fail<BatchPlan>({}, "接口的nolq规则max_mid不能为0");
      }
    }
  }
  return Ok(std::move(plan));
}

unit::MapResult CreateFile(std::string_view batch) {
  unit::Map result = unit::EmptyMap();
  if (!NamesOneFolder(batch)) {
    return Fail<unit::Map>(result, "批次号不能用作文件夹名: \"" + std::string(batch) + "\"");
  }
  auto [reply, err] = unit::QueryBatch(batch);
  if (err) {
    return Fail<unit::Map>(result, *err);
  }
  unit::Conf conf = unit::GetConf();
  const std::string folder = conf.target + std::string(batch) + platform::kPathSeparator;
  const std::string archive = folder.substr(0, folder.size() - 1) + ".zip";

  BatchFile max_file = getWriteFile(folder, "max");
  BatchFile mid_file = getWriteFile(folder, "mid");
  BatchFile min_file = getWriteFile(folder, "min");
  unit::LogBuffer progress;
  ScopeExit cleanup([&] {
    progress.Flush();
    max_file.Close();
    mid_file.Close();
    min_file.Close();
    RemoveTree(folder);
  });
  // Every buffered byte goes to disk before a fatal stop ends the process.
  auto stop = [&](std::string_view message) {
    progress.Flush();
    (void)max_file.Flush();
    (void)mid_file.Flush();
    (void)min_file.Flush();
    unit::Fatal(message);
  };
  auto write = [&](BatchFile& file, std::string_view line) {
    if (auto werr = file.Append(line)) {
      stop(*werr);
    }
  };

  auto granted = unit::TakeGrant(reply);
  if (granted.error) {
    return Fail<unit::Map>(result, *granted.error);
  }
  auto started = std::chrono::steady_clock::now();
  auto [plan, plan_err] = ReadBatchPlan(granted.value);
  if (plan_err) {
    return Fail<unit::Map>(result, *plan_err);
  }
  const Rule& rule = plan.rule;
  const RangeEntry& max_range = plan.max;
  const RangeEntry& mid_range = plan.mid;
  const RangeEntry& min_range = plan.min;
  const int width = static_cast<int>(std::max<std::int64_t>(rule.ver_length, 4));

  char num_buf[24];
  if (rule.type == 2) {
    if (max_range.start > 0) {
      for (std::int64_t k = 0; k < max_range.count; ++k) {
        write(max_file, Decimal(num_buf, WrapAdd(max_range.start, k)));
      }
    }
    if (mid_range.start > 0) {
      for (std::int64_t k = 0; k < mid_range.count; ++k) {
        write(mid_file, Decimal(num_buf, WrapAdd(mid_range.start, k)));
      }
    }
  }

  if (min_range.count > 0) {
    Template tmpl(plan.tmpl, conf.host);
    LineWork work;
    std::int64_t last_max = 0, last_mid = 0;
    std::int64_t checked_max = 0, checked_mid = 0;
    const bool hierarchy = rule.type == 1;
    std::string number, encode;
    std::string progress_text;
    for (std::int64_t i = 0; i < min_range.count; ++i) {
      std::int64_t min_code = min_range.start > 0 ? WrapAdd(min_range.start, i) : 0;
      std::int64_t mid_code = 0, max_code = 0;
      if (hierarchy && max_range.start > 0) {
        max_code = WrapAdd(max_range.start, (i / rule.mid_min) / rule.max_mid);
        if (max_code != last_max) {
          write(max_file, Decimal(num_buf, max_code));
          last_max = max_code;
        }
      }
      if (hierarchy && mid_range.start > 0) {
        mid_code = WrapAdd(mid_range.start, i / rule.mid_min);
        if (mid_code != last_mid) {
          write(mid_file, Decimal(num_buf, mid_code));
          last_mid = mid_code;
        }
      }

      std::string_view sns_digits = Decimal(work.sns_buf, WrapAdd(rule.sns_start, i));
      work.sns.clear();
      if (rule.sns_length > static_cast<std::int64_t>(sns_digits.size())) {
        work.sns.append(static_cast<size_t>(rule.sns_length) - sns_digits.size(), '0');
      }
      work.sns.append(sns_digits);
      std::string_view min_text = Decimal(work.min_buf, min_code);
      std::string_view mid_text = Decimal(work.mid_buf, mid_code);
      std::string_view max_text = Decimal(work.max_buf, max_code);

      Check(work.min_check, min_text, kUrlWidth, kUrlFull);
      auto enumb = EnNumbInto(number, min_text, rule.min_length, Noise());
      if (enumb.too_short) {
        stop(kTooShortMessage);
      }
      if (enumb.error) {
        return Fail<unit::Map>(result, *enumb.error);
      }
      auto ecode = EnCodeInto(encode, number, rule.hex_length, Noise());
      if (ecode.too_short) {
        stop(kTooShortMessage);
      }
      if (ecode.error) {
        return Fail<unit::Map>(result, *ecode.error);
      }
      Check(work.minver, min_text, width, kPrintFull);
      // Mid and max codes change every mid_min lines at most: their check codes are kept.
      if (i == 0 || mid_code != checked_mid) {
        Check(work.mid_check, mid_text, kUrlWidth, kUrlFull);
        Check(work.midver, mid_text, width, kPrintFull);
        checked_mid = mid_code;
      }
      if (i == 0 || max_code != checked_max) {
        Check(work.max_check, max_text, kUrlWidth, kUrlFull);
        Check(work.maxver, max_text, width, kPrintFull);
        checked_max = max_code;
      }

      LineValues values{work.sns,      min_text,        mid_text,        max_text,
                        number,        encode,          conf.host,       work.min_check,
                        work.mid_check, work.max_check, work.minver,     work.midver,
                        work.maxver};
      tmpl.Fill(values, work.line);
      write(min_file, work.line);

      progress_text = ProgressText(i, min_range.count);
      progress.AddParts({"创建nolq单行数据 (", progress_text, ") >> ", work.line, " \n"});
    }
  }

  if (auto ferr = max_file.Flush()) stop(*ferr);
  if (auto ferr = mid_file.Flush()) stop(*ferr);
  if (auto ferr = min_file.Flush()) stop(*ferr);
  progress.Flush();

  if (unit::CheckFileExist(archive)) {
    RemoveTree(archive);
  }
  (void)zipDirectory(folder, archive);
  unit::Log("创建文件共消耗时间：" + FormatElapsed(std::chrono::steady_clock::now() - started) + "\n");
  result["file"] = archive;
  return Ok(std::move(result));
}

}  // namespace code
