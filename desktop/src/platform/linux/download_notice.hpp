// The window's word on a download: a small card over the bottom of the web view that says where
// the file went and offers to open that folder (through the URL launcher), or says that the
// download failed. It goes away when closed, when the next one replaces it, or after a while.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "core/main/url_launcher.hpp"
#include "platform/linux/download_saver.hpp"

namespace tamsel::linux_shell {

class DownloadNotice {
 public:
  DownloadNotice(WebKitWebView* web_view, shell::UrlLauncher& launcher);
  DownloadNotice(const DownloadNotice&) = delete;
  DownloadNotice& operator=(const DownloadNotice&) = delete;
  ~DownloadNotice();

  // The web view with the notice over it: what the window shows.
  GtkWidget* widget() const { return overlay_; }

  void show(const DownloadOutcome& outcome);

 private:
  void hide();
  static void on_open_folder(GtkButton* button, gpointer self);
  static void on_close(GtkButton* button, gpointer self);
  static gboolean on_hide_due(gpointer self);

  shell::UrlLauncher& launcher_;
  GtkWidget* overlay_;  // owned by the window once it is its child; we keep a ref
  GtkWidget* card_;
  GtkWidget* message_;
  GtkWidget* open_folder_;
  GtkWidget* dismiss_;
  GtkCssProvider* style_;
  std::string folder_;
  guint hide_source_ = 0;
};

}  // namespace tamsel::linux_shell
