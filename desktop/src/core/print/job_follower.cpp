#include "core/print/job_follower.hpp"

#include <utility>

namespace tamsel::print {

JobFollower::JobFollower(Spooler& spooler, Reporter report, std::chrono::milliseconds poll_interval,
                         std::chrono::seconds waiting_bound)
    : spooler_(spooler),
      report_(std::move(report)),
      poll_interval_(poll_interval),
      waiting_bound_(waiting_bound),
      thread_([this] { run(); }) {}

JobFollower::~JobFollower() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void JobFollower::follow(std::string printer, JobNumber job) {
  {
    const std::lock_guard lock(mutex_);
    if (jobs_.size() >= kMaxFollowed) jobs_.erase(jobs_.begin());
    jobs_.push_back({std::move(printer), job, std::chrono::steady_clock::now(), false});
  }
  changed_.notify_all();
}

void JobFollower::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // One poll interval between asks: only stopping cuts it short.
    if (stopping_ || changed_.wait_for(lock, poll_interval_, [this] { return stopping_; })) return;
    // The spooler is asked without the lock, so a bill being printed never waits on it.
    std::vector<Followed> taken = std::exchange(jobs_, {});
    lock.unlock();
    std::vector<Followed> left = check(std::move(taken));
    lock.lock();
    // Jobs followed meanwhile come after the older ones.
    left.insert(left.end(), std::make_move_iterator(jobs_.begin()),
                std::make_move_iterator(jobs_.end()));
    jobs_ = std::move(left);
    while (jobs_.size() > kMaxFollowed) jobs_.erase(jobs_.begin());
  }
}

std::vector<JobFollower::Followed> JobFollower::check(std::vector<Followed> jobs) {
  std::vector<Followed> left;
  const auto now = std::chrono::steady_clock::now();
  for (Followed& followed : jobs) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - followed.since);
    const auto end = spooler_.job_end(followed.printer, followed.job);
    // A spooler that cannot say is not asked again; one that did not answer now is, later.
    if (!end && end.error() == kNotSupported) continue;
    if (end && *end != JobEnd::kWaiting) {
      report_({followed.printer, followed.job, *end, waited, {}});
      continue;
    }
    if (!followed.reported_waiting && waited >= waiting_bound_) {
      followed.reported_waiting = true;
      FollowedJobReport report{followed.printer, followed.job, JobEnd::kWaiting, waited, {}};
      if (auto status = spooler_.printer_status(followed.printer)) report.reasons = status->reasons;
      report_(report);
    }
    left.push_back(std::move(followed));
  }
  return left;
}

}  // namespace tamsel::print
