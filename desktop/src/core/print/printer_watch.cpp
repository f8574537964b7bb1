/*
 * PrinterWatch keeps, under one mutex, a record per printer: the pages waiting on it, the jobs it
 * follows, and a short log of numbered events. track, wait and the source's notifications only
 * mark a printer dirty and bump pokes_ to wake the thread that run() drives. That thread calls
 * refresh without the lock, because the spooler's calls block; refresh turns the difference
 * between the new status and the remembered one into events. settle_due then hands each waiter
 * whose events have arrived, or whose time is up, its answer. Answers are always called outside
 * the lock.
 */
#include "core/print/printer_watch.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/json/json_writer.hpp"
#include "core/print/printer_status.hpp"
#include "core/print/printing.hpp"

namespace tamsel::print {
namespace {

// `after` of a page that asked without one: answered once the printer's state is known.
constexpr std::uint64_t kNow = std::numeric_limits<std::uint64_t>::max();

// Jobs remembered per printer; the oldest go first.
constexpr std::size_t kKeptJobs = 256;

// Writes a JSON array of JSON strings; an empty vector gives "[]".
void append_words(std::string& out, const std::vector<std::string>& words) {
  out.push_back('[');
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::append_string(out, words[i]);
  }
  out.push_back(']');
}

// kAborted is shown to pages as "failed"; kWaiting, like any value the switch does not name, reads
// "waiting".
std::string_view end_word(JobEnd end) {
  switch (end) {
    case JobEnd::kPrinted:
      return "printed";
    case JobEnd::kCancelled:
      return "cancelled";
    case JobEnd::kAborted:
      return "failed";
    case JobEnd::kWaiting:
      break;
  }
  return "waiting";
}

// Builds an event's fields with no braces and no seq; add_event wraps them and numbers the event.
std::string job_event(JobNumber id, const std::string& title, std::string_view state,
                      const std::vector<std::string>& reasons) {
  std::string out = R"("type":"job","id":)";
  out += std::to_string(id);
  out += R"(,"title":)";
  json::append_string(out, title);
  out += R"(,"state":")";
  out += state;
  out += R"(","reasons":)";
  append_words(out, reasons);
  return out;
}

}  // namespace

// The source starts before the thread exists. on_changed only marks printers already in the map,
// so an early notification does no harm.
PrinterWatch::PrinterWatch(Spooler& spooler, ChangeSource* source, Bounds bounds)
    : spooler_(spooler), source_(source), bounds_(bounds) {
  if (source_ != nullptr) {
    source_->start([this](std::string_view printer) { on_changed(printer); });
  }
  thread_ = std::thread([this] { run(); });
}

// The thread is joined before any waiter is answered, so no refresh can run meanwhile. A waiter
// that came without `after` gets after = next_seq - 1, which means an answer with no events.
PrinterWatch::~PrinterWatch() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  for (auto& [name, printer] : printers_) {
    for (Waiter& waiter : printer.waiting) {
      const std::uint64_t after = waiter.after == kNow ? printer.next_seq - 1 : waiter.after;
      waiter.answer(answer_json(name, printer, after));
    }
  }
}

// A notification never creates a printer entry. A printer that neither track nor wait has named is
// ignored.
void PrinterWatch::on_changed(std::string_view name) {
  {
    const std::lock_guard lock(mutex_);
    const auto found = printers_.find(name);
    if (found == printers_.end()) return;
    found->second.dirty = true;
    ++pokes_;
  }
  wake_.notify_all();
}

// When kMaxPrinters printers are already watched, a new printer's job is dropped without a word.
// At kKeptJobs, the map loses its entry with the lowest job number. A new job makes the printer
// poll at first_poll for first_seconds.
void PrinterWatch::track(std::string name, JobNumber job, std::string title) {
  {
    const std::lock_guard lock(mutex_);
    auto found = printers_.find(name);
    if (found == printers_.end()) {
      if (printers_.size() >= kMaxPrinters) return;
      found = printers_.emplace(std::move(name), Printer{}).first;
    }
    Printer& printer = found->second;
    if (printer.jobs.size() >= kKeptJobs) printer.jobs.erase(printer.jobs.begin());
    printer.jobs[job].title = std::move(title);
    printer.fast_until = Clock::now() + bounds_.first_seconds;
    printer.dirty = true;
    ++pokes_;
  }
  wake_.notify_all();
}

// The entry is created before the spooler has said it knows the printer; if it does not, refresh
// fails every waiter.
void PrinterWatch::wait(std::string name, std::optional<std::uint64_t> after,
                        std::chrono::milliseconds wait, Answer answer) {
  std::unique_lock lock(mutex_);
  auto found = printers_.find(name);
  if (found == printers_.end()) {
    if (printers_.size() >= kMaxPrinters || stopping_) {
      lock.unlock();
      answer(fail("Command printer_events refused: too many printers are being watched"));
      return;
    }
    found = printers_.emplace(std::move(name), Printer{}).first;
  }
  Printer& printer = found->second;
  // Over the limit, `after` is clamped to the last event. With next_seq 5 and after 2, the answer
  // holds events 3 and 4. Without `after`, last is 4 and the answer holds no events.
  if (waiting_ >= kMaxWaiting || stopping_) {
    // Too many pages wait already: this one hears what is known now.
    const std::uint64_t last = printer.next_seq - 1;
    std::string text = answer_json(found->first, printer, std::min(after.value_or(last), last));
    lock.unlock();
    answer(std::move(text));
    return;
  }
  ++waiting_;
  // A waiter without `after` gets until = now, so settle_due answers it as soon as the printer is
  // known.
  printer.waiting.push_back(
      {after.value_or(kNow), after ? Clock::now() + wait : Clock::now(), std::move(answer)});
  if (!after || !printer.known || printer.stale) printer.dirty = true;
  printer.stale = false;
  ++pokes_;
  lock.unlock();
  wake_.notify_all();
}

// A printer is polled while it follows jobs, or while pages wait on it and the source gave no
// notifications.
bool PrinterWatch::needs_poll(const Printer& printer) {
  return !printer.jobs.empty() || (!printer.waiting.empty() && !printer.subscribed);
}

// Sequence numbers start at 1, so next_seq - 1 = 0 means no event yet. Past kKeptEvents, the
// oldest events are dropped.
void PrinterWatch::add_event(Printer& printer, const std::string& json) {
  const std::uint64_t seq = printer.next_seq++;
  std::string event = "{\"seq\":" + std::to_string(seq) + ",";
  event += json;
  event.push_back('}');
  printer.events.push_back({seq, std::move(event)});
  while (printer.events.size() > kKeptEvents) printer.events.pop_front();
}

std::string PrinterWatch::answer_json(const std::string& name, const Printer& printer,
                                      std::uint64_t after) {
  std::string out = "{\"printer\":";
  json::append_string(out, name);
  out += ",\"next\":";
  out += std::to_string(printer.next_seq - 1);
  // For example, with after 10 and the oldest kept event at 12, event 11 was dropped and the page
  // has missed something.
  const bool missed = !printer.events.empty() && printer.events.front().seq > after + 1;
  out += missed ? ",\"missed\":true" : ",\"missed\":false";
  out += ",\"status\":";
  out += printer.status ? printer_status_json(*printer.status) : "null";
  out += ",\"events\":[";
  bool first = true;
  for (const Event& event : printer.events) {
    if (event.seq <= after) continue;
    if (!first) out.push_back(',');
    first = false;
    out += event.json;
  }
  out += "]}";
  return out;
}

// Works in phases. First it queries the status without the lock, then briefly locks to find the
// followed jobs that no longer wait. It asks job_end for each of them without the lock, then locks
// again to apply everything.
void PrinterWatch::refresh(const std::string& name) {
  auto status = spooler_.printer_status(name);
  std::vector<JobNumber> gone;
  {
    const std::lock_guard lock(mutex_);
    const Printer& printer = printers_.at(name);
    for (const auto& [id, job] : printer.jobs) {
      if (!status || std::ranges::none_of(status->jobs, [id](const WaitingJob& waiting) {
            return waiting.id == id;
          })) {
        gone.push_back(id);
      }
    }
  }
  // Jobs no longer waiting: where did they end?
  std::vector<std::pair<JobNumber, JobEnd>> ended;
  if (status) {
    for (const JobNumber id : gone) {
      const auto end = spooler_.job_end(name, id);
      if (end && *end != JobEnd::kWaiting) ended.emplace_back(id, *end);
      // A spooler that cannot tell forgets the job: it is reported as printed once gone.
      if (!end && end.error() == kNotSupported) ended.emplace_back(id, JobEnd::kPrinted);
    }
  }

  std::vector<Waiter> refused;
  std::string refusal;
  {
    const std::lock_guard lock(mutex_);
    Printer& printer = printers_.at(name);
    // On failure every waiter gets the refusal. known goes false, so settle_due skips this printer
    // until a later wait makes it dirty again.
    if (!status) {
      // Pages that wait are told; a page that waits later asks again.
      refusal = open_refusal(spooler_, name, status.error());
      refused = std::exchange(printer.waiting, {});
      waiting_ -= refused.size();
      printer.known = false;
    } else {
      // Only a change of state or reasons becomes an event, and only once a first status has been
      // stored.
      if (!printer.status || printer.status->state != status->state ||
          printer.status->reasons != status->reasons) {
        // The first state a page sees is the answer's status, not an event.
        if (printer.known) {
          std::string event = R"("type":"printer","state":")";
          event += state_word(status->state);
          event += R"(","reasons":)";
          append_words(event, status->reasons);
          add_event(printer, event);
        }
      }
      for (const WaitingJob& waiting : status->jobs) {
        if (!printer.jobs.contains(waiting.id) && printer.jobs.size() >= kKeptJobs) {
          printer.jobs.erase(printer.jobs.begin());
        }
        KnownJob& job = printer.jobs[waiting.id];
        if (job.title.empty()) job.title = waiting.title;
        // age_seconds is in seconds and first_seconds in milliseconds. With a job 2 s old, 2000 <
        // 5000, so a job first seen young extends fast polling.
        if (!job.seen_waiting && waiting.age_seconds * 1000 < bounds_.first_seconds.count()) {
          printer.fast_until = std::max(printer.fast_until, Clock::now() + bounds_.first_seconds);
        }
        // A job gets a "waiting" event the first time it is seen, and again whenever the printer's
        // reasons change while it waits.
        if (!job.seen_waiting || job.reasons != status->reasons) {
          job.seen_waiting = true;
          job.reasons = status->reasons;
          add_event(printer, job_event(waiting.id, job.title, "waiting", job.reasons));
        }
      }
      for (const auto& [id, end] : ended) {
        const auto job = printer.jobs.find(id);
        // The job may have been dropped by the kKeptJobs limit between the two locked phases.
        if (job == printer.jobs.end()) continue;
        add_event(printer, job_event(id, job->second.title, end_word(end), {}));
        printer.jobs.erase(job);
      }
      printer.status = std::move(*status);
      printer.known = true;
    }
  }
  // Refused answers are called after the lock is released.
  for (Waiter& waiter : refused) waiter.answer(fail(refusal));
}

// With last = 7, a waiter at after 5 gets events 6 and 7. A waiter at after 7 stays until its
// until time has passed.
void PrinterWatch::settle_due(Clock::time_point now) {
  std::vector<std::pair<Answer, std::string>> answers;
  {
    const std::lock_guard lock(mutex_);
    for (auto& [name, printer] : printers_) {
      if (!printer.known) continue;
      const std::uint64_t last = printer.next_seq - 1;
      std::erase_if(printer.waiting, [&](Waiter& waiter) {
        if (waiter.after == kNow) waiter.after = last;
        // A number from before the program started again counts as "now".
        waiter.after = std::min(waiter.after, last);
        if (waiter.after >= last && waiter.until > now) return false;
        answers.emplace_back(std::move(waiter.answer), answer_json(name, printer, waiter.after));
        --waiting_;
        return true;
      });
    }
  }
  for (auto& [answer, text] : answers) answer(std::move(text));
}

// Each pass collects printers to subscribe and printers to refresh. Blocking spooler calls are
// made without the lock, then waiters are settled. With no work, the loop sleeps until the nearest
// wait end, poll or renewal.
void PrinterWatch::run() {
  auto next_renew = Clock::now() + bounds_.renew;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    std::vector<std::string> due;
    std::vector<std::string> unasked;
    for (auto& [name, printer] : printers_) {
      const bool wanted = !printer.waiting.empty() || !printer.jobs.empty();
      // With no source there is nothing to subscribe to; asked is set so the printer is not
      // collected again.
      if (!printer.asked && wanted) {
        if (source_ != nullptr) {
          unasked.push_back(name);
        } else {
          printer.asked = true;
        }
      }
      if (printer.dirty || (needs_poll(printer) && now >= printer.next_poll)) {
        // Nobody is listening, so the spooler is not asked now. stale makes the next wait mark the
        // printer dirty.
        if (!wanted && printer.known) {
          // Nobody asks: the next page's wait asks the spooler.
          printer.dirty = false;
          printer.stale = true;
          continue;
        }
        printer.dirty = false;
        // The next poll is scheduled here whether or not the source notifies; needs_poll decides
        // whether that time counts.
        printer.next_poll = now + (now < printer.fast_until ? bounds_.first_poll : bounds_.poll);
        due.push_back(name);
      }
    }
    if (!due.empty() || !unasked.empty() || now >= next_renew) {
      lock.unlock();
      std::vector<std::pair<std::string, bool>> subscribed;
      subscribed.reserve(unasked.size());
      for (const std::string& name : unasked) subscribed.emplace_back(name, source_->watch(name));
      if (now >= next_renew && source_ != nullptr) source_->renew();
      for (const std::string& name : due) refresh(name);
      lock.lock();
      // Subscription results are applied after relocking, because watch() ran without the lock.
      for (const auto& [name, ok] : subscribed) {
        Printer& printer = printers_.at(name);
        printer.asked = true;
        printer.subscribed = ok;
      }
      if (now >= next_renew) next_renew = now + bounds_.renew;
      lock.unlock();
      settle_due(Clock::now());
      lock.lock();
      // Going round again at once rescans, since refresh and new pokes may have made more printers
      // due.
      continue;
    }
    lock.unlock();
    settle_due(now);
    lock.lock();
    // Sleep until the first page's wait is over, a poll is due, or something changes.
    auto until = next_renew;
    for (const auto& [name, printer] : printers_) {
      for (const Waiter& waiter : printer.waiting) until = std::min(until, waiter.until);
      if (needs_poll(printer)) until = std::min(until, printer.next_poll);
    }
    const std::uint64_t pokes = pokes_;
    // Wakes on stop or on any wait, track or notification counted after the snapshot; otherwise it
    // sleeps until `until`.
    wake_.wait_until(lock, until, [&] { return stopping_ || pokes_ != pokes; });
  }
}

}  // namespace tamsel::print
