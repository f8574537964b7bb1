// Follows the jobs print_raw made until each ends, so the support log can say what became of a
// bill: printed, cancelled, given up by the spooler, or still waiting after a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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

  // The spooler must outlive the follower, and any spooler call the follower left running as it
  // ended (see below). The reporter runs on the follower's own thread, never after the
  // follower is gone.
  JobFollower(Spooler& spooler, Reporter report,
              std::chrono::milliseconds poll_interval = std::chrono::seconds(1),
              std::chrono::seconds waiting_bound = std::chrono::seconds(60));
  JobFollower(const JobFollower&) = delete;
  JobFollower& operator=(const JobFollower&) = delete;
  // Stops following at once; jobs not ended yet are not reported. The thread stops between two
  // jobs; should it be waiting for the spooler's answer, the follower does not wait for it: the
  // thread is left to end on its own once the answer comes, and reports nothing more.
  ~JobFollower();

  // What the destructor does, ahead of it, waiting until `deadline` for a spooler call under
  // way to end; true when the thread was left in it. Jobs followed afterwards are not asked
  // about.
  bool stop_by(std::chrono::steady_clock::time_point deadline);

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
  // What the thread uses: shared with it, since it may outlive the follower.
  struct State {
    State(Spooler& spooler, Reporter report) : spooler(spooler), report(std::move(report)) {}
    Spooler& spooler;
    Reporter report;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Followed> jobs;
    bool stopping = false;
    bool asking = false;  // the thread waits for the spooler's answer
  };

  static void run(const std::shared_ptr<State>& state, std::chrono::milliseconds poll_interval,
                  std::chrono::seconds waiting_bound);
  // Asks the spooler about each job once, the stop flag looked at before each; gives the ones
  // still to follow. False when it stopped.
  static bool check(State& state, std::vector<Followed>& jobs, std::chrono::seconds waiting_bound);

  std::shared_ptr<State> state_;
  // A flag under the mutex rather than std::jthread's stop token: on mingw-w64's libstdc++ 12,
  // removing a stop callback while another thread runs it can wait for good (a lost wake-up in
  // its atomic wait), which hung the program at exit.
  std::thread thread_;  // last: it starts once everything it uses is in place
};

}  // namespace tamsel::print
