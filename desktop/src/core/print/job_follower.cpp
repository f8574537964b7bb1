#include "core/print/job_follower.hpp"

#include <utility>

namespace tamsel::print {

JobFollower::JobFollower(Spooler& spooler, Reporter report, std::chrono::milliseconds poll_interval,
                         std::chrono::seconds waiting_bound)
    : state_(std::make_shared<State>(spooler, std::move(report))),
      thread_([state = state_, poll_interval, waiting_bound] {
        run(state, poll_interval, waiting_bound);
      }) {}

JobFollower::~JobFollower() { stop_by(std::chrono::steady_clock::now()); }

bool JobFollower::stop_by(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable()) return false;
  bool asking = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    // A thread between two asks ends at once; one waiting for the spooler (up to the spooler's
    // own bound) is waited for until `deadline` only: past it, it ends when the answer comes,
    // and looks at the flag first.
    asking = !state_->changed.wait_until(lock, deadline, [this] { return !state_->asking; });
  }
  if (asking) {
    thread_.detach();
  } else {
    thread_.join();
  }
  return asking;
}

void JobFollower::follow(std::string printer, JobNumber job) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->jobs.size() >= kMaxFollowed) state_->jobs.erase(state_->jobs.begin());
    state_->jobs.push_back({std::move(printer), job, std::chrono::steady_clock::now(), false});
  }
  state_->changed.notify_all();
}

void JobFollower::run(const std::shared_ptr<State>& state, std::chrono::milliseconds poll_interval,
                      std::chrono::seconds waiting_bound) {
  std::unique_lock lock(state->mutex);
  while (true) {
    state->changed.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    // One poll interval between asks: only stopping cuts it short.
    if (state->stopping ||
        state->changed.wait_for(lock, poll_interval, [&] { return state->stopping; })) {
      return;
    }
    // The spooler is asked without the lock, so a bill being printed never waits on it.
    std::vector<Followed> jobs = std::exchange(state->jobs, {});
    lock.unlock();
    const bool went_on = check(*state, jobs, waiting_bound);
    lock.lock();
    if (!went_on) return;
    // Jobs followed meanwhile come after the older ones.
    jobs.insert(jobs.end(), std::make_move_iterator(state->jobs.begin()),
                std::make_move_iterator(state->jobs.end()));
    state->jobs = std::move(jobs);
    while (state->jobs.size() > kMaxFollowed) state->jobs.erase(state->jobs.begin());
  }
}

bool JobFollower::check(State& state, std::vector<Followed>& jobs,
                        std::chrono::seconds waiting_bound) {
  // Runs `ask` against the spooler unless the follower is stopping; false once it is (then
  // nothing is reported and the follower may be gone).
  const auto asked = [&state](auto ask) {
    {
      const std::lock_guard lock(state.mutex);
      if (state.stopping) return false;
      state.asking = true;
    }
    ask();
    const std::lock_guard lock(state.mutex);
    state.asking = false;
    state.changed.notify_all();  // a stop may be waiting for this answer
    return !state.stopping;
  };
  std::vector<Followed> left;
  const auto now = std::chrono::steady_clock::now();
  for (Followed& followed : jobs) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - followed.since);
    std::expected<JobEnd, SpoolerErrorNumber> end = std::unexpected(kNotSupported);
    if (!asked([&] { end = state.spooler.job_end(followed.printer, followed.job); })) return false;
    // A spooler that cannot say is not asked again; one that did not answer now is, later.
    if (!end && end.error() == kNotSupported) continue;
    if (end && *end != JobEnd::kWaiting) {
      state.report({followed.printer, followed.job, *end, waited, {}});
      continue;
    }
    if (!followed.reported_waiting && waited >= waiting_bound) {
      followed.reported_waiting = true;
      FollowedJobReport report{followed.printer, followed.job, JobEnd::kWaiting, waited, {}};
      std::expected<PrinterStatus, SpoolerErrorNumber> status = std::unexpected(kNotSupported);
      if (!asked([&] { status = state.spooler.printer_status(followed.printer); })) return false;
      if (status) report.reasons = status->reasons;
      state.report(report);
    }
    left.push_back(std::move(followed));
  }
  jobs = std::move(left);
  return true;
}

}  // namespace tamsel::print
