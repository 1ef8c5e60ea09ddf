// A value or the short failure text that explains why there is none. Studio
// operations fail with texts that callers pass on unchanged.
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
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

}  // namespace cv
