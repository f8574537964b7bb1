// A call runs at most once whatever way, and however often, it reaches the program: the ledger
// remembers each call identity from its first delivery, with its command and a digest of its
// arguments; a later delivery of the same call waits for the first run's answer and is
// answered with it, and one whose command or arguments differ is refused. The delivery rules
// this serves are written once, in ARCHITECTURE.md ("A command call").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ipc/call.hpp"
#include "core/ipc/runs_under_way.hpp"

namespace tamsel::ipc {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct CallLedgerLimits {
  // How long, and for how many calls, an answered identity is remembered. A bridge sends a
  // call again within seconds; past these bounds the memory is given back.
  std::chrono::steady_clock::duration keep_answered_for = std::chrono::minutes(5);
  std::size_t most_answered_kept = 10'000;
  // And for how many bytes (identities, names and answers), so that no run of calls, refused
  // or not, can make the program hold more.
  std::size_t most_answered_bytes = std::size_t{32} * 1024 * 1024;
};

// An identity the bridge could have made: 16 to 128 characters of letters, digits, '-' and '_'.
bool is_call_identity(std::string_view identity);

class CallLedger : public std::enable_shared_from_this<CallLedger> {
 public:
  // Shared, since answers of tasks still running may arrive after the pipeline has gone.
  static std::shared_ptr<CallLedger> create(CallLedgerLimits limits = {}, SteadyClock clock = {});

  // The first delivery of `identity`: `first_run` is the responder the call must be answered
  // through, which records the answer and passes it on to `respond` and every later delivery.
  // A later delivery: `respond` is kept until the first run answers (or answered at once with
  // its answer when it has) and `first_run` is empty; the call must not run. A later delivery
  // naming another command, or with arguments of another digest, is refused: an identity
  // belongs to one call.
  struct Admission {
    std::optional<Responder> first_run;
    // Which delivery of its call this was, for the support log: 1 for an identity's first, n
    // for its n-th while it is remembered; 0 for a delivery refused as another call's.
    std::size_t delivery = 0;
  };
  Admission admit_delivery(std::string_view identity, std::string_view command,
                           std::uint64_t arguments_digest, Responder respond);

  // Identities remembered now, running or answered.
  std::size_t size() const;

 private:
  struct Entry {
    std::string command;
    std::uint64_t arguments_digest = 0;
    std::size_t deliveries = 1;    // of this call, the first included
    std::optional<Answer> answer;  // set once the first run has answered
  };

  class FirstRun;

  CallLedger(CallLedgerLimits limits, SteadyClock clock);
  void settle(const std::string& identity, Answer answer);
  void forget_unanswered(const std::string& identity);
  void forget_old(std::chrono::steady_clock::time_point now);  // with mutex_ held

  CallLedgerLimits limits_;
  SteadyClock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  // The deliveries of each call still running, the first among them: they share its answer.
  RunsUnderWay<std::string> running_;
  // Answered identities, oldest first, with the time of their answer and what they hold.
  struct Answered {
    std::string identity;
    std::chrono::steady_clock::time_point at;
    std::size_t bytes = 0;
  };
  std::deque<Answered> answered_;
  std::size_t answered_bytes_ = 0;
};

}  // namespace tamsel::ipc
