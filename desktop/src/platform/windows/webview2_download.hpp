// Downloads on the web view: only the server page shown at the top saves files; a name that
// would run as a program when opened gets a harmless end. The runtime chooses the folder (the
// user's Downloads) and a free numbered name as it does by default; its free name is free for
// the name it proposed, so a name given a harmless end is made free again here.
#pragma once

#include <WebView2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_subscription.hpp"

namespace tamsel::windows {

// Whether a download may be saved, from what the runtime tells of it: its address and the
// address of the document at the top (`get_Source`). The top document must be a server page
// (https on the server host) and the download on its origin: an https address with the same
// host and port, or a blob: address made on it. A frame of another origin only reaches its own
// origin (the engine ignores `download` on another origin's links), so it saves nothing;
// data: addresses say nothing of who made them and are refused.
bool takes_download(std::string_view address, std::string_view top_document);

// The path to save to instead of `result_path` when its file name would run as a program when
// opened ("…\report.pdf.desktop" -> "…\report.pdf.desktop.download"), else nothing. Trailing
// dots and spaces, which Windows drops, do not hide the extension.
std::optional<std::wstring> harmless_result_path(std::wstring_view result_path);

// `path` when `exists` says nothing is there, else the first free "name (n).ext" with the
// harmless end kept last: "tool.exe.download" -> "tool (1).exe.download".
std::wstring free_result_path(const std::wstring& path,
                              const std::function<bool(const std::wstring&)>& exists);

class DownloadGuard {
 public:
  // Does nothing when the runtime does not offer downloads' event (ICoreWebView2_4).
  // `offered` hears of every download the runtime offers, saved or not.
  DownloadGuard(ComRef<ICoreWebView2> web_view, std::function<void(const std::string&)> offered);
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;
  ~DownloadGuard() = default;

  // The runtime's answer to the subscription (S_OK when it offers no downloads' event).
  const SubscriptionResult& subscribed() const { return events_.result(); }

 private:
  void decide(ICoreWebView2DownloadStartingEventArgs* args);

  ComRef<ICoreWebView2> web_view_;
  ComRef<ICoreWebView2_4> downloads_;
  std::function<void(const std::string&)> offered_;
  Subscriptions events_;  // last: removed before anything its handler uses
};

}  // namespace tamsel::windows
