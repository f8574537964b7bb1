// Follows the jobs print_raw made until each ends, so the support log can say what became of a
// bill: printed, cancelled, given up by the spooler, or still waiting after a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/print/spooler.hpp"

namespace tamsel::print {

struct FollowedJobReport {
  std::string printer;
  JobNumber job = 0;
  JobEnd end = JobEnd::kWaiting;  // kWaiting: the bound passed and the job still waits
  std::chrono::seconds waited{};
  std::vector<std::string> reasons;  // the printer's reason words when the job still waits
};

class JobFollower {
 public:
  using Reporter = std::function<void(const FollowedJobReport&)>;

  // The spooler must outlive the follower. The reporter runs on the follower's own thread.
  JobFollower(Spooler& spooler, Reporter report,
              std::chrono::milliseconds poll_interval = std::chrono::seconds(1),
              std::chrono::seconds waiting_bound = std::chrono::seconds(60));
  JobFollower(const JobFollower&) = delete;
  JobFollower& operator=(const JobFollower&) = delete;
  ~JobFollower();  // stops following; jobs not ended yet are not reported

  void follow(std::string printer, JobNumber job);

  // Jobs followed at most; a bill printed past it pushes out the oldest.
  static constexpr std::size_t kMaxFollowed = 256;

 private:
  struct Followed {
    std::string printer;
    JobNumber job = 0;
    std::chrono::steady_clock::time_point since;
    bool reported_waiting = false;
  };

  void run();
  // Asks the spooler about each job once; gives the ones still to follow.
  std::vector<Followed> check(std::vector<Followed> jobs);

  Spooler& spooler_;
  Reporter report_;
  std::chrono::milliseconds poll_interval_;
  std::chrono::seconds waiting_bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Followed> jobs_;
  bool stopping_ = false;
  // A flag under the mutex rather than std::jthread's stop token: on mingw-w64's libstdc++ 12,
  // removing a stop callback while another thread runs it can wait for good (a lost wake-up in
  // its atomic wait), which hung the program at exit.
  std::thread thread_;  // last: it starts once everything it uses is in place
};

}  // namespace tamsel::print
