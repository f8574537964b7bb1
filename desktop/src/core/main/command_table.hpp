// The command table: the commands pages may call, by name, byte for byte.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/main/document_printer.hpp"
#include "core/print/printer_watch.hpp"
#include "core/print/spooler.hpp"

namespace tamsel::app {

// print_page's refusal when the call does not come from a window's own web view.
inline constexpr std::string_view kNotAWebViewWindow =
    "Printing refused: the current web view is not a web-view window.";

// A bill that no worker could start within this bound (the workers all held by a print system
// that does not answer) is refused and never printed later. With a started bill's own bound (a
// few spooler steps of at most 30 s each) it stays well within the bridge's 5 minutes, so the
// page hears "printed" or "not printed", never "got no answer" for a bill that prints later.
inline constexpr std::chrono::seconds kBillStartBound{60};
// The bridge's bound on a call (giveUpAfterMs in core/scripts/global-api.js), and the longest a
// started bill may take: open, start, write, end and close at most 30 s each on the spooler.
inline constexpr std::chrono::minutes kBridgeGivesUpAfter{5};
inline constexpr std::chrono::seconds kLongestStartedBill{5 * 30};
static_assert(kBillStartBound + kLongestStartedBill < kBridgeGivesUpAfter,
              "a bill must be answered before the page gives its call up");
inline constexpr std::string_view kBillNotStarted =
    "Command print_raw refused: the print system did not take the bill in time; it was not "
    "printed";

// printer_events waits at most this long, and this long when the page does not say. Below the
// bridge's 10 s, after which it sends a call again by message.
inline constexpr std::chrono::milliseconds kLongestEventWait{9'000};
inline constexpr std::chrono::milliseconds kDefaultEventWait{8'000};

// One print_raw call as it ended, for the support log: never the bill's bytes.
struct PrintJobReport {
  std::string printer;  // empty when the arguments could not be read
  std::size_t bytes = 0;
  std::chrono::steady_clock::duration took{};
  std::optional<std::string> failure;   // the message the page received
  std::optional<print::JobNumber> job;  // the job the spooler made, when it made one
  std::string title;  // the bill's job name when the page gave a title (print::bill_job_name)
};
// Runs on the worker that ran the job, possibly after the table is gone (each job keeps a copy).
using PrintJobObserver = std::function<void(const PrintJobReport&)>;

// One print_document call as it ended, for the support log: the address as scheme and host only.
struct DocumentJobReport {
  std::string printer;  // empty when the arguments could not be read
  std::string address;  // scheme and host
  std::optional<int> pages;
  std::chrono::steady_clock::duration took{};
  std::optional<std::string> failure;  // the message the page received
};
// Runs on whichever thread ended the job, possibly after the table is gone.
using DocumentJobObserver = std::function<void(const DocumentJobReport&)>;

class CommandTable {
 public:
  // Both must outlive the table and every task it starts.
  // `documents`, when given, must outlive the table and every job it takes; without it
  // print_document is refused.
  CommandTable(print::Spooler& spooler, ipc::TaskRunner& runner, PrintJobObserver on_print = {},
               shell::DocumentPrinter* documents = nullptr, DocumentJobObserver on_document = {},
               std::chrono::steady_clock::duration bill_start_bound = kBillStartBound,
               print::PrinterWatch* watch = nullptr);

  // list_printers and print_raw start a task and return at once; print_page answers before
  // returning. False for any other name: the call is left as it was.
  // list_printers calls share one listing: a call that arrives while a listing is under way gets
  // that listing's answer, one that arrives after it ended starts the next. So listings hold at
  // most one worker however many pages ask, and a bill never queues behind them.
  bool dispatch(ipc::CommandCall& call);

 private:
  // The listing under way and the calls waiting for it. Shared with the listing's task, which
  // may end after the table is gone (the pool runs its tasks out as it closes).
  struct Listing {
    std::mutex mutex;
    bool under_way = false;
    std::vector<ipc::Responder> waiting;
  };

  void list_printers(ipc::Responder respond);
  // printer_events: decoded here and handed to the watch, which answers; no worker waits.
  void printer_events(ipc::CommandCall& call);
  // printer_status and clear_print_jobs: {printer}, each a task of its own.
  void printer_command(ipc::CommandCall& call);
  // Decodes and checks the arguments and the printer on a worker, then hands the job to the
  // document printer, which answers once the spooler has it.
  void print_document(ipc::CommandCall& call);

  print::Spooler& spooler_;
  ipc::TaskRunner& runner_;
  PrintJobObserver on_print_;
  shell::DocumentPrinter* documents_;
  DocumentJobObserver on_document_;
  std::chrono::steady_clock::duration bill_start_bound_;
  print::PrinterWatch* watch_;
  std::shared_ptr<Listing> listing_ = std::make_shared<Listing>();
};

}  // namespace tamsel::app
