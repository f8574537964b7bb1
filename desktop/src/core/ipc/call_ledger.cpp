/*
 * Makes each call identity run once. admit_delivery files an identity's first delivery as an Entry
 * and hands back a FirstRun responder. A matching later delivery gets the stored answer at once,
 * or joins running_ until settle hands out the answer. Dropping a FirstRun unanswered calls
 * forget_unanswered instead. All state is guarded by mutex_, and responders are called only after
 * it is released.
 */
#include "core/ipc/call_ledger.hpp"

#include <algorithm>
#include <utility>

#include "core/text/concat.hpp"

namespace tamsel::ipc {

bool is_call_identity(std::string_view identity) {
  constexpr std::size_t kShortest = 16;
  constexpr std::size_t kLongest = 128;
  if (identity.size() < kShortest || identity.size() > kLongest) return false;
  return std::ranges::all_of(identity, [](const char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

// The responder of an identity's first run. Should it be dropped unanswered (the call was never
// run), the identity is forgotten, so a later delivery runs the call.
class CallLedger::FirstRun {
 public:
  FirstRun(std::shared_ptr<CallLedger> ledger, std::string identity)
      : ledger_(std::move(ledger)), identity_(std::move(identity)) {}
  FirstRun(FirstRun&&) noexcept = default;
  FirstRun(const FirstRun&) = delete;
  FirstRun& operator=(const FirstRun&) = delete;
  FirstRun& operator=(FirstRun&&) = delete;
  // A moved-from FirstRun, and one that has answered, hold a null ledger_, so only a live,
  // unanswered responder forgets its identity.
  ~FirstRun() {
    if (ledger_) ledger_->forget_unanswered(identity_);
  }

  void operator()(Answer answer) {
    if (!ledger_) return;
    // Nulling ledger_ before settling lets the answer go through once: a second call stops at the
    // check above, and the destructor then does nothing.
    std::exchange(ledger_, nullptr)->settle(identity_, std::move(answer));
  }

 private:
  std::shared_ptr<CallLedger> ledger_;
  std::string identity_;
};

// The constructor is private, so std::make_shared cannot reach it; the ledger must still be owned
// by a shared_ptr for shared_from_this in admit_delivery.
std::shared_ptr<CallLedger> CallLedger::create(CallLedgerLimits limits, SteadyClock clock) {
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  return std::shared_ptr<CallLedger>(new CallLedger(limits, std::move(clock)));
}

CallLedger::CallLedger(CallLedgerLimits limits, SteadyClock clock)
    : limits_(limits), clock_(std::move(clock)) {}

CallLedger::Admission CallLedger::admit_delivery(std::string_view identity,
                                                 std::string_view command,
                                                 std::uint64_t arguments_digest,
                                                 Responder respond) {
  std::unique_lock lock(mutex_);
  forget_old(clock_());
  const auto found = entries_.find(std::string(identity));
  if (found == entries_.end()) {
    entries_.emplace(std::string(identity),
                     Entry{std::string(command), arguments_digest, 1, std::nullopt});
    running_.join(std::string(identity), std::move(respond));
    lock.unlock();
    // The first run's answer goes to every delivery that joined it, this one first.
    return {Responder(FirstRun(shared_from_this(), std::string(identity))), 1};
  }
  Entry& entry = found->second;
  // A different command or digest is refused without counting a delivery, and the entry and its
  // waiting responders stay as they were.
  if (entry.command != command || entry.arguments_digest != arguments_digest) {
    lock.unlock();
    respond(fail(
        text::concat("Command ", command, " refused: its call identity belongs to another call")));
    return {std::nullopt, 0};
  }
  const std::size_t delivery = ++entry.deliveries;
  if (entry.answer) {
    Answer answer = *entry.answer;
    lock.unlock();
    respond(std::move(answer));
    return {std::nullopt, delivery};
  }
  // Still running: the responder waits in running_ for settle, and the unique_lock releases the
  // mutex on return.
  running_.join(std::string(identity), std::move(respond));
  return {std::nullopt, delivery};
}

void CallLedger::settle(const std::string& identity, Answer answer) {
  std::vector<Responder> waiting;
  {
    const std::lock_guard lock(mutex_);
    waiting = running_.take(identity);
    const auto found = entries_.find(identity);
    if (found != entries_.end()) {
      found->second.answer = answer;
      // The identity counts twice, since it is held both as the map key and in answered_. An
      // identity of 20 bytes, a command of 5 and an answer of 100 cost 145.
      const std::size_t bytes = identity.size() * 2 + found->second.command.size() +
                                (answer ? answer->size() : answer.error().size());
      answered_.push_back({identity, clock_(), bytes});
      answered_bytes_ += bytes;
      // Eviction runs right after recording, so an answer larger than most_answered_bytes on its
      // own is forgotten at once, and a later delivery runs the call anew.
      forget_old(answered_.back().at);
    }
  }
  // Outside the lock: a responder may hand the answer to another thread, or drop it.
  for (auto& respond : waiting) respond(answer);
}

void CallLedger::forget_unanswered(const std::string& identity) {
  std::vector<Responder> waiting;
  {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(identity);
    if (found == entries_.end() || found->second.answer) return;
    // The responders move into `waiting`, declared outside the block, so they are destroyed only
    // after the lock is released.
    waiting = running_.take(identity);
    entries_.erase(found);
  }
  // Dropped unanswered like the first: each host settles such a delivery as not taken.
}

void CallLedger::forget_old(std::chrono::steady_clock::time_point now) {
  // Only answered identities are evicted, oldest first; running calls are never in answered_. With
  // the default five minutes, an answer recorded at time t is erased by the first admit_delivery
  // or settle at t plus five minutes or later.
  while (!answered_.empty() && (answered_.size() > limits_.most_answered_kept ||
                                answered_bytes_ > limits_.most_answered_bytes ||
                                now - answered_.front().at >= limits_.keep_answered_for)) {
    entries_.erase(answered_.front().identity);
    answered_bytes_ -= answered_.front().bytes;
    answered_.pop_front();
  }
}

std::size_t CallLedger::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tamsel::ipc
