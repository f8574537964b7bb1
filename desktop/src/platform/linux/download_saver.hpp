// Saves what a server page shown in the top frame offers as a download (Content-Disposition:
// attachment, <a download>) into the user's Downloads folder (the XDG download directory), under
// the server's file name made safe, never over an existing file: a numbered name instead. The
// engine writes into a hidden partial file beside it, which takes the final name only once the
// whole body has arrived; a download that fails leaves nothing behind. Downloads from frames,
// or from anything but a server page, are cancelled before anything is written.
#pragma once

#include <webkit/webkit.h>

#include <deque>
#include <functional>
#include <set>
#include <string>

#include "core/navigation/download_bound.hpp"
#include "core/result.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace tamsel::linux_shell {

struct DownloadOutcome {
  bool saved = false;
  std::string file_name;  // as saved, or as the server named it when the download failed
  std::string folder;     // where it went
};

// Moves `from` into `folder` under `name`, or, when that is taken, under "name (n)" with n one
// past the highest number the folder holds for it (one scan of the folder, then a few tries for
// names taken meanwhile), without ever replacing a file. Gives the name used.
Result<std::string> move_without_replacing(const std::string& from, const std::string& folder,
                                           const std::string& name);

class DownloadSaver {
 public:
  using Report = std::function<void(WebKitWebView* web_view, const DownloadOutcome& outcome)>;

  // `report` hears of every download that ends, with the web view it came from (null when the
  // engine does not say).
  DownloadSaver(WebKitNetworkSession* session, Report report);
  DownloadSaver(const DownloadSaver&) = delete;
  DownloadSaver& operator=(const DownloadSaver&) = delete;
  ~DownloadSaver();

  // The XDG download directory, else ~/Downloads.
  static std::string downloads_folder();

  // For the web view's decide-policy of a response: an attachment is saved only when it is the
  // top frame's document from a server address, and, when no user action started its navigation
  // (`user_started`), only within nav::DownloadBound; it is refused otherwise. False, deciding
  // nothing, for any other response.
  bool decide_response(WebKitResponsePolicyDecision* decision, bool user_started);

 private:
  struct Transfer;

  static void on_download_started(WebKitNetworkSession* session, WebKitDownload* download,
                                  gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested,
                                        gpointer transfer);
  static void on_failed(WebKitDownload* download, GError* error, gpointer transfer);
  static void on_finished(WebKitDownload* download, gpointer transfer);
  // Whether the download comes from a server page in the top frame.
  bool takes(WebKitDownload* download);
  void end(Transfer* transfer);

  GObjectPtr<WebKitNetworkSession> session_;
  Report report_;
  std::set<Transfer*> transfers_;   // under way
  std::set<std::string> partials_;  // partial files of the downloads under way
  // Addresses of the attachments decide_response took, until their download starts.
  std::deque<std::string> taken_attachments_;
  // Downloads no user action started (attachments a script's navigation brought, and links with
  // `download`, of which the engine tells no click): a few a minute.
  nav::DownloadBound unprompted_;
};

}  // namespace tamsel::linux_shell
