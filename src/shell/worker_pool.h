#pragma once
// The App's async runtime: a fixed set of threads that run tasks in order of submission.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::shell {

// A task that throws is logged and the worker goes on; the threads are joined when the pool
// ends, after the tasks already submitted have run.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t count);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  // Waits until every task submitted so far has run, or until `deadline`; true when they have.
  bool finish_by(std::chrono::steady_clock::time_point deadline);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::shell
