// Keeps requests to the call scheme that the page bridge did not make from leaving the web
// process: the bridge announces each of its requests through window.__tamselExpect(key, address)
// (the address carries the call's identity), and any other request to the scheme is stopped
// before the engine copies its body to the window.
#pragma once

#include <webkit/webkit-web-process-extension.h>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tamsel::linux_shell::page_module {

class CallRequestGate {
 public:
  // `call_key`: this run's, from the window; empty, and no request to the scheme leaves.
  explicit CallRequestGate(std::string call_key);
  ~CallRequestGate();
  CallRequestGate(const CallRequestGate&) = delete;
  CallRequestGate& operator=(const CallRequestGate&) = delete;

  // Defines window.__tamselExpect in `context` (the top frame's, in the page's world), neither
  // writable nor configurable.
  void define_in(JSCContext* context);

  // For every frame whose window object is cleared: the frames below each page's top document
  // are kept (without keeping them alive), since "send-request" names no frame and a stopped
  // request is put down to them.
  void remember_frame(WebKitWebPage* page, WebKitFrame* frame);

  // For the page's "send-request": true when `request` goes to the call scheme unannounced; it
  // is then stopped, and the window told of it without its body.
  bool stops(WebKitWebPage* page, WebKitURIRequest* request);

 private:
  class FrameRef;

  static void expect(GPtrArray* arguments, gpointer self);
  std::string stopped_request_sender(WebKitWebPage* page);

  std::string call_key_;
  std::deque<std::string> expected_;  // the bridge's announced request addresses
  std::map<guint64, std::vector<std::unique_ptr<FrameRef>>> frames_;  // by page
};

}  // namespace tamsel::linux_shell::page_module
