#pragma once
// A bounded multi-producer, single-consumer queue: blocking send, a send that never waits,
// blocking receive and receive with a time-out, and a closed state each side learns of when the
// other side is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.h"

namespace ostrel::audio {

inline constexpr const char* kSendDisconnected = "sending on a disconnected channel";
inline constexpr const char* kRecvDisconnected = "receiving on an empty and disconnected channel";

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap < 1 ? 1 : cap) {}
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Never waits: false when the queue is full or the receiving end is gone (the value is dropped).
  bool try_send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive || state_->items.size() >= state_->capacity) return false;
    state_->items.push_back(std::move(value));
    lock.unlock();
    state_->not_empty.notify_one();
    return true;
  }

  // Waits while the queue is full; fails once the receiving end is gone (the value is dropped).
  Status send(T value) {
    if (!state_) return fail(kSendDisconnected);
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
    if (!state_->receiver_alive) {
      lock.unlock();
      return fail(kSendDisconnected);
    }
    state_->items.push_back(std::move(value));
    lock.unlock();
    state_->not_empty.notify_one();
    return {};
  }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->not_empty.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class RecvOutcome { Value, Timeout, Disconnected };

template <class T>
struct Received {
  RecvOutcome outcome;
  std::optional<T> value;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    state_->not_full.notify_all();
    // Queued requests die here, outside the lock, so their reply queues close and askers wake.
  }

  // Waits without limit; none once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  // Waits at most `timeout`, counted from this call.
  Received<T> recv_timeout(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->not_empty.wait_for(
        lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!ready) return {RecvOutcome::Timeout, std::nullopt};
    auto value = take(lock);
    if (!value) return {RecvOutcome::Disconnected, std::nullopt};
    return {RecvOutcome::Value, std::move(value)};
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->items.front()));
    state_->items.pop_front();
    lock.unlock();
    state_->not_full.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ostrel::audio
