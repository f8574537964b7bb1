// "Join the run under way": a call that asks a question while a run of the same question is
// under way waits for that run and shares its answer, rather than starting one of its own. The
// one place this is written: the command table (the listing, the state of one printer) and the
// call ledger (a later delivery of a call still running) both keep their waiting calls here.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/ipc/call.hpp"

namespace tamsel::ipc {

template <class Key>
class RunsUnderWay {
 public:
  // Adds `respond` to the run of `key`. True when no run of `key` was under way: the caller
  // starts one and ends it with take() or answer().
  bool join(const Key& key, Responder respond) {
    const std::lock_guard lock(mutex_);
    auto [run, started] = runs_.try_emplace(key);
    run->second.push_back(std::move(respond));
    ++waiting_;
    return started;
  }

  // Ends the run of `key`: the calls that joined it, in the order they came. A call that joins
  // after this starts the next run.
  std::vector<Responder> take(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto run = runs_.find(key);
    if (run == runs_.end()) return {};
    std::vector<Responder> joined = std::move(run->second);
    runs_.erase(run);
    waiting_ -= joined.size();
    return joined;
  }

  // Ends the run of `key` and answers every call that joined it (outside the lock).
  void answer(const Key& key, const Answer& answer) {
    for (auto& respond : take(key)) respond(answer);
  }

  // Calls waiting, over every run.
  std::size_t waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::vector<Responder>> runs_;
  std::size_t waiting_ = 0;
};

}  // namespace tamsel::ipc
