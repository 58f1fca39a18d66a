#pragma once
// Result and Status: how every fallible operation reports. Nothing in the
// project throws across a module boundary.
//
// Result<T> is a value and, on failure, one error text; Status is the same
// without a value ("nothing, or an error"). Both are [[nodiscard]], so a
// dropped error is a compiler warning; an error dropped on purpose is cast to
// void with a comment saying why.
//
// Which shape where:
// - Result<T>: an operation that makes a value and can fail with a reason.
// - Status: an operation that can fail with a reason and makes nothing. A
//   fatal Status is one of the tool's fatal stops, handed up to the one place
//   that can put its buffers on disk first (the batch's writer) and then ends
//   the process through unit::Fatal.
// - unit::Fatal called directly: a fatal stop where nothing is buffered yet
//   (a batch file that cannot be made, a check code's `full` out of range,
//   the plain encoders, whose callers expect a text).
// - std::optional<T>: a value or nothing, where nothing is an answer, not an
//   error (the executable's path when the host cannot tell).
// - bool: a question (does the path exist, is it a link), never a failure.
// - An enum: an outcome with more than two answers that callers act on
//   differently (a lock taken, busy, or failed), its error text beside it.
// - A loop that must finish what it started (the archive walk) keeps its
//   first failure and stops adding; it reports that one at the end.

#include <optional>
#include <string>
#include <utility>

template <class T>
struct [[nodiscard]] Result {
  T value;                           // on failure: the fallback the operation names
  std::optional<std::string> error;  // absent on success

  bool ok() const { return !error.has_value(); }
};

using TextResult = Result<std::string>;

// Shorthands for building results.
template <class T>
Result<T> Ok(T value) {
  return Result<T>{std::move(value), std::nullopt};
}
template <class T>
Result<T> Fail(T fallback, std::string error) {
  return Result<T>{std::move(fallback), std::move(error)};
}

struct [[nodiscard]] Status {
  std::optional<std::string> error;  // absent on success
  // With an error: one of the fatal stops the tool's contract names. The code
  // that can put its buffers on disk first ends the process with unit::Fatal.
  bool fatal = false;

  bool ok() const { return !error.has_value(); }
  static Status Ok() { return {}; }
  static Status Error(std::string text) { return Status{std::move(text), false}; }
  static Status Stop(std::string text) { return Status{std::move(text), true}; }
};
