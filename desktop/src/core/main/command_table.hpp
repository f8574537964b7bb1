// The command table: the commands pages may call, by name, byte for byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/main/document_job.hpp"
#include "core/main/document_printer.hpp"
#include "core/main/work_bounds.hpp"
#include "core/print/printer_watch.hpp"
#include "core/print/spooler.hpp"

namespace tamsel::app {

// print_page's refusal when the call does not come from a window's own web view.
inline constexpr std::string_view kNotAWebViewWindow =
    "Printing refused: the current web view is not a web-view window.";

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
  std::optional<std::string> failure;   // the message the page received
  std::optional<print::JobNumber> job;  // the spooler's job, when it was found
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
               WorkBounds bounds = {}, print::PrinterWatch* watch = nullptr);
  // Abandons the document print under way, if any: its call is answered and logged as such.
  ~CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // The window closed: as the destructor, ahead of it, so the worker the document held is free
  // while the pool finishes.
  void close();

  // The spooler commands start a task in their lane of the runner (ipc::Lane: bills before
  // everything) and return at once; print_page answers before returning. False for any other
  // name: the call is left as it was.
  // Read-only questions (the listing; the state of one printer) asked while the same question
  // is under way join it and get its answer (ipc::RunsUnderWay), so a flood of them holds one
  // worker per question.
  bool dispatch(ipc::CommandCall& call);

 private:
  struct Queries;

  // list_printers and printer_status: joins the run of `question` or starts it.
  // `what` names its task.
  void ask(const std::string& question, std::string what, std::string_view command,
           ipc::Responder respond, std::move_only_function<ipc::Answer()> run);
  // printer_status and clear_print_jobs: {printer}.
  void printer_command(ipc::CommandCall& call);
  // printer_events: decoded here and handed to the watch, which answers; no worker waits.
  void printer_events(ipc::CommandCall& call);
  // On a worker of the documents' lane: decodes and checks the arguments and the printer, hands
  // the job to the document printer and waits until it ends.
  void print_document(ipc::CommandCall& call);

  print::Spooler& spooler_;
  ipc::TaskRunner& runner_;
  PrintJobObserver on_print_;
  shell::DocumentPrinter* documents_;
  DocumentJobObserver on_document_;
  WorkBounds bounds_;
  print::PrinterWatch* watch_;
  // Shared with the tasks, which may end after the table is gone (the pool runs bills out as
  // it closes, and waits for the tasks under way).
  std::shared_ptr<Queries> queries_;
  std::shared_ptr<DocumentLane> document_lane_;
};

}  // namespace tamsel::app
