/*
 * Writes log entries to standard error as dated text lines or as JSON records, chosen by one
 * process-wide state that StartJsonLog switches. A JSON record is assembled in a fixed order
 * (OpenRecord, then fields, then CloseRecord) and handed over in a single write. LogBuffer formats
 * entries the same way but gathers them first, so its lines can appear after later direct ones
 * unless it is flushed in between. NoteErrorKind and Fatal leave an error kind in the shared
 * state, which LogOutcome reads for the closing record.
 */
#include "unit/Log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/Platform.h"
#include "unit/Json.h"
#include "unit/JsonText.h"

namespace unit {

namespace {

// The run's log setting. Process-wide because every module logs through the
// free functions below; set once by StartJsonLog before the action runs.
struct JsonRun {
  bool on = false;
  std::string head;  // the members every record of the run shares, after "time"
  // Set when Run() is first called, so elapsed_ms counts from there and not from process start.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  ErrorKind kind = ErrorKind::kNone;
  // The second that the two strings below were made for; -1 means none yet.
  std::time_t stamp_second = -1;
  std::string stamp_date;    // "YYYY-MM-DDTHH:MM:SS"
  std::string stamp_offset;  // "+HH:MM"
};

JsonRun& Run() {
  static JsonRun run;
  return run;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yoe then
  // stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void AppendRfc3339(std::string& out) {
  JsonRun& run = Run();
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const std::time_t second = static_cast<std::time_t>(ms.count() / 1000);
  // The date and offset are rebuilt only when the second changes; records within the same second
  // differ just in their milliseconds.
  if (second != run.stamp_second) {
    const std::tm t = platform::LocalTime(second);
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900,
                          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    run.stamp_date.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    // The offset comes from reading the local clock as if it were UTC and subtracting the true
    // second: local 08:00:00 at 00:00:00 UTC leaves 28800 s, 480 minutes, "+08:00".
    const std::int64_t local = DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                                             static_cast<unsigned>(t.tm_mday)) *
                                   86400 +
                               t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    const std::int64_t offset_min = (local - static_cast<std::int64_t>(second)) / 60;
    // The sign is split off because both / and % would carry it: -210 minutes must print as
    // "-03:30", not with a second minus before the 30.
    const std::int64_t magnitude = offset_min < 0 ? -offset_min : offset_min;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_min < 0 ? '-' : '+',
                      static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
    run.stamp_offset.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    run.stamp_second = second;
  }
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms.count() % 1000));
  out.append(run.stamp_date).append(frac).append(run.stamp_offset);
}

// Opens a record up to its kind; the caller adds its fields and CloseRecord.
void OpenRecord(std::string& out, std::string_view kind) {
  // "time" has to come first: the head and every field added later bring their own leading comma.
  out.append("{\"time\":\"");
  AppendRfc3339(out);
  out.push_back('"');
  out.append(Run().head);
  out.append(",\"kind\":");
  AppendJsonString(out, kind, JsonEscapes::kTerminal);
}

// Starts with a comma, so it is valid only after another member or, as in StartJsonLog, in text
// that will follow one.
void AddField(std::string& out, std::string_view name, std::string_view text) {
  out.push_back(',');
  AppendJsonString(out, name, JsonEscapes::kTerminal);
  out.push_back(':');
  AppendJsonString(out, text, JsonEscapes::kTerminal);
}

void AddNumberField(std::string& out, std::string_view name, std::int64_t value) {
  out.push_back(',');
  AppendJsonString(out, name, JsonEscapes::kTerminal);
  out.push_back(':');
  out.append(std::to_string(value));
}

void CloseRecord(std::string& out) { out.append("}\n"); }

void WriteRecord(std::string_view kind, std::string_view field, std::string_view text) {
  std::string out;
  OpenRecord(out, kind);
  AddField(out, field, text);
  CloseRecord(out);
  (void)platform::WriteStderr(out);
}

// The text without the one line feed the text log's messages may carry.
std::string_view WithoutLineEnd(std::string_view text) {
  // Removes one line feed at most: "a\n\n" keeps its first.
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  return text;
}

// Sixteen hex digits. The standard lets random_device be deterministic, so the clock and the
// process id are mixed in to keep runs apart even then.
std::string RunId() {
  std::random_device device;
  const std::uint64_t drawn = (std::uint64_t{device()} << 32) ^ device();
  const auto ns =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(
                    drawn ^ ns ^ (static_cast<std::uint64_t>(platform::ProcessId()) << 40)));
  return buf;
}

}  // namespace

std::string_view ErrorKindName(ErrorKind kind) {
  // No default case, so a compiler can warn when a new kind lacks its word; the return after the
  // switch covers values outside the enum.
  switch (kind) {
    case ErrorKind::kNone:
      return "";
    case ErrorKind::kBadArgument:
      return "bad-argument";
    case ErrorKind::kSystemFolder:
      return "system-folder";
    case ErrorKind::kUnsafeFolder:
      return "unsafe-folder";
    case ErrorKind::kBusy:
      return "busy";
    case ErrorKind::kUnreachable:
      return "unreachable";
    case ErrorKind::kTimeout:
      return "timeout";
    case ErrorKind::kBadReply:
      return "bad-reply";
    case ErrorKind::kRefused:
      return "refused";
    case ErrorKind::kBadPlan:
      return "bad-plan";
    case ErrorKind::kIo:
      return "io";
  }
  return "";
}

void StartJsonLog(std::string_view action, std::string_view argument) {
  JsonRun& run = Run();
  run.on = true;
  // The shared members are escaped once here and copied into each record, which also gives all
  // records the same run id.
  run.head.clear();
  AddNumberField(run.head, "pid", platform::ProcessId());
  AddField(run.head, "run", RunId());
  AddField(run.head, "action", action);
  AddField(run.head, "argument", argument);
}

void AppendLogStamp(std::string& out, std::time_t when) {
  std::tm t = platform::LocalTime(when);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                        t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  out.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

void AppendLogLine(std::string& out, std::time_t when, std::string_view message) {
  AppendLogStamp(out, when);
  out.append(message);
  // The empty test must come first, since back() on an empty view is undefined.
  if (message.empty() || message.back() != '\n') {
    out.push_back('\n');
  }
}

void Log(std::string_view message) { LogParts({message}); }

void LogParts(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) {
    size += part.size();
  }
  // A JSON field is escaped from one contiguous view, so here the parts do have to be joined.
  if (Run().on) {
    std::string joined;
    joined.reserve(size);
    for (std::string_view part : parts) {
      joined.append(part);
    }
    WriteRecord("note", "text", WithoutLineEnd(joined));
    return;
  }
  std::string line;
  // Room for the 20-character stamp and the line feed, with a little to spare.
  line.reserve(size + 24);
  AppendLogStamp(line, platform::Now());
  for (std::string_view part : parts) {
    line.append(part);
  }
  if (line.empty() || line.back() != '\n') {
    line.push_back('\n');
  }
  (void)platform::WriteStderr(line);
}

void LogRequest(std::string_view url, std::string_view body) {
  if (!Run().on) {
    Log("HttpRequestHead: " + std::string(url));
    Log("HttpRequestBody: " + std::string(body));
    return;
  }
  std::string out;
  OpenRecord(out, "request");
  AddField(out, "url", url);
  AddField(out, "body", body);
  CloseRecord(out);
  (void)platform::WriteStderr(out);
}

void LogReply(std::string_view reply) {
  if (!Run().on) {
    LogParts({"HttpRequestReqs: ", reply});  // not joined first: a reply can be megabytes
    return;
  }
  // Unlike notes, the reply keeps a final line feed, escaped inside its string.
  WriteRecord("reply", "reply", reply);
}

void NoteErrorKind(ErrorKind kind) { Run().kind = kind; }

void LogOutcome(std::string_view outcome, std::string_view info, int status,
                std::string_view stop) {
  JsonRun& run = Run();
  if (!run.on) {
    return;
  }
  std::string out;
  OpenRecord(out, "outcome");
  AddField(out, "outcome", outcome);
  // A noted kind stays set for the rest of the run, so it is written only for failing outcomes; a
  // run that noted one and still succeeded does not report it.
  if ((outcome == "error" || outcome == "fatal") && run.kind != ErrorKind::kNone) {
    AddField(out, "error", ErrorKindName(run.kind));
  }
  if (!stop.empty()) {
    AddField(out, "signal", stop);
  }
  if (!info.empty()) {
    AddField(out, "info", info);
  }
  AddNumberField(out, "status", status);
  // The steady clock keeps the duration right when the system time is adjusted during the run.
  AddNumberField(out, "elapsed_ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - run.started)
                     .count());
  CloseRecord(out);
  (void)platform::WriteStderr(out);
}

void Fatal(std::string_view message, ErrorKind kind) {
  JsonRun& run = Run();
  // The kind is settled before anything is written, because LogOutcome reads it from the shared
  // state: the argument wins, then the kind last noted, then kIo.
  if (kind != ErrorKind::kNone) {
    run.kind = kind;
  } else if (run.kind == ErrorKind::kNone) {
    run.kind = ErrorKind::kIo;
  }
  if (run.on) {
    WriteRecord("fatal", "text", WithoutLineEnd(message));
    // The status recorded here must match the one given to _Exit below.
    LogOutcome("fatal", {}, 1);
  } else {
    Log(message);
  }
  // At once: no destructor or exit handler runs, so the action's clean-up stays
  // undone. Every log byte is already written (no stdio buffers are used), and
  // the reply's values still alive are the system's to reclaim (their pointers
  // sit inside NaN payloads, where a leak checker run at exit cannot see them).
  std::_Exit(1);
}

namespace {

// A file's write calls cost less per byte in larger pieces.
constexpr size_t kLogBufferSize = 256 * 1024;
constexpr std::int64_t kLogFlushNs = 100'000'000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The size is checked after a line is appended, so the extra 4096 bytes let the line that crosses
// the limit fit without regrowing the buffer.
LogBuffer::LogBuffer() : last_flush_ns_(NowNs()) { buffer_.reserve(kLogBufferSize + 4096); }

// Fatal runs no destructors, so lines still gathered here reach the log only if Flush is called
// before it.
LogBuffer::~LogBuffer() { Flush(); }

void LogBuffer::Add(std::string_view message) { AddParts({message}); }

void LogBuffer::AddProgress(std::string_view fraction, std::string_view line) {
  if (!Run().on) {
    // The message brings its own line feed, so AddParts adds none.
    AddParts({"创建nolq单行数据 (", fraction, ") >> ", line, " \n"});
    return;
  }
  OpenRecord(buffer_, "progress");
  AddField(buffer_, "progress", fraction);
  AddField(buffer_, "line", line);
  CloseRecord(buffer_);
  AfterAdd();
}

void LogBuffer::AddParts(std::initializer_list<std::string_view> parts) {
  if (Run().on) {
    std::string message;
    for (std::string_view part : parts) {
      message.append(part);
    }
    // The record is built directly in the buffer; AfterAdd may run only once it is closed, or a
    // flush could split it.
    OpenRecord(buffer_, "note");
    AddField(buffer_, "text", WithoutLineEnd(message));
    CloseRecord(buffer_);
    AfterAdd();
    return;
  }
  std::time_t now = platform::Now();
  // Many lines share a second, so the formatted stamp is reused until the second changes.
  if (now != stamp_time_) {
    stamp_.clear();
    AppendLogStamp(stamp_, now);
    stamp_time_ = now;
  }
  buffer_.append(stamp_);
  // Tracks the message's last byte across parts, skipping empty ones: {"a\n", ""} gets no second
  // line feed, while an empty message still gets one.
  char last = '\0';
  for (std::string_view part : parts) {
    buffer_.append(part);
    if (!part.empty()) {
      last = part.back();
    }
  }
  if (last != '\n') {
    buffer_.push_back('\n');
  }
  AfterAdd();
}

// Runs after each complete line. Time is looked at only here, with no timer behind it, so a caller
// about to pause needs Flush to bring its last lines out.
void LogBuffer::AfterAdd() {
  if (buffer_.size() >= kLogBufferSize) {
    Flush();
    return;
  }
  // Lines come in microseconds: looking at the clock every 32nd is often enough.
  if (++since_clock_ < 32) {
    return;
  }
  since_clock_ = 0;
  std::int64_t now = NowNs();
  if (now - last_flush_ns_ >= kLogFlushNs) {
    Flush();
  }
}

void LogBuffer::Flush() {
  // Restarted even when nothing is waiting, so the interval counts from the latest flush of either
  // sort.
  last_flush_ns_ = NowNs();
  if (buffer_.empty()) {
    return;
  }
  (void)platform::WriteStderr(buffer_);
  // Cleared whatever the write returned: a failed piece is dropped, not repeated with the next
  // one.
  buffer_.clear();
}

}  // namespace unit
