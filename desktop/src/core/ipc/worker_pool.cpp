#include "core/ipc/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace tamsel::ipc {
namespace {

constexpr std::size_t index_of(Lane lane) { return static_cast<std::size_t>(lane); }

}  // namespace

void TaskRunner::submit_by(Lane lane, std::string what,
                           std::chrono::steady_clock::time_point start_by, Task task,
                           Task expired) {
  submit(lane, std::move(what),
         [start_by, task = std::move(task), expired = std::move(expired)]() mutable {
           if (std::chrono::steady_clock::now() > start_by) {
             expired();
           } else {
             task();
           }
         });
}

WorkerPool::WorkerPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 3);
  caps_[index_of(Lane::kBill)] = threads;
  caps_[index_of(Lane::kDocument)] = 1;
  // Queries share what the document and the worker kept for bills leave.
  caps_[index_of(Lane::kQuery)] = threads - 2;
  under_way_.resize(threads);
  workers_.reserve(threads);
  for (std::size_t index = 0; index < threads; ++index) {
    workers_.emplace_back([this, index] { work(index); });
  }
  bounds_watcher_ = std::thread([this] { watch_bounds(); });
}

WorkerPool::~WorkerPool() {
  std::array<std::deque<Queued>, kLanes> dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped[index_of(Lane::kQuery)].swap(queues_[index_of(Lane::kQuery)]);
    dropped[index_of(Lane::kDocument)].swap(queues_[index_of(Lane::kDocument)]);
  }
  wake_.notify_all();
  bounds_changed_.notify_all();
  bounds_watcher_.join();
  for (auto& worker : workers_) worker.join();
}

std::vector<WorkerPool::Unfinished> WorkerPool::finish_by(
    std::chrono::steady_clock::time_point deadline) {
  std::array<std::deque<Queued>, kLanes> dropped;  // let go of outside the lock
  std::vector<Unfinished> left;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped[index_of(Lane::kQuery)].swap(queues_[index_of(Lane::kQuery)]);
    dropped[index_of(Lane::kDocument)].swap(queues_[index_of(Lane::kDocument)]);
    wake_.notify_all();
    bounds_changed_.notify_all();
    ended_.wait_until(lock, deadline, [this] {
      return queues_[index_of(Lane::kBill)].empty() &&
             std::ranges::all_of(running_, [](std::size_t running) { return running == 0; });
    });
    for (const auto& task : under_way_) {
      if (task) left.push_back(*task);
    }
    for (const auto& queued : queues_[index_of(Lane::kBill)]) {
      left.push_back({Lane::kBill, queued.what, false});
    }
  }
  return left;
}

void WorkerPool::submit(Lane lane, std::string what, Task task) {
  {
    const std::lock_guard lock(mutex_);
    queues_[index_of(lane)].push_back({std::move(what), std::move(task), std::nullopt, {}});
  }
  wake_.notify_all();
}

void WorkerPool::submit_by(Lane lane, std::string what,
                           std::chrono::steady_clock::time_point start_by, Task task,
                           Task expired) {
  {
    const std::lock_guard lock(mutex_);
    queues_[index_of(lane)].push_back(
        {std::move(what), std::move(task), start_by, std::move(expired)});
  }
  wake_.notify_all();
  bounds_changed_.notify_one();
}

std::optional<std::size_t> WorkerPool::next_lane() const {
  // Bills first, then queries, then documents: each lane has workers of its own beside the
  // kept one, so this order only decides who goes first when several could.
  for (const Lane lane : {Lane::kBill, Lane::kQuery, Lane::kDocument}) {
    const std::size_t index = index_of(lane);
    if (!queues_[index].empty() && running_[index] < caps_[index]) return index;
  }
  return std::nullopt;
}

void WorkerPool::work(std::size_t worker) {
  while (true) {
    Queued queued;
    std::size_t lane = 0;
    {
      std::unique_lock lock(mutex_);
      std::optional<std::size_t> next;
      wake_.wait(lock, [this, &next] {
        next = next_lane();
        return next.has_value() ||
               (stopping_ &&
                std::ranges::all_of(queues_, [](const auto& queue) { return queue.empty(); }));
      });
      if (!next) return;  // stopping, and nothing left to run
      lane = *next;
      queued = std::move(queues_[lane].front());
      queues_[lane].pop_front();
      ++running_[lane];
      under_way_[worker] = Unfinished{static_cast<Lane>(lane), std::move(queued.what), true};
    }
    if (queued.start_by && std::chrono::steady_clock::now() > *queued.start_by) {
      queued.expired();
    } else {
      queued.task();
    }
    queued = {};  // what the task held goes before the next one starts
    {
      const std::lock_guard lock(mutex_);
      --running_[lane];
      under_way_[worker].reset();
    }
    wake_.notify_all();  // a task its lane's cap held back may start now
    ended_.notify_all();
  }
}

// Wakes at the nearest bound of a queued task and takes every task past its bound out of the
// queue, so that a task no worker reached in time is answered then, not when a worker frees.
void WorkerPool::watch_bounds() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::optional<std::chrono::steady_clock::time_point> nearest;
    for (const auto& queue : queues_) {
      for (const auto& queued : queue) {
        if (queued.start_by && (!nearest || *queued.start_by < *nearest)) {
          nearest = queued.start_by;
        }
      }
    }
    if (!nearest) {
      bounds_changed_.wait(lock);
      continue;
    }
    if (bounds_changed_.wait_until(lock, *nearest) == std::cv_status::no_timeout) continue;
    const auto now = std::chrono::steady_clock::now();
    std::vector<Task> expired;
    for (auto& queue : queues_) {
      const auto past = std::ranges::stable_partition(queue, [now](const Queued& queued) {
        return !queued.start_by || *queued.start_by >= now;
      });
      for (auto& queued : past) expired.push_back(std::move(queued.expired));
      queue.erase(past.begin(), past.end());
    }
    lock.unlock();
    for (auto& answer : expired) answer();
    lock.lock();
  }
}

}  // namespace tamsel::ipc
