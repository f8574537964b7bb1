/*
 * Turns what CUPS or the Windows spooler reports about a printer into one state and a list of
 * reason words, each word once. It then writes these, with the jobs waiting, as JSON. Both mappers
 * first gather reasons, then pick the state in the same order: unreachable, then stopped, then
 * printing; otherwise the state stays as MappedState starts it. printer_status and
 * clear_print_jobs refuse a blank printer name and turn spooler errors into refusals.
 */
#include "core/print/printer_status.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json/json_writer.hpp"
#include "core/print/printing.hpp"

namespace tamsel::print {
namespace {

// Reasons that hold the printer up until someone acts: with one of them the state is "stopped"
// (a processing queue whose printer has run out of paper prints nothing).
constexpr std::array<std::string_view, 14> kBlockingWords = {"paused",
                                                             "media-empty",
                                                             "media-jam",
                                                             "media-needed",
                                                             "door-open",
                                                             "cover-open",
                                                             "interlock-open",
                                                             "toner-empty",
                                                             "marker-supply-empty",
                                                             "input-tray-missing",
                                                             "output-tray-missing",
                                                             "output-area-full",
                                                             "shutdown",
                                                             "user-intervention"};

bool is_blocking(std::string_view word) {
  return std::ranges::find(kBlockingWords, word) != kBlockingWords.end();
}

// Skips empty words and duplicates, so a reason that several bits or keywords give appears once.
void add_word(std::vector<std::string>& words, std::string_view word) {
  if (word.empty() || std::ranges::find(words, word) != words.end()) return;
  words.emplace_back(word);
}

// A connection attempt that lasts this long without a word from the backend counts as a
// printer out of reach.
constexpr std::int64_t kConnectingTooLongSeconds = 10;

}  // namespace

std::string_view state_word(PrinterState state) {
  switch (state) {
    case PrinterState::kReady:
      return "ready";
    case PrinterState::kPrinting:
      return "printing";
    case PrinterState::kStopped:
      return "stopped";
    case PrinterState::kUnreachable:
      return "unreachable";
  }
  // Reached only for a value outside the enumerators; it reads as "ready".
  return "ready";
}

// Drops the first severity suffix found, so "media-empty-error" and "media-empty-warning" both
// become "media-empty". "none" becomes empty, which add_word ignores. A bare "-error" is kept as
// it is, since the size must exceed the suffix's.
std::string cups_reason_word(std::string_view keyword) {
  if (keyword == "none") return {};
  for (const std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix)) {
      keyword.remove_suffix(suffix.size());
      break;
    }
  }
  return std::string(keyword);
}

bool is_cups_unreachable_message(std::string_view message) {
  // The texts of CUPS' socket, ipp and lpd backends while they retry a connection.
  static constexpr std::array<std::string_view, 5> kTexts = {
      "The printer may not exist or is unavailable at this time.",
      "The printer is unreachable at this time.",
      "The printer is not responding.",
      "Unable to locate printer.",
      "Waiting for printer to become available.",
  };
  // Whole-string comparison: other wording or extra text does not count.
  return std::ranges::find(kTexts, message) != kTexts.end();
}

MappedState map_cups_state(const CupsPrinterFacts& facts) {
  MappedState mapped;
  for (const std::string& keyword : facts.reason_keywords) {
    add_word(mapped.reasons, cups_reason_word(keyword));
  }
  // The scheduler keeps a reason its backend never took back; once the queue is idle and has
  // printed since, the printer is not held up by it.
  if (facts.ipp_state == 3 && facts.last_ended_printed) {
    // In IPP, state 3 is idle. Every blocking word except "paused" is dropped, so a stale
    // "media-empty" no longer makes the state stopped, while a paused queue still does.
    std::erase_if(mapped.reasons,
                  [](const std::string& word) { return word != "paused" && is_blocking(word); });
  }
  const auto has = [&](std::string_view word) {
    return std::ranges::find(mapped.reasons, word) != mapped.reasons.end();
  };
  // "connecting-to-device" counts only once the oldest job is at least 10 seconds old; at 9 it
  // changes nothing.
  const bool connecting_long =
      has("connecting-to-device") && facts.oldest_job_age_seconds >= kConnectingTooLongSeconds;
  // A queue in IPP state 4 (processing) with no reason at all for kStalledJobSeconds or more also
  // counts as unreachable.
  const bool stalled = facts.ipp_state == 4 && mapped.reasons.empty() &&
                       facts.processing_seconds >= kStalledJobSeconds;
  // Unreachable is tested first, so an offline printer that is also out of paper reads as
  // unreachable. "offline" is added when only the message, the long connection or the stall showed
  // it.
  if (has("offline") || is_cups_unreachable_message(facts.message) || connecting_long || stalled) {
    add_word(mapped.reasons, "offline");
    mapped.state = PrinterState::kUnreachable;
  } else if (facts.ipp_state == 5 || std::ranges::any_of(mapped.reasons, is_blocking)) {
    mapped.state = PrinterState::kStopped;
  } else if (facts.ipp_state == 4) {
    mapped.state = PrinterState::kPrinting;
  }
  return mapped;
}

MappedState map_winspool_state(const WinspoolPrinterFacts& facts) {
  namespace s = winspool_status;
  namespace j = winspool_job_status;
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 19> kStatusWords = {{
      {s::kPaused, "paused"},
      {s::kError, "other"},
      {s::kPendingDeletion, "deleting"},
      {s::kPaperJam, "media-jam"},
      {s::kPaperOut, "media-empty"},
      {s::kManualFeed, "media-needed"},
      {s::kPaperProblem, "media-problem"},
      {s::kOffline, "offline"},
      {s::kOutputBinFull, "output-area-full"},
      {s::kNotAvailable, "offline"},
      {s::kInitializing, "initializing"},
      {s::kWarmingUp, "warming-up"},
      {s::kTonerLow, "toner-low"},
      {s::kNoToner, "toner-empty"},
      {s::kUserIntervention, "user-intervention"},
      {s::kOutOfMemory, "out-of-memory"},
      {s::kDoorOpen, "door-open"},
      {s::kServerUnknown, "offline"},
      {s::kServerOffline, "offline"},
  }};
  MappedState mapped;
  // Several bits map to "offline"; add_word keeps it once.
  for (const auto& [bit, word] : kStatusWords) {
    if ((facts.status & bit) != 0) add_word(mapped.reasons, word);
  }
  if ((facts.status & s::kPowerSave) != 0) add_word(mapped.reasons, "power-save");
  if ((facts.attributes & s::kAttributeWorkOffline) != 0) add_word(mapped.reasons, "offline");
  // Many drivers leave the printer's bits clear and mark the job their port monitor cannot
  // deliver instead.
  if ((facts.job_status & j::kOffline) != 0) add_word(mapped.reasons, "offline");
  if ((facts.job_status & j::kPaperOut) != 0) add_word(mapped.reasons, "media-empty");
  if ((facts.job_status & j::kUserIntervention) != 0) add_word(mapped.reasons, "user-intervention");

  const auto has = [&](std::string_view word) {
    return std::ranges::find(mapped.reasons, word) != mapped.reasons.end();
  };
  // Offline wins. Next, a blocking word, "other" or a job marked in error or blocked gives
  // stopped. Next, a printing, processing, busy or I/O bit, or any job, gives printing.
  if (has("offline")) {
    mapped.state = PrinterState::kUnreachable;
  } else if (std::ranges::any_of(mapped.reasons, is_blocking) || has("other") ||
             (facts.job_status & (j::kError | j::kBlockedDevq)) != 0) {
    mapped.state = PrinterState::kStopped;
  } else if ((facts.status & (s::kPrinting | s::kProcessing | s::kBusy | s::kIoActive)) != 0 ||
             facts.jobs > 0) {
    mapped.state = PrinterState::kPrinting;
  }
  return mapped;
}

// Deletion is checked first, so a job flagged both deleting and printed counts as cancelled; a
// status of 0 is still waiting.
JobEnd winspool_job_end(std::uint32_t job_status) {
  namespace j = winspool_job_status;
  if ((job_status & (j::kDeleting | j::kDeleted)) != 0) return JobEnd::kCancelled;
  if ((job_status & (j::kPrinted | j::kComplete)) != 0) return JobEnd::kPrinted;
  return JobEnd::kWaiting;
}

std::string printer_status_json(const PrinterStatus& status) {
  // Writes e.g.
  // {"state":"stopped","reasons":["media-empty"],"message":"","jobs_waiting":1,"jobs":[{"id":7,"age_seconds":12,"title":"bill"}]}.
  std::string out = R"({"state":")";
  out += state_word(status.state);
  out += R"(","reasons":[)";
  for (std::size_t i = 0; i < status.reasons.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::append_string(out, status.reasons[i]);
  }
  out += "],\"message\":";
  json::append_string(out, status.message);
  out += ",\"jobs_waiting\":";
  out += std::to_string(status.jobs.size());
  out += ",\"jobs\":[";
  for (std::size_t i = 0; i < status.jobs.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"id\":";
    out += std::to_string(status.jobs[i].id);
    out += ",\"age_seconds\":";
    // A negative age is written as 0.
    out += std::to_string(std::max<std::int64_t>(status.jobs[i].age_seconds, 0));
    out += ",\"title\":";
    json::append_string(out, status.jobs[i].title);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

Result<std::string> printer_status(Spooler& spooler, std::string_view printer) {
  // A blank name is refused before the spooler is asked.
  if (is_blank(printer)) return fail(std::string(kNoPrinterChosen));
  auto status = spooler.printer_status(printer);
  if (!status) return fail(open_refusal(spooler, printer, status.error()));
  return printer_status_json(*status);
}

Result<std::string> clear_print_jobs(Spooler& spooler, std::string_view printer) {
  if (is_blank(printer)) return fail(std::string(kNoPrinterChosen));
  auto removed = spooler.clear_jobs(printer);
  if (!removed) return fail(open_refusal(spooler, printer, removed.error()));
  // The number clear_jobs reports as removed, as decimal text.
  return std::to_string(*removed);
}

}  // namespace tamsel::print
