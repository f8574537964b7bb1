/*
 * Asks the page to open its print dialog with window.print(). It keeps a shared count of dialogs
 * that are still open, and the script's completion handler lowers that count when the script ends.
 */
#include "platform/windows/webview2_page_print.hpp"

#include <string>

namespace tamsel::windows {

Result<void> PagePrint::print(const ComRef<ICoreWebView2>& web_view, bool navigating) {
  if (!web_view) return fail("Printing failed: the window has no web view.");
  if (navigating) return fail("Printing failed: the page is being replaced by another one.");
  constexpr wchar_t kPrint[] = L"window.print()";
  HRESULT asked = E_NOINTERFACE;
  // The completion handlers get their own copy of the shared counter, so they can still lower it
  // whenever the script ends.
  auto dialogs = dialogs_;
  if (auto newer = web_view.query<ICoreWebView2_21>(IID_ICoreWebView2_21)) {
    auto closed = make_handler<ICoreWebView2ExecuteScriptWithResultCompletedHandler, HRESULT,
                               ICoreWebView2ExecuteScriptResult*>(
        IID_ICoreWebView2ExecuteScriptWithResultCompletedHandler,
        [dialogs](HRESULT, ICoreWebView2ExecuteScriptResult*) {
          // The count never drops below zero. For example, new_document() may have reset it to 0
          // while the dialog was still open.
          if (*dialogs > 0) --*dialogs;
          return S_OK;
        });
    asked = newer->ExecuteScriptWithResult(kPrint, closed.get());
  } else {
    auto closed = make_handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [dialogs](HRESULT, LPCWSTR) {
          if (*dialogs > 0) --*dialogs;
          return S_OK;
        });
    asked = web_view->ExecuteScript(kPrint, closed.get());
  }
  if (FAILED(asked)) {
    return fail("Printing failed: the web view did not take the print request (HRESULT " +
                hresult_text(asked) + ").");
  }
  // The count rises only once the runtime has taken the request, so a refused request leaves no
  // dialog counted.
  ++*dialogs_;
  return {};
}

}  // namespace tamsel::windows
