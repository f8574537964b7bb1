/*
 * Decides each download the web view offers. DownloadGuard subscribes to DownloadStarting, reports
 * the address to its listener, then cancels any download that takes_download refuses. An allowed
 * download keeps the runtime's path unless app::runs_when_opened accepts its file name. Then
 * harmless_result_path appends the harmless suffix, and free_result_path probes the disk for a
 * name not yet taken, because the runtime chose its free name before the suffix was added.
 */
#include "platform/windows/webview2_download.hpp"

#include "core/main/runnable_names.hpp"
#include "core/navigation/recovery_page.hpp"
#include "core/url/url.hpp"
#include "platform/windows/webview2_origin.hpp"
#include "platform/windows/wide_text.hpp"

namespace tamsel::windows {

bool takes_download(std::string_view address, std::string_view top_document) {
  const auto top = url::Url::parse(top_document);
  const auto target = url::Url::parse(address);
  // An address that does not parse, or a top document that is not a server address, refuses the
  // download.
  if (!top || !target || !nav::is_server_address(*top, kNavigationConstants)) return false;
  if (target->scheme() != "https" && target->scheme() != "blob") return false;
  // The scheme alone does not pass: the target's origin must also equal the top document's, so
  // https on another host or port is refused.
  return target->origin() == top->origin();
}

std::optional<std::wstring> harmless_result_path(std::wstring_view result_path) {
  // Either separator counts, so "C:\dl\a.exe" and "C:/dl/a.exe" both isolate "a.exe"; with no
  // separator the whole input is the name.
  const auto separator = result_path.find_last_of(L"\\/");
  std::wstring_view name =
      separator == std::wstring_view::npos ? result_path : result_path.substr(separator + 1);
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
  if (!app::runs_when_opened(from_wide(name))) return std::nullopt;
  const std::size_t folder = separator == std::wstring_view::npos ? 0 : separator + 1;
  // The rebuilt path also drops the trimmed characters before the suffix is added, e.g.
  // "C:\dl\a.exe. " becomes "C:\dl\a.exe" plus the suffix.
  std::wstring path(result_path.substr(0, folder + name.size()));
  path += to_wide(app::kHarmlessSuffix);
  return path;
}

std::wstring free_result_path(const std::wstring& path,
                              const std::function<bool(const std::wstring&)>& exists) {
  if (!exists(path)) return path;
  const std::wstring harmless = to_wide(app::kHarmlessSuffix);
  std::wstring base = path;
  std::wstring end;
  // The suffix is set aside first so the number lands before the real extension; the size check
  // leaves a name that is only the suffix whole.
  if (base.size() > harmless.size() && base.ends_with(harmless)) {
    end = harmless;
    base.resize(base.size() - harmless.size());
  }
  const auto separator = base.find_last_of(L"\\/");
  const auto dot = base.find_last_of(L'.');
  // A dot at the name's start or inside a folder name is no extension: dot > separator + 1 needs
  // at least one name character before it.
  if (dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator + 1)) {
    end = base.substr(dot) + end;
    base.resize(dot);
  }
  // Counts up from 1 until exists misses: with "tool.exe.download" taken, "tool (1).exe.download"
  // is tried, then "(2)", and so on.
  for (int n = 1;; ++n) {
    std::wstring candidate = base + L" (" + std::to_wstring(n) + L")" + end;
    if (!exists(candidate)) return candidate;
  }
}

DownloadGuard::DownloadGuard(ComRef<ICoreWebView2> web_view,
                             std::function<void(const std::string&)> offered)
    : web_view_(std::move(web_view)),
      downloads_(web_view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)),
      offered_(std::move(offered)) {
  if (!downloads_) return;
  events_.add(downloads_, &ICoreWebView2_4::add_DownloadStarting,
              &ICoreWebView2_4::remove_DownloadStarting, "DownloadStarting",
              [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                decide(args);
                return S_OK;
              });
}

void DownloadGuard::decide(ICoreWebView2DownloadStartingEventArgs* args) {
  ComRef<ICoreWebView2DownloadOperation> operation;
  CoTaskText address;
  CoTaskText top;
  // The listener hears only addresses that could be read, and before the verdict, so refused
  // downloads are reported too.
  const bool known = SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation &&
                     SUCCEEDED(operation->get_Uri(address.put()));
  if (known && offered_) offered_(address.utf8());
  // Any step that fails to learn either address cancels the download.
  if (!known || FAILED(web_view_->get_Source(top.put())) ||
      !takes_download(address.utf8(), top.utf8())) {
    args->put_Cancel(TRUE);
    return;
  }
  CoTaskText path;
  if (FAILED(args->get_ResultFilePath(path.put())) || path.empty()) return;
  if (const auto harmless = harmless_result_path(path.get())) {
    const std::wstring free = free_result_path(*harmless, [](const std::wstring& candidate) {
      // Any attributes at all, file or folder, mean the name is taken.
      return GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES;
    });
    args->put_ResultFilePath(free.c_str());
  }
}

}  // namespace tamsel::windows
