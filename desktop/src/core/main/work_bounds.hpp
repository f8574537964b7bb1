// Every job the program starts for a page has a start bound, and each start bound with the
// longest its started job may take stays within the bridge's bound on a call: checked here, at
// compile time, for every kind of job.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace tamsel::app {

// The bridge's bound on a call (giveUpAfterMs in core/scripts/global-api.js). Every job the
// table starts has a start bound: one that no worker could start by then (the workers all held
// by a print system that does not answer) is refused in words that say it did not happen, and
// never runs later. Each start bound and the longest its started job may take stay within the
// bridge's bound, so a page hears what became of a job, never "got no answer" for a job that
// runs afterwards.
inline constexpr std::chrono::minutes kBridgeGivesUpAfter{5};
// One spooler step (open, start, write, end, close, a state, a listing) or one step of a
// document (loading; laying out and handing over) takes at most this long.
inline constexpr std::chrono::seconds kStepBound{30};

inline constexpr std::chrono::seconds kBillStartBound{60};
inline constexpr std::chrono::seconds kLongestStartedBill{5 * kStepBound};
static_assert(kBillStartBound + kLongestStartedBill < kBridgeGivesUpAfter,
              "a bill must be answered before the page gives its call up");
inline constexpr std::string_view kBillNotStarted =
    "Command print_raw refused: the print system did not take the bill in time; it was not "
    "printed";

// Documents print one at a time, so a document waits for those before it.
inline constexpr std::chrono::seconds kDocumentStartBound{90};
// The printer checked, the document loaded, then laid out and handed over.
inline constexpr std::chrono::seconds kLongestStartedDocument{3 * kStepBound};
static_assert(kDocumentStartBound + kLongestStartedDocument < kBridgeGivesUpAfter,
              "a document must be answered before the page gives its call up");
inline constexpr std::string_view kDocumentNotStarted =
    "Command print_document refused: the printer did not take the document in time; it was not "
    "printed";

// list_printers, printer_status, clear_print_jobs: one spooler step or a few.
inline constexpr std::chrono::seconds kQueryStartBound{60};
inline constexpr std::chrono::seconds kLongestStartedQuery{5 * kStepBound};
static_assert(kQueryStartBound + kLongestStartedQuery < kBridgeGivesUpAfter,
              "a query must be answered before the page gives its call up");

// Queries waiting (joined to a run or queued) at most, over every page: past it a query is
// refused at once, so a flood of them costs bounded memory and is answered, not queued.
inline constexpr std::size_t kMostWaitingQueries = 10'000;

// Closing is bounded: once the window has closed, the tasks under way (a bill on its way, a
// question or a document inside a spooler call) have this long, all together, to end. What is
// still stuck then is logged and abandoned, and the program ends without waiting for it, so it
// ends within 2 s of its window closing whatever the print system does.
inline constexpr std::chrono::milliseconds kClosingGrace{1200};
// Then the support log has this long to be written out before the process ends.
inline constexpr std::chrono::milliseconds kClosingLogBound{300};
// The rest of the 2 s is the window's own end (the loop, the web view) and the process's.
static_assert(kClosingGrace + kClosingLogBound <= std::chrono::milliseconds(1500),
              "the program must end within 2 s of its window closing");

struct WorkBounds {
  std::chrono::steady_clock::duration bill_start = kBillStartBound;
  std::chrono::steady_clock::duration document_start = kDocumentStartBound;
  std::chrono::steady_clock::duration query_start = kQueryStartBound;
  std::size_t most_waiting_queries = kMostWaitingQueries;
};

}  // namespace tamsel::app
