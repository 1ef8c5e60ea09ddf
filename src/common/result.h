// The one way an operation says it failed: a value, or the short failure text
// that explains why there is none. Callers pass the text on unchanged.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace cv {

struct Failure {
  std::string text;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  // Empty results exist only as placeholders (for example a future not yet set).
  Result() : error_("no result") {}
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(std::move(failure.text)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // The failure's text; empty when the operation succeeded.
  const std::string& error() const { return error_; }
  // The failure's text, or nothing when the operation succeeded, for a caller
  // that keeps it past the result.
  std::optional<std::string> failure() const { return ok() ? std::nullopt : std::optional<std::string>(error_); }

 private:
  std::optional<T> value_;
  std::string error_;
};

// An operation that has nothing to give back but may fail. A default one
// succeeded.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), error_(std::move(failure.text)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  std::optional<std::string> failure() const { return ok() ? std::nullopt : std::optional<std::string>(error_); }

 private:
  bool failed_ = false;
  std::string error_;
};

// Succeeded unless `failure` holds a text.
inline Result<void> ok_unless(std::optional<std::string> failure) {
  if (failure) return Failure{std::move(*failure)};
  return {};
}

}  // namespace cv
