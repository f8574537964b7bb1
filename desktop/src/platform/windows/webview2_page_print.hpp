// print_page on Windows: the engine's print dialog for the top document, asked by script.
// Nothing waits for the dialog; the script ends when it closes, and until then the page is not
// hung, only waiting (the hung-page watcher asks dialog_open()).
#pragma once

#include <WebView2.h>

#include <functional>
#include <memory>

#include "core/result.hpp"
#include "platform/windows/webview2_com.hpp"

namespace tamsel::windows {

class PagePrint {
 public:
  // Asks the page to print. `navigating`: a navigation is on its way, and the runtime would run
  // the script in the next document.
  Result<void> print(const ComRef<ICoreWebView2>& web_view, bool navigating);
  // True while a dialog asked for has not closed.
  bool dialog_open() const { return *dialogs_ > 0; }
  // A new document: whatever became of the answer to an earlier dialog, none is open.
  void new_document() { *dialogs_ = 0; }
  // For those that outlive a web view (the watcher of the next one asks the same count).
  std::function<bool()> dialog_open_query() const {
    return [dialogs = dialogs_] { return *dialogs > 0; };
  }

 private:
  // Dialogs asked for and not yet closed (shared with their completion handlers).
  std::shared_ptr<int> dialogs_ = std::make_shared<int>(0);
};

}  // namespace tamsel::windows
