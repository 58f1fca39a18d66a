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

// Writes one log line. A failed write is ignored.
void Log(std::string_view message);
// The same for the message made of `parts`, without first joining them: a
// logged reply can be megabytes.
void LogParts(std::initializer_list<std::string_view> parts);

// Writes the log line for `message` and ends the process with status 1.
// No destructor or scope guard of the running action runs.
[[noreturn]] void Fatal(std::string_view message);

// Appends the complete log line for `message`, stamped with `when`, to `out`.
void AppendLogLine(std::string& out, std::time_t when, std::string_view message);

// Appends the 20-character "YYYY/MM/DD HH:MM:SS " prefix for `when`.
void AppendLogStamp(std::string& out, std::time_t when);

// Log lines gathered whole and written out in large pieces: at the latest
// when 64 KiB have gathered or 100 ms have passed since the last write-out,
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
