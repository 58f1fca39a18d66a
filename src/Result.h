#pragma once
// Result: a value and, on failure, one error text. Nothing in the project
// throws across a module boundary; fallible operations return this instead.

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
