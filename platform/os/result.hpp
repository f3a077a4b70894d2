// Result<T, E>: a value or the failure a user can read. Failures that a user
// may see are values, not exceptions.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace os {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

// Stops the program: a condition that cannot happen in a correct build.
[[noreturn]] inline void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _Exit runs no destructors or atexit handlers and need not flush streams, so the message is
  // flushed by hand.
  std::fflush(stderr);
  std::_Exit(101);
}

// Holds the value at index 0 or the failure at index 1. Both constructors are implicit, so a
// function can return either one directly. Reading the side that is not there stops the program
// through die() instead of throwing.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { check(); return std::get<0>(v_); }
  const T& value() const& { check(); return std::get<0>(v_); }
  // Moves out of a temporary or std::move'd Result. ok() stays true afterwards, though the value
  // has been moved from.
  T&& value() && { check(); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const {
    if (ok()) die("Result::error() called on a value");
    return std::get<1>(v_);
  }

  // Copies the stored value, or converts the fallback to T. The fallback argument is evaluated in
  // both cases.
  template <class U>
  T value_or(U&& other) const& { return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(other)); }

 private:
  void check() const {
    if (!ok()) die("Result::value() called on a failure");
  }
  std::variant<T, E> v_;
};

// With no value to carry, a default-built Result is the success, so "return {};" reports one. E
// must be default-constructible, because error_ exists even then.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const {
    if (ok_) die("Result::error() called on a value");
    return error_;
  }

 private:
  E error_{};
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace os
