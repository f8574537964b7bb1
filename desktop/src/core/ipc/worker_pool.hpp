// The asynchronous run-time: a few worker threads on which the spooler commands run as tasks.
// Tasks answer on their own, in the order in which they end.
//
// The order of work, written once here: each task goes in a lane. A free worker takes the
// oldest bill first; queries and documents take the oldest of their lanes, each lane with a cap
// on the workers it may hold at once, and the caps together leave at least one worker that only
// a bill can take. So no number of queries or documents, however slow the print system, puts a
// bill behind them.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::ipc {

using Task = std::move_only_function<void()>;

enum class Lane : std::uint8_t {
  kBill,      // print_raw: any worker, before every other lane
  kQuery,     // list_printers, printer_status, clear_print_jobs
  kDocument,  // print_document: one at a time, in order
};
inline constexpr std::size_t kLanes = 3;

class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  virtual ~TaskRunner() = default;

  // Starts `task` on a worker of `lane` and returns at once. `what` names it should the
  // program end before it does ("print_raw", "printer_status for \"Counter\"").
  virtual void submit(Lane lane, std::string what, Task task) = 0;

  // Like submit, for a task that must start by `start_by` or not at all: exactly one of `task`
  // and `expired` runs. This one runs `expired` when a worker reaches the task too late; a
  // runner that can runs it at `start_by` already, taking the task out of its queue.
  virtual void submit_by(Lane lane, std::string what,
                         std::chrono::steady_clock::time_point start_by, Task task, Task expired);
};

class WorkerPool final : public TaskRunner {
 public:
  static constexpr std::size_t kDefaultThreads = 4;

  // At least three threads: one is kept for bills, one is the documents' own.
  explicit WorkerPool(std::size_t threads = kDefaultThreads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs the bills already submitted (or their `expired`, past their bound), then joins every
  // worker: when the window closes, bills already on their way still reach the spooler before
  // the process ends. Queries and documents not started by then are dropped unanswered (the
  // page that asked is gone); those under way are waited for.
  ~WorkerPool() override;

  void submit(Lane lane, std::string what, Task task) override;
  // A task still queued at `start_by` is taken out of the queue then, and `expired` runs on the
  // pool's own timekeeping thread.
  void submit_by(Lane lane, std::string what, std::chrono::steady_clock::time_point start_by,
                 Task task, Task expired) override;

  // A task the pool had not finished by a deadline.
  struct Unfinished {
    Lane lane = Lane::kBill;
    std::string what;
    bool started = false;  // under way on a worker; else a bill still queued
  };
  // The closing half of the destructor, with a deadline: drops the queries and documents not
  // started, runs the bills queued, and waits until every task has ended or `deadline` passed.
  // Gives the tasks still under way or queued then (empty: the destructor joins at once).
  std::vector<Unfinished> finish_by(std::chrono::steady_clock::time_point deadline);

  // The most workers each lane may hold at once.
  std::size_t lane_cap(Lane lane) const { return caps_[static_cast<std::size_t>(lane)]; }

 private:
  struct Queued {
    std::string what;
    Task task;
    std::optional<std::chrono::steady_clock::time_point> start_by;
    Task expired;
  };

  void work(std::size_t worker);
  void watch_bounds();
  // The lane whose oldest task a free worker takes now, if any (mutex_ held).
  std::optional<std::size_t> next_lane() const;

  std::array<std::size_t, kLanes> caps_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable bounds_changed_;
  std::condition_variable ended_;  // a task ended
  std::array<std::deque<Queued>, kLanes> queues_;
  std::array<std::size_t, kLanes> running_{};
  std::vector<std::optional<Unfinished>> under_way_;  // per worker
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread bounds_watcher_;
};

}  // namespace tamsel::ipc
