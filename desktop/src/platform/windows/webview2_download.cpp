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
  if (!top || !target || !nav::is_server_address(*top, kNavigationConstants)) return false;
  if (target->scheme() != "https" && target->scheme() != "blob") return false;
  return target->origin() == top->origin();
}

std::optional<std::wstring> harmless_result_path(std::wstring_view result_path) {
  const auto separator = result_path.find_last_of(L"\\/");
  std::wstring_view name =
      separator == std::wstring_view::npos ? result_path : result_path.substr(separator + 1);
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
  if (!app::runs_when_opened(from_wide(name))) return std::nullopt;
  const std::size_t folder = separator == std::wstring_view::npos ? 0 : separator + 1;
  std::wstring path(result_path.substr(0, folder + name.size()));
  path += to_wide(app::kHarmlessSuffix);
  return path;
}

DownloadGuard::DownloadGuard(ComRef<ICoreWebView2> web_view)
    : web_view_(std::move(web_view)),
      downloads_(web_view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
  if (!downloads_) return;
  auto on_starting = make_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                  ICoreWebView2DownloadStartingEventArgs*>(
      IID_ICoreWebView2DownloadStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        decide(args);
        return S_OK;
      });
  if (FAILED(downloads_->add_DownloadStarting(on_starting.get(), &token_))) downloads_.reset();
}

DownloadGuard::~DownloadGuard() {
  if (downloads_) downloads_->remove_DownloadStarting(token_);
}

void DownloadGuard::decide(ICoreWebView2DownloadStartingEventArgs* args) {
  ComRef<ICoreWebView2DownloadOperation> operation;
  CoTaskText address;
  CoTaskText top;
  if (FAILED(args->get_DownloadOperation(operation.put())) || !operation ||
      FAILED(operation->get_Uri(address.put())) || FAILED(web_view_->get_Source(top.put())) ||
      !takes_download(address.utf8(), top.utf8())) {
    args->put_Cancel(TRUE);
    return;
  }
  CoTaskText path;
  if (FAILED(args->get_ResultFilePath(path.put())) || path.empty()) return;
  if (const auto harmless = harmless_result_path(path.get())) {
    args->put_ResultFilePath(harmless->c_str());
  }
}

}  // namespace tamsel::windows
