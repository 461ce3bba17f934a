// Result<T>: a value or an error message. Expected failures are values.
#ifndef ZANDREL_BASE_RESULT_H
#define ZANDREL_BASE_RESULT_H

#include <string>
#include <utility>
#include <variant>

#include "base/panic.h"

namespace zandrel {

// A type of its own for failures, so that even a Result<std::string> can tell a message from a
// value by which constructor is called.
struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    // std::get<1> throws when a value is held, so this relies on ZCHECK evaluating the message
    // only after the condition fails.
    ZCHECK(ok(), "Result::value on an error: {}", std::get<1>(v_).message);
    return std::get<0>(v_);
  }
  const T& value() const& {
    ZCHECK(ok(), "Result::value on an error: {}", std::get<1>(v_).message);
    return std::get<0>(v_);
  }
  // For `std::move(r).value()`. Moving the value out does not change the variant's index, so ok()
  // stays true afterwards.
  T&& value() && {
    ZCHECK(ok(), "Result::value on an error: {}", std::get<1>(v_).message);
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    ZCHECK(!ok(), "Result::error on a value");
    return std::get<1>(v_).message;
  }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Unlike the primary template, this does not check: a success gives an empty string.
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  // Kept apart from the message, so that an error with an empty message still counts as a failure.
  bool failed_ = false;
};

}  // namespace zandrel

#endif  // ZANDREL_BASE_RESULT_H
