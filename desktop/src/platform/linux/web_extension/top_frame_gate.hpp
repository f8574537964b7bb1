// The top frame's navigations, decided in the page's own process before anything leaves.
//
// The window's "decide-policy" names no frame; here the engine does: the page's address
// (webkit_web_page_get_uri) becomes the top frame's provisional address when its load starts
// (and follows its redirects), before "send-request" is raised for its main resource. A request
// for exactly that address is the top frame's document, and one the window would not show is
// cancelled here, before it is sent; the window hears of it and hands the address off or logs the
// refusal. Frames' requests (and every subresource) go on untouched.
#pragma once

#include <webkit/webkit-web-process-extension.h>

#include <deque>
#include <string>
#include <string_view>

namespace tamsel::linux_shell::page_module {

class TopFrameGate {
 public:
  explicit TopFrameGate(WebKitWebProcessExtension* extension);
  TopFrameGate(const TopFrameGate&) = delete;
  TopFrameGate& operator=(const TopFrameGate&) = delete;

  // For the page's "send-request": sends a top-frame request the window would not show, or one a
  // frame of another origin started, to the stopped scheme instead. Never stops the signal.
  void check(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected);

  // For the page's "user-message-received": true for the window's messages to this gate.
  bool take_message(WebKitUserMessage* message);

 private:
  static void on_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                               gpointer self);
  bool take_user_started(std::string_view address);
  bool started_by_foreign_frame(WebKitWebPage* page, WebKitURIRequest* request) const;

  WebKitWebProcessExtension* extension_;
  WebKitScriptWorld* world_;  // never given to page script
  // Addresses of navigations the window says a user action started, until their request.
  std::deque<std::string> user_started_;
};

}  // namespace tamsel::linux_shell::page_module
