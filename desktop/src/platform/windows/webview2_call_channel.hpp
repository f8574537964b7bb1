// Carries page calls for one window's web view, both ways the page bridge sends them: requests to
// the call address (served from the web view's resource requests, screened by their headers
// before any body is read), and, when such a request fails, messages on the web view's message
// channel. Each becomes one call for the pipeline; the answer goes back on the window's thread,
// to the request it answers or to the document that sent the message.
#pragma once

#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/ipc/arguments.hpp"
#include "core/ipc/call.hpp"
#include "core/log/support_log.hpp"
#include "core/main/page_supply.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_mailbox.hpp"
#include "platform/windows/webview2_subscription.hpp"

namespace tamsel::windows {

using shell::CallSink;

// The longest message text taken from a page, in UTF-16 units: the arguments' bound, twice over
// for the escaping of a JSON text inside a JSON string, and room for the envelope. A longer one
// is refused before the host copies it.
inline constexpr std::size_t kMaxMessageUnits = 2 * ipc::kMaxArgumentBodyBytes + 64 * 1024;

// The call identity a message names near its start ("call":"<32 hex digits>"), read without
// taking the message: for the answer to one that cannot be taken. Empty when there is none.
std::string readable_call_identity(std::wstring_view text);

// The answer to a message that could not be taken but whose identity could be read: the bridge
// rejects that call at once.
std::string undelivered_answer_json(std::string_view call_id);

class CallChannel {
 public:
  // `run_key`: this run's call key; only a request that carries it has its body read. The
  // calling web view and the mailbox are the window's; `web_view` and `events` must outlive the
  // channel. Check subscribed() before relying on it.
  CallChannel(std::string run_key, CallSink sink, std::string window_label,
              ipc::CallingWebView& calling, ComRef<ICoreWebView2Environment> environment,
              ComRef<ICoreWebView2> web_view, std::shared_ptr<Mailbox> mailbox,
              log::SupportLog& events);
  CallChannel(const CallChannel&) = delete;
  CallChannel& operator=(const CallChannel&) = delete;
  ~CallChannel();

  // A request to the call path of the local host (see is_call_path). `args` carries a refusal
  // already (see put_refusal): a request not taken keeps it.
  void answer(ICoreWebView2WebResourceRequestedEventArgs* args,
              ICoreWebView2WebResourceRequest* request, std::string_view address,
              std::string_view method);

  // The runtime's answer to the message channel's subscription.
  const SubscriptionResult& subscribed() const { return events_subscribed_.result(); }
  // The page events it is told of (page recovery hears them): a new top document committed;
  // the browser process went.
  void new_document();
  void browser_gone();
  void address_shown(const std::string& address);

 private:
  void take_message(ICoreWebView2WebMessageReceivedEventArgs* args);

  std::string run_key_;
  CallSink sink_;
  std::string window_label_;
  ipc::CallingWebView& calling_;
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2> web_view_;
  std::shared_ptr<Mailbox> mailbox_;
  // Which document of the web view is current: an answer to a message goes to the document that
  // sent it, or nowhere.
  std::shared_ptr<unsigned long long> document_;
  // Lives while the web view does (not past its browser process, not past the channel): requests
  // still waiting for their answer then are never completed on it.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
  // The addresses the current document has shown (without fragments; a page's own
  // history.pushState changes it): a message from any of them is the current document's.
  std::vector<std::string> document_addresses_;
  log::SupportLog& events_;
  Subscriptions events_subscribed_;  // last: removed before anything its handler uses
};

}  // namespace tamsel::windows
