#pragma once
// Locks that remember a failed holder. A writer that leaves its guard because of an exception
// marks the lock for the rest of the run; every later taker still gets the lock and is told
// (poisoned()), and decides whether to fall back quietly or refuse with kPoisonedLockText.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

namespace ostrel {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

namespace detail {

// Marks `flag` when the guard holding it is destroyed by unwinding.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>& flag) : flag_(flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) flag_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool>& flag_;
  int exceptions_;
};

// Exclusive ownership of a T under `Mutex`; marks the lock when left by unwinding.
template <class Mutex, class T>
class ExclusiveGuard {
 public:
  ExclusiveGuard(Mutex& mutex, std::atomic<bool>& poisoned, T& value)
      : lock_(mutex), mark_(poisoned), value_(value), poisoned_(poisoned.load(std::memory_order_acquire)) {}
  bool poisoned() const { return poisoned_; }
  T& operator*() const { return value_; }
  T* operator->() const { return &value_; }

 private:
  // Declared in this order so the mark is set before the lock is released.
  std::unique_lock<Mutex> lock_;
  PoisonOnUnwind mark_;
  T& value_;
  bool poisoned_;
};

}  // namespace detail

// A reader-writer lock over a T. Only writers mark it: a reader cannot leave T half changed.
template <class T>
class PoisonRwLock {
 public:
  template <class... Args>
  explicit PoisonRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonRwLock(const PoisonRwLock&) = delete;
  PoisonRwLock& operator=(const PoisonRwLock&) = delete;

  class ReadGuard {
   public:
    explicit ReadGuard(const PoisonRwLock& owner)
        : lock_(owner.mutex_), value_(owner.value_), poisoned_(owner.is_poisoned()) {}
    bool poisoned() const { return poisoned_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    const T& value_;
    bool poisoned_;
  };

  using WriteGuard = detail::ExclusiveGuard<std::shared_mutex, T>;

  ReadGuard read() const { return ReadGuard(*this); }
  WriteGuard write() { return WriteGuard(mutex_, poisoned_, value_); }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// A mutex over a T, marked like PoisonRwLock's writers.
template <class T>
class PoisonMutex {
 public:
  template <class... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  using Guard = detail::ExclusiveGuard<std::mutex, T>;

  Guard lock() { return Guard(mutex_, poisoned_, value_); }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace ostrel
