#pragma once
// The tool's logger: dated lines on standard error, and the fatal stop.
//
// A line is "YYYY/MM/DD HH:MM:SS " (local time), the message, and a line feed
// unless the message already ends with one. Each line goes out in one write.

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace unit {

// Why a run answered with an error or stopped: one stable word per cause, for
// programs reading the JSON log (docs/log.md lists them).
enum class ErrorKind {
  kNone,
  kBadArgument,   // the action's argument is missing or unusable
  kSystemFolder,  // create without `target` beside an executable in a system folder
  kUnsafeFolder,  // the batch folder is a link
  kBusy,          // another run is making the batch
  kUnreachable,   // no reply from the back office
  kTimeout,       // the request's time limit passed
  kBadReply,      // a reply that is not a readable reply envelope
  kRefused,       // the back office refused
  kBadPlan,       // a batch reply whose rule or ranges cannot be made
  kIo,            // the file system failed
};
inline constexpr ErrorKind kErrorKinds[] = {
    ErrorKind::kBadArgument, ErrorKind::kSystemFolder, ErrorKind::kUnsafeFolder,
    ErrorKind::kBusy,        ErrorKind::kUnreachable,  ErrorKind::kTimeout,
    ErrorKind::kBadReply,    ErrorKind::kRefused,      ErrorKind::kBadPlan,
    ErrorKind::kIo,
};
// The JSON log's word for a kind ("" for kNone).
std::string_view ErrorKindName(ErrorKind kind);

// The JSON log's record kinds and a run's outcomes.
inline constexpr std::string_view kRecordKinds[] = {"request", "reply", "progress",
                                                    "note",    "fatal", "outcome"};
inline constexpr std::string_view kOutcomes[] = {"success", "error", "fatal", "unknown-action",
                                                 "interrupted"};

// Turns the rest of the run's log into JSON records, one object per line:
// time (RFC 3339, local with its offset), pid, run id, action, argument, kind
// and the entry's text or fields. Called at most once, before the action runs;
// without it the log stays the text lines.
void StartJsonLog(std::string_view action, std::string_view argument);

// Writes one log line (a "note" record). A failed write is ignored.
void Log(std::string_view message);
// The same for the message made of `parts`, without first joining them: a
// logged reply can be megabytes.
void LogParts(std::initializer_list<std::string_view> parts);

// A request about to be sent: its URL and form body, secrets already masked.
// Text log: the HttpRequestHead and HttpRequestBody lines.
void LogRequest(std::string_view url, std::string_view body);

// A reply, secrets already masked. Text log: the HttpRequestReqs line.
void LogReply(std::string_view reply);

// Tells the log why the error the run is about to answer with happened; the
// last kind noted before the outcome is the one recorded.
void NoteErrorKind(ErrorKind kind);

// Writes the log line for `message` and ends the process with status 1.
// No destructor or scope guard of the running action runs. `kind` kNone: the
// kind last noted, else kIo.
[[noreturn]] void Fatal(std::string_view message, ErrorKind kind = ErrorKind::kNone);

// The run's outcome (one of kOutcomes), the envelope's info (empty: none),
// the exit status and, for "interrupted", the stop's name. A JSON log ends
// with this record (an error one carrying the kind last noted); the text log
// writes nothing.
void LogOutcome(std::string_view outcome, std::string_view info, int status,
                std::string_view stop = {});

// Appends the complete log line for `message`, stamped with `when`, to `out`.
void AppendLogLine(std::string& out, std::time_t when, std::string_view message);

// Appends the 20-character "YYYY/MM/DD HH:MM:SS " prefix for `when`.
void AppendLogStamp(std::string& out, std::time_t when);

// Log lines gathered whole and written out in large pieces: at the latest
// when 256 KiB have gathered or 100 ms have passed since the last write-out,
// and always on Flush and destruction. A line is never split.
class LogBuffer {
 public:
  LogBuffer();
  ~LogBuffer();
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  // Adds the log line for `message` (the same line Log would write).
  void Add(std::string_view message);
  // Adds the line whose message is the concatenation of `parts`.
  void AddParts(std::initializer_list<std::string_view> parts);
  // Adds create's progress line for one min line ("progress" record).
  void AddProgress(std::string_view fraction, std::string_view line);
  void Flush();

 private:
  void AfterAdd();

  std::string buffer_;
  std::time_t stamp_time_ = -1;
  std::string stamp_;
  std::int64_t last_flush_ns_ = 0;
  int since_clock_ = 0;
};

}  // namespace unit
