// The command table: the three commands pages may call, by name, byte for byte.
#pragma once

#include "core/ipc/call_pipeline.hpp"
#include "core/ipc/worker_pool.hpp"
#include "core/print/spooler.hpp"

namespace tamsel::app {

// print_page's refusal when the call does not come from a window's own web view.
inline constexpr std::string_view kNotAWebViewWindow =
    "Printing refused: the current web view is not a web-view window.";

class CommandTable {
 public:
  // Both must outlive the table and every task it starts.
  CommandTable(print::Spooler& spooler, ipc::TaskRunner& runner);

  // list_printers and print_raw start a task and return at once; print_page answers before
  // returning. False for any other name: the call is left as it was.
  bool dispatch(ipc::CommandCall& call);

 private:
  print::Spooler& spooler_;
  ipc::TaskRunner& runner_;
};

}  // namespace tamsel::app
