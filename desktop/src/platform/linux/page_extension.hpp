// The program's module for WebKit's web process (web_extension/page_extension.cpp): it gives the
// page bridge its second way to the window (for pages whose Content-Security-Policy keeps the
// call address out), and refuses a call's text over the argument cap before it is copied.
#pragma once

#include <webkit/webkit.h>

namespace tamsel::linux_shell {

// Folder name of the module beside the program in a build tree; an installed program finds it
// in "../lib/tamsel/<this>" from its own folder.
inline constexpr const char* kPageExtensionFolder = "web-extensions";

// Lets every web process of `context` load the module; false when it is not where it belongs.
// Must run before the context starts its first web process. Without the module, pages still call
// through the call address.
bool load_page_extension(WebKitWebContext* context);

}  // namespace tamsel::linux_shell
