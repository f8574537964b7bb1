// Every call a page makes carries an identity the bridge made for it, and a call runs at most
// once whatever way it reached the program: a request whose fetch was cut off after the program
// had read it is sent again through the message channel, and that second delivery must not
// print the bill again. The ledger remembers each identity from its first delivery; a later
// delivery of the same identity waits for the first run's answer and is answered with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ipc/call.hpp"

namespace tamsel::ipc {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct CallLedgerLimits {
  // How long, and for how many calls, an answered identity is remembered. A bridge sends a
  // call again within seconds; past these bounds the memory is given back.
  std::chrono::steady_clock::duration keep_answered_for = std::chrono::minutes(5);
  std::size_t most_answered_kept = 10'000;
};

// An identity the bridge could have made: 16 to 128 characters of letters, digits, '-' and '_'.
bool is_call_identity(std::string_view identity);

class CallLedger : public std::enable_shared_from_this<CallLedger> {
 public:
  // Shared, since answers of tasks still running may arrive after the pipeline has gone.
  static std::shared_ptr<CallLedger> create(CallLedgerLimits limits = {}, SteadyClock clock = {});

  // The first delivery of `identity`: returns the responder the call must be answered through,
  // which records the answer and passes it on to `respond` and every later delivery.
  // A later delivery: `respond` is kept until the first run answers (or answered at once with
  // its answer when it has) and nothing is returned; the call must not run. A later delivery
  // naming another command is refused: an identity belongs to one call.
  std::optional<Responder> admit(std::string_view identity, std::string_view command,
                                 Responder respond);

  // Identities remembered now, running or answered.
  std::size_t size() const;

 private:
  struct Entry {
    std::string command;
    std::optional<Answer> answer;    // set once the first run has answered
    std::vector<Responder> waiting;  // later deliveries, until then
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
  // Answered identities, oldest first, with the time of their answer.
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> answered_;
};

}  // namespace tamsel::ipc
