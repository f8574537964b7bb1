// A window of the WebView2 host: its Win32 window, its web view and the objects that add to the
// bare web view, one per concern. Private to the host's files.
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <memory>
#include <string>

#include "core/ipc/call.hpp"
#include "platform/windows/webview2_call_channel.hpp"
#include "platform/windows/webview2_developer_tools.hpp"
#include "platform/windows/webview2_download.hpp"
#include "platform/windows/webview2_host.hpp"
#include "platform/windows/webview2_navigation_guard.hpp"
#include "platform/windows/webview2_page_print.hpp"
#include "platform/windows/webview2_request_routing.hpp"
#include "platform/windows/webview2_server_trust.hpp"

namespace tamsel::windows {

// One logical pixel is one pixel at this DPI.
inline constexpr UINT kLogicalDpi = USER_DEFAULT_SCREEN_DPI;
inline constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
inline constexpr DWORD kWindowExStyle = 0;

// The outer size of a window whose client area is `width` x `height` logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi);
// The context's window icon (RGBA, rows top to bottom) as an icon of the system; null when it
// cannot be made.
HICON icon_from_rgba(const config::WindowIcon& image);

struct WebView2Host::Window final : ipc::CallingWebView {
  Window(WebView2Host& host, std::string label) : host(host), label(std::move(label)) {}

  bool is_window_own_webview() const override {
    const auto found = host.windows_.find(label);
    return found != host.windows_.end() && found->second.get() == this && web_view;
  }

  Result<void> request_print() override {
    // The runtime runs a script asked for after a navigation started in the next document.
    return page_print.print(web_view, navigation && navigation->recovery().navigating());
  }

  void fit_web_view() const {
    RECT client{};
    if (controller && GetClientRect(hwnd, &client)) controller->put_Bounds(client);
  }

  // Drops the web view and everything attached to it, the objects first.
  void release() {
    developer_tools.reset();
    routing.reset();    // before the calls it routes to
    trust.reset();      // before the guard it tells its verdicts
    downloads.reset();  // and the downloads it tells of
    calls.reset();      // before the guard that tells it of pages
    navigation.reset();
    web_view.reset();
    if (controller) controller->Close();
    controller.reset();
    environment.reset();
  }

  WebView2Host& host;
  std::string label;
  std::string first_address;
  HWND hwnd = nullptr;
  bool shown = false;  // its web view is in place and the window on screen
  // Its web view is being made: messages are pumped meanwhile, and a close waits, since closing
  // would free the window under the making.
  bool making_web_view = false;
  bool close_asked = false;
  int inner_width = 0;  // restored
  int inner_height = 0;
  int min_inner_width = 0;
  int min_inner_height = 0;
  ComRef<ICoreWebView2Environment> environment;  // the one its web view was made in
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> web_view;
  PageFailures failures;  // outlives its web views
  PagePrint page_print;   // and so do the print dialogs' count
  // What the window adds to the bare web view, one object per concern.
  std::unique_ptr<NavigationGuard> navigation;
  std::unique_ptr<DownloadGuard> downloads;
  std::unique_ptr<CallChannel> calls;
  std::unique_ptr<ServerTrust> trust;
  std::unique_ptr<RequestRouting> routing;
  std::unique_ptr<DeveloperTools> developer_tools;
};

}  // namespace tamsel::windows
