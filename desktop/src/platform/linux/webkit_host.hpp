// The WebKitGTK 6.0 web view host: windows with a web view, the local pages, the page bridge,
// the navigation policy and the GTK event loop.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/log/support_log.hpp"
#include "core/main/page_supply.hpp"
#include "core/main/web_view_host.hpp"
#include "platform/linux/call_scheme.hpp"
#include "platform/linux/desktop_application.hpp"
#include "platform/linux/download_saver.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/local_page_scheme.hpp"

namespace tamsel::linux_shell {

using shell::PageSupply;

class WebKitHost final : public shell::SuppliedHost {
 public:
  // `events` must outlive the host.
  WebKitHost(DesktopApplication& application, log::SupportLog& events);
  ~WebKitHost() override;

  std::expected<int, shell::HostFailure> run_with(PageSupply pages, CallSink calls,
                                                  shell::InstanceGuard& guard,
                                                  shell::UrlLauncher& launcher,
                                                  shell::SetupStep setup) override;

  Result<void> create_window(const shell::WindowSettings& settings) override;
  std::string engine_description() const override;

  // The window's web context and network session, for web views that share its session
  // (the document printer's); null until the shell is built. Window thread only.
  WebKitWebContext* web_context() const { return web_context_.get(); }
  WebKitNetworkSession* network_session() const { return network_session_.get(); }

 private:
  struct Window;

  Result<void> build_web_context(const PageSupply& pages);
  void bring_back(std::string_view label);
  std::optional<CallingWindow> window_of(WebKitWebView* web_view);

  static void on_activate(GApplication* application, gpointer self);
  static void on_window_destroy(GtkWidget* widget, gpointer self);

  DesktopApplication& application_;
  log::SupportLog& events_;
  shell::UrlLauncher* launcher_ = nullptr;
  shell::SetupStep setup_;
  std::optional<std::string> setup_error_;
  bool setup_done_ = false;

  std::unique_ptr<LocalPageScheme> local_pages_;
  std::unique_ptr<CallScheme> calls_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitNetworkSession> network_session_;
  std::unique_ptr<DownloadSaver> downloads_;
  GObjectPtr<WebKitUserContentManager> page_scripts_;
  GObjectPtr<WebKitSettings> web_settings_;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace tamsel::linux_shell
