// The asynchronous run-time: a few worker threads on which the spooler commands run as tasks.
// Tasks answer on their own, in the order in which they end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tamsel::ipc {

class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  virtual ~TaskRunner() = default;

  // Starts `task` on a worker and returns at once.
  virtual void submit(std::move_only_function<void()> task) = 0;
};

class WorkerPool final : public TaskRunner {
 public:
  static constexpr std::size_t kDefaultThreads = 4;

  explicit WorkerPool(std::size_t threads = kDefaultThreads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs the tasks already submitted, then joins every worker: when the window closes, bills
  // already on their way still reach the spooler before the process ends.
  ~WorkerPool() override;

  void submit(std::move_only_function<void()> task) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tamsel::ipc
