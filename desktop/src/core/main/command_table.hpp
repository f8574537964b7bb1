// The command table: the three commands pages may call, by name, byte for byte.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/print/spooler.hpp"

namespace tamsel::app {

// print_page's refusal when the call does not come from a window's own web view.
inline constexpr std::string_view kNotAWebViewWindow =
    "Printing refused: the current web view is not a web-view window.";

// One print_raw call as it ended, for the support log: never the bill's bytes.
struct PrintJobReport {
  std::string printer;  // empty when the arguments could not be read
  std::size_t bytes = 0;
  std::chrono::steady_clock::duration took{};
  std::optional<std::string> failure;  // the message the page received
};
// Runs on the worker that ran the job.
using PrintJobObserver = std::function<void(const PrintJobReport&)>;

class CommandTable {
 public:
  // Both must outlive the table and every task it starts.
  CommandTable(print::Spooler& spooler, ipc::TaskRunner& runner, PrintJobObserver on_print = {});

  // list_printers and print_raw start a task and return at once; print_page answers before
  // returning. False for any other name: the call is left as it was.
  bool dispatch(ipc::CommandCall& call);

 private:
  print::Spooler& spooler_;
  ipc::TaskRunner& runner_;
  PrintJobObserver on_print_;
};

}  // namespace tamsel::app
