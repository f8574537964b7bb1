#include "platform/linux/download_saver.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/linux/download_names.hpp"
#include "platform/linux/download_source.hpp"
#include "platform/linux/webkit_document_printer.hpp"

namespace tamsel::linux_shell {

// One download under way, from the engine's signal to its end.
struct DownloadSaver::Transfer {
  DownloadSaver& saver;
  GObjectPtr<WebKitDownload> download;
  std::string folder;
  std::string file_name;  // the server's name, made safe
  std::string partial;    // the file the engine writes; empty until decided
  bool failed = false;
  bool partial_ours = true;  // false when the engine could not create it
};

namespace {

// Attachments taken and not yet started kept in mind; the engine starts each one right after
// its decision.
constexpr std::size_t kMaxTakenAttachments = 8;

// Names tried past the highest number found, for files that appear meanwhile; and random
// partial-file names tried.
constexpr int kNameTries = 8;

std::string in_folder(const std::string& folder, const std::string& name) {
  GCharPtr path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
  return path.get();
}

// Whether the whole body arrived: the engine reports a body cut short by the server's end of
// the connection as a finished download. A transfer encoding other than identity changes the
// length, so then there is nothing to compare.
bool arrived_whole(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return true;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (announced == 0 || (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0)) {
    return true;
  }
  return webkit_download_get_received_data_length(download) == announced;
}

// Gives `from` the name `to` unless a file has it: 0, or the errno.
int place_without_replacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without no-replace renames: a hard link fails on an existing name too.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  g_remove(from.c_str());
  return 0;
}

// The highest n for which "name (n)" is in `folder`, 0 when none is.
int highest_number(const std::string& folder, std::string_view name) {
  int highest = 0;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (dir == nullptr) return highest;
  while (const char* entry = g_dir_read_name(dir)) {
    if (const auto n = file_name_number(name, entry)) highest = std::max(highest, *n);
  }
  g_dir_close(dir);
  return highest;
}

}  // namespace

Result<std::string> move_without_replacing(const std::string& from, const std::string& folder,
                                           const std::string& name) {
  int error = place_without_replacing(from, in_folder(folder, name));
  if (error == 0) return name;
  if (error == EEXIST) {
    const int highest = highest_number(folder, name);
    for (int n = highest + 1; n <= highest + kNameTries && error == EEXIST; ++n) {
      const std::string candidate = numbered_file_name(name, n);
      error = place_without_replacing(from, in_folder(folder, candidate));
      if (error == 0) return candidate;
    }
  }
  return fail(std::string("the file could not be given its name: ") + g_strerror(error));
}

DownloadSaver::DownloadSaver(WebKitNetworkSession* session, Report report)
    : session_(retain(session)), report_(std::move(report)) {
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), this);
}

DownloadSaver::~DownloadSaver() {
  g_signal_handlers_disconnect_by_data(session_.get(), this);
  for (Transfer* transfer : transfers_) {
    g_signal_handlers_disconnect_by_data(transfer->download.get(), transfer);
    delete transfer;
  }
}

std::string DownloadSaver::downloads_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  return fallback.get();
}

bool DownloadSaver::decide_response(WebKitResponsePolicyDecision* decision, bool user_started) {
  SoupMessageHeaders* headers =
      webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(decision));
  char* disposition = nullptr;
  if (headers == nullptr ||
      !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
    return false;
  }
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (!attachment) return false;
  const char* address =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (address == nullptr ||
      !takes_attachment(webkit_response_policy_decision_is_main_frame_main_resource(decision),
                        address) ||
      !unprompted_.admit(nav::DownloadBound::Clock::now(), user_started)) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
  }
  if (taken_attachments_.size() == kMaxTakenAttachments) taken_attachments_.pop_front();
  taken_attachments_.emplace_back(address);
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void DownloadSaver::on_download_started(WebKitNetworkSession*, WebKitDownload* download,
                                        gpointer self) {
  // A document job's view is a print job's: its printer alone decides its downloads.
  if (is_document_view(webkit_download_get_web_view(download))) return;
  auto& saver = *static_cast<DownloadSaver*>(self);
  if (!saver.takes(download)) {
    webkit_download_cancel(download);
    return;
  }
  auto* transfer = new Transfer{saver, retain(download), {}, {}, {}, false, true};
  saver.transfers_.insert(transfer);
  // The engine fails rather than write over an existing file.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
}

gboolean DownloadSaver::on_decide_destination(WebKitDownload* download, const gchar* suggested,
                                              gpointer data) {
  auto& transfer = *static_cast<Transfer*>(data);
  auto& saver = transfer.saver;
  transfer.folder = downloads_folder();
  g_mkdir_with_parents(transfer.folder.c_str(), 0700);
  transfer.file_name = download_file_name(suggested ? suggested : "");
  // Hidden while partial, and named so no two downloads under way share it.
  for (int n = 0; n < kNameTries; ++n) {
    GCharPtr unique(g_uuid_string_random());
    const std::string partial =
        in_folder(transfer.folder, std::string(".tamsel-download-") + unique.get() + ".part");
    if (saver.partials_.contains(partial) || g_file_test(partial.c_str(), G_FILE_TEST_EXISTS)) {
      continue;
    }
    transfer.partial = partial;
    saver.partials_.insert(partial);
    webkit_download_set_destination(download, partial.c_str());
    return TRUE;
  }
  webkit_download_cancel(download);
  return TRUE;
}

bool DownloadSaver::takes(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (address == nullptr) return false;
  const auto taken = std::ranges::find(taken_attachments_, std::string_view(address));
  if (taken != taken_attachments_.end()) {
    taken_attachments_.erase(taken);
    return true;
  }
  // Not an attachment this window took: a link with `download`, which the engine starts
  // without a response to decide on. The Referer is the engine's, set from the document whose
  // link it was.
  WebKitWebView* web_view = webkit_download_get_web_view(download);
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer =
      headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const char* top = web_view != nullptr ? webkit_web_view_get_uri(web_view) : nullptr;
  return top != nullptr && takes_link_download(address, referrer ? referrer : "", top) &&
         unprompted_.admit(nav::DownloadBound::Clock::now(), false);
}

void DownloadSaver::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& transfer = *static_cast<Transfer*>(data);
  transfer.failed = true;
  // A destination error: the engine could not create the partial file, so none of it is ours.
  transfer.partial_ours = !(error != nullptr && error->domain == WEBKIT_DOWNLOAD_ERROR &&
                            error->code == WEBKIT_DOWNLOAD_ERROR_DESTINATION);
  // "finished" follows.
}

void DownloadSaver::on_finished(WebKitDownload*, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  transfer->saver.end(transfer);
}

void DownloadSaver::end(Transfer* transfer) {
  DownloadOutcome outcome{false, transfer->file_name, transfer->folder};
  if (!transfer->partial.empty()) {
    if (!transfer->failed && arrived_whole(transfer->download.get())) {
      if (auto saved =
              move_without_replacing(transfer->partial, transfer->folder, transfer->file_name)) {
        outcome.saved = true;
        outcome.file_name = *saved;
      }
    }
    if (!outcome.saved && transfer->partial_ours) g_remove(transfer->partial.c_str());
    partials_.erase(transfer->partial);
  }
  transfers_.erase(transfer);
  g_signal_handlers_disconnect_by_data(transfer->download.get(), transfer);
  WebKitWebView* web_view = webkit_download_get_web_view(transfer->download.get());
  const GObjectPtr<WebKitDownload> keep = std::move(transfer->download);
  delete transfer;
  if (report_) report_(web_view, outcome);
}

}  // namespace tamsel::linux_shell
