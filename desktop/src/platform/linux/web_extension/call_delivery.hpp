// The call delivery of the program's web-process module: window.__tamselDeliver(text, answer) in
// the top frame of each page, through which the page bridge hands over a call when its request
// to the call address fails. Each call is stamped with the origin and address of the frame it
// came from, read in a script world of the module's own where page script cannot change them,
// and passed to the window as the user message "tamsel-call"; the window's reply settles it.
#pragma once

#include <webkit/webkit-web-process-extension.h>

namespace tamsel::linux_shell::page_module {

class CallDelivery {
 public:
  explicit CallDelivery(WebKitWebProcessExtension* extension);
  CallDelivery(const CallDelivery&) = delete;
  CallDelivery& operator=(const CallDelivery&) = delete;

  // Defines window.__tamselDeliver in `context` (the top frame's, in the page's world), neither
  // writable nor configurable.
  void define_in(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame);

 private:
  WebKitWebProcessExtension* extension_;
  WebKitScriptWorld* stamp_world_;  // never given to page script
};

}  // namespace tamsel::linux_shell::page_module
