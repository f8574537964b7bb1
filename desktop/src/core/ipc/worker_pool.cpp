#include "core/ipc/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace tamsel::ipc {

void TaskRunner::submit_by(std::chrono::steady_clock::time_point start_by, Task task,
                           Task expired) {
  submit([start_by, task = std::move(task), expired = std::move(expired)]() mutable {
    if (std::chrono::steady_clock::now() > start_by) {
      expired();
    } else {
      task();
    }
  });
}

WorkerPool::WorkerPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t index = 0; index < threads; ++index) workers_.emplace_back([this] { work(); });
  bounds_watcher_ = std::thread([this] { watch_bounds(); });
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  bounds_changed_.notify_all();
  bounds_watcher_.join();
  for (auto& worker : workers_) worker.join();
}

void WorkerPool::submit(Task task) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back({std::move(task), std::nullopt, {}});
  }
  wake_.notify_one();
}

void WorkerPool::submit_by(std::chrono::steady_clock::time_point start_by, Task task,
                           Task expired) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back({std::move(task), start_by, std::move(expired)});
  }
  wake_.notify_one();
  bounds_changed_.notify_one();
}

void WorkerPool::work() {
  while (true) {
    Queued queued;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      queued = std::move(queue_.front());
      queue_.pop_front();
    }
    if (queued.start_by && std::chrono::steady_clock::now() > *queued.start_by) {
      queued.expired();
    } else {
      queued.task();
    }
  }
}

// Wakes at the nearest bound of a queued task and takes every task past its bound out of the
// queue, so that a task no worker reached in time is answered then, not when a worker frees.
void WorkerPool::watch_bounds() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::optional<std::chrono::steady_clock::time_point> nearest;
    for (const auto& queued : queue_) {
      if (queued.start_by && (!nearest || *queued.start_by < *nearest)) nearest = queued.start_by;
    }
    if (!nearest) {
      bounds_changed_.wait(lock);
      continue;
    }
    if (bounds_changed_.wait_until(lock, *nearest) == std::cv_status::no_timeout) continue;
    const auto now = std::chrono::steady_clock::now();
    std::vector<Task> expired;
    const auto past = std::ranges::stable_partition(queue_, [now](const Queued& queued) {
      return !queued.start_by || *queued.start_by >= now;
    });
    for (auto& queued : past) expired.push_back(std::move(queued.expired));
    queue_.erase(past.begin(), past.end());
    lock.unlock();
    for (auto& answer : expired) answer();
    lock.lock();
  }
}

}  // namespace tamsel::ipc
