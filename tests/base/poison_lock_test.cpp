/*
 * Checks a lock wrapper that marks itself poisoned only when a write guard is released by an
 * exception unwinding through the scope that took it. Once marked, later guards from read() or
 * write() still succeed and report the mark, and is_poisoned() agrees. The guarded value keeps
 * whatever the failed writer left. PoisonMutex follows the same rule through lock(), and writers
 * still exclude one another.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "base/poison_lock.h"

namespace ostrel {
namespace {

// Takes a guard through `take` and throws while it is alive, so the guard is destroyed during
// unwinding; the exception is swallowed here, leaving the caller to see only its effect on the
// lock.
template <class Lock, class Take>
void fail_while_holding(Lock& lock, Take take) {
  try {
    auto guard = take(lock);
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
}

TEST(BasePoisonLock, OnlyAWriterLeftByAnExceptionMarksTheLock) {
  // Starts as three sevens; the pushes of 8 and then 9 below give the {7,7,7,8,9} checked later.
  PoisonRwLock<std::vector<int>> lock(3, 7);
  {
    auto writer = lock.write();
    EXPECT_FALSE(writer.poisoned());
    writer->push_back(8);
  }
  // A read guard released by an exception leaves no mark.
  fail_while_holding(lock, [](auto& l) { return l.read(); });
  EXPECT_FALSE(lock.is_poisoned());

  try {
    auto guard = lock.write();
    guard->push_back(9);  // the half-finished change stays visible
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.is_poisoned());
  // Taking it still succeeds and says so, for readers and writers alike, for good.
  {
    const auto reader = lock.read();
    EXPECT_TRUE(reader.poisoned());
    EXPECT_EQ(*reader, (std::vector<int>{7, 7, 7, 8, 9}));
  }
  EXPECT_TRUE(lock.write().poisoned());
  EXPECT_TRUE(lock.read().poisoned());
  EXPECT_EQ(kPoisonedLockText, "poisoned lock: another task failed inside");
}

TEST(BasePoisonLock, GuardTakenDuringUnwindingOfAnotherExceptionDoesNotMark) {
  PoisonRwLock<int> lock(0);
  struct TakesLockInDestructor {
    PoisonRwLock<int>& lock;
    ~TakesLockInDestructor() { *lock.write() += 1; }  // runs while an exception is in flight
  };
  try {
    // Its destructor takes and releases a write guard entirely while this exception is unwinding,
    // and the lock stays unmarked.
    TakesLockInDestructor during{lock};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_EQ(*lock.read(), 1);
}

TEST(BasePoisonLock, MutexIsMarkedTheSameWay) {
  PoisonMutex<int> mutex(1);
  *mutex.lock() = 2;
  EXPECT_FALSE(mutex.is_poisoned());
  fail_while_holding(mutex, [](auto& m) { return m.lock(); });
  const auto guard = mutex.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 2);
}

TEST(BasePoisonLock, WritersExcludeEachOther) {
  PoisonRwLock<long> lock(0L);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each increment reads and then writes in two steps, so any overlap between writers would
      // lose counts: 4 threads times 20000 must give exactly 80000.
      for (int i = 0; i < 20000; ++i) {
        auto guard = lock.write();
        const long seen = *guard;
        *guard = seen + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*lock.read(), 80000);
}

}  // namespace
}  // namespace ostrel
