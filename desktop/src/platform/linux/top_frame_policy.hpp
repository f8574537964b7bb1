// The window's navigation policy decides the navigations of its top frame only. The engine asks
// the window about every frame's navigations alike and does not say which frame navigates, so
// for a web address the policy would hand off, the program's module in the web process is asked
// whether it is the address of a frame element of the top document (web_extension/). Such a
// frame (a payment widget, a sign-in helper, a map) loads in its frame and is never handed off;
// it never gets the page API either.
#pragma once

#include <webkit/webkit.h>

#include "core/main/url_launcher.hpp"
#include "core/navigation/navigation_policy.hpp"
#include "core/url/url.hpp"

namespace tamsel::linux_shell {

// Decides a navigation the policy hands off to `target`, an http or https address as the engine
// wrote it: after asking the module, a frame's loads in its frame, anything else is handed off
// and refused. False (nothing decided) for other addresses or without the module: the caller
// hands off and refuses at once, frames included.
bool ask_page_module(WebKitWebView* web_view, WebKitPolicyDecision* decision, const char* target,
                     nav::NavigationVerdict verdict, bool module_loaded,
                     shell::UrlLauncher& launcher);

// The last word on a response for the top frame's document, should a request have left without
// the module stopping it: an address the policy does not allow is refused, and handed off when
// the policy says so. False when the response is not the top frame's document or is allowed.
bool refuse_foreign_top_document(WebKitResponsePolicyDecision* decision,
                                 shell::UrlLauncher& launcher);

// Hands off the top-frame addresses the module stopped, once the policy agrees. `launcher` must
// outlive the web view.
void take_hand_offs_from(WebKitWebView* web_view, shell::UrlLauncher& launcher);

}  // namespace tamsel::linux_shell
