// The program's module for WebKit's web process (web_extension/page_extension.cpp): it gives the
// page bridge its second way to the window, and stops top-frame documents the navigation policy
// does not allow before they are requested (told from frames' by the engine's Sec-Fetch-Dest).
#pragma once

#include <webkit/webkit.h>

namespace tamsel::linux_shell {

// Folder name of the module beside the program in a build tree; an installed program finds it
// in "../lib/tamsel/<this>" from its own folder.
inline constexpr const char* kPageExtensionFolder = "web-extensions";

// Lets every web process of `context` load the module; false when it is not where it belongs.
// Must run before the context starts its first web process. Without the module, pages still call
// through the call address, and the window hands off every navigation to another web address,
// frames' included.
bool load_page_extension(WebKitWebContext* context);

}  // namespace tamsel::linux_shell
