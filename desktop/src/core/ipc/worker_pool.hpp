// The asynchronous run-time: a few worker threads on which the spooler commands run as tasks.
// Tasks answer on their own, in the order in which they end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tamsel::ipc {

using Task = std::move_only_function<void()>;

class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  virtual ~TaskRunner() = default;

  // Starts `task` on a worker and returns at once.
  virtual void submit(Task task) = 0;

  // Like submit, for a task that must start by `start_by` or not at all: exactly one of `task`
  // and `expired` runs. This one runs `expired` when a worker reaches the task too late; a
  // runner that can runs it at `start_by` already, taking the task out of its queue.
  virtual void submit_by(std::chrono::steady_clock::time_point start_by, Task task, Task expired);
};

class WorkerPool final : public TaskRunner {
 public:
  static constexpr std::size_t kDefaultThreads = 4;

  explicit WorkerPool(std::size_t threads = kDefaultThreads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs the tasks already submitted (or their `expired`, past their bound), then joins every
  // worker: when the window closes, bills already on their way still reach the spooler before
  // the process ends.
  ~WorkerPool() override;

  void submit(Task task) override;
  // A task still queued at `start_by` is taken out of the queue then, and `expired` runs on the
  // pool's own timekeeping thread.
  void submit_by(std::chrono::steady_clock::time_point start_by, Task task, Task expired) override;

 private:
  struct Queued {
    Task task;
    std::optional<std::chrono::steady_clock::time_point> start_by;
    Task expired;
  };

  void work();
  void watch_bounds();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable bounds_changed_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread bounds_watcher_;
};

}  // namespace tamsel::ipc
