/*
 * Runs submitted tasks on a fixed set of threads that share one FIFO queue under one mutex. submit
 * wakes one worker, and each worker counts a task as running while it executes. finish_by waits on
 * a second condition until the queue is empty and no task runs.
 */
#include "shell/worker_pool.h"

#include <exception>
#include <iostream>

namespace ostrel::shell {

WorkerPool::WorkerPool(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool WorkerPool::finish_by(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return tasks_.empty() && running_ == 0; });
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // The queue is empty here only when stopping, so tasks already queued still run after the
      // destructor sets stopping_.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "async task failed: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "async task failed\n";
    }
    // The task's captures (a call's resolver) go before it counts as run.
    task = nullptr;
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}

}  // namespace ostrel::shell
