// A channel between a reader thread and the thread that waits for it: the
// first message counts, later ones are dropped, and the waiter gives up after
// a time limit or when the sender closes the channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavo {

template <class T>
class OneShot {
 public:
  // Called after each send and close, outside the lock, for a waiter that
  // does not block on the channel itself. Set it before the sender starts.
  void on_change(std::function<void()> listener) { listener_ = std::move(listener); }

  // Keeps only the first message; sending after the waiter left is harmless.
  void send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_ || closed_) return;
      value_ = std::move(value);
      ready_.notify_all();
    }
    if (listener_) listener_();
  }

  // No more messages will come.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      ready_.notify_all();
    }
    if (listener_) listener_();
  }

  // A message came, or none will.
  bool settled() const {
    std::lock_guard lock(mutex_);
    return value_.has_value() || closed_;
  }
  // The message, if one came.
  std::optional<T> peek() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // The first message, or nothing when the time ran out or the channel closed empty.
  std::optional<T> wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return value_.has_value() || closed_; });
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::function<void()> listener_;
  std::optional<T> value_;
  bool closed_ = false;
};

template <class T>
using OneShotPtr = std::shared_ptr<OneShot<T>>;

}  // namespace tavo
