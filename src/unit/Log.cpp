#include "unit/Log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/Platform.h"

namespace unit {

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
  std::string line;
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

void Fatal(std::string_view message) {
  Log(message);
  // std::exit runs no destructors of the stack, so the action's clean-up stays undone.
  std::exit(1);
}

namespace {

constexpr size_t kLogBufferSize = 64 * 1024;
constexpr std::int64_t kLogFlushNs = 100'000'000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LogBuffer::LogBuffer() : last_flush_ns_(NowNs()) { buffer_.reserve(kLogBufferSize + 4096); }

LogBuffer::~LogBuffer() { Flush(); }

void LogBuffer::Add(std::string_view message) { AddParts({message}); }

void LogBuffer::AddParts(std::initializer_list<std::string_view> parts) {
  std::time_t now = platform::Now();
  if (now != stamp_time_) {
    stamp_.clear();
    AppendLogStamp(stamp_, now);
    stamp_time_ = now;
  }
  buffer_.append(stamp_);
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
  last_flush_ns_ = NowNs();
  if (buffer_.empty()) {
    return;
  }
  (void)platform::WriteStderr(buffer_);
  buffer_.clear();
}

}  // namespace unit
