#include "platform/windows/webview2_request_routing.hpp"

#include <memory>
#include <string>

#include "core/ipc/call_headers.hpp"
#include "platform/windows/webview2_call_request.hpp"
#include "platform/windows/webview2_origin.hpp"
#include "platform/windows/webview2_response.hpp"
#include "platform/windows/webview2_start_failures.hpp"

namespace tamsel::windows {

namespace {

// Takes the call key and the body off a request that nothing can answer.
void withhold_call(ICoreWebView2WebResourceRequest* request) {
  ComRef<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    headers->RemoveHeader(to_wide(ipc::kInvokeKeyHeader).c_str());
  }
  request->put_Content(nullptr);
}

}  // namespace

Result<std::unique_ptr<RequestRouting>> RequestRouting::attach(
    ComRef<ICoreWebView2> web_view, ComRef<ICoreWebView2Environment> environment,
    const LocalPages& local_pages, CallChannel& calls) {
  const std::wstring filter(kLocalRequestFilter);
  HRESULT filtered = E_NOINTERFACE;
  if (auto by_source = web_view.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
    filtered = by_source->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    filtered = web_view->AddWebResourceRequestedFilter(filter.c_str(),
                                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (FAILED(filtered)) return start_failed(StartStep::kLocalFilter, filtered);

  std::unique_ptr<RequestRouting> routing(
      new RequestRouting(std::move(environment), local_pages, calls));
  routing->events_.add(
      web_view, &ICoreWebView2::add_WebResourceRequested,
      &ICoreWebView2::remove_WebResourceRequested, "WebResourceRequested",
      [self = routing.get()](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        self->route(args);
        return S_OK;
      });
  if (!routing->events_.result().ok()) return start_failed(routing->events_.result());
  return routing;
}

void RequestRouting::route(ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Refused first: a request that no answer reaches (none could be made, no deferral) keeps the
  // refusal and never goes on to the network.
  const bool refused = put_refusal(environment_.get(), args);
  ComRef<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  // Not even a refusal: what goes out carries no call key and no arguments.
  if (!refused) withhold_call(request.get());
  CoTaskText uri;
  CoTaskText method;
  request->get_Uri(uri.put());
  request->get_Method(method.put());
  const std::string address = uri.utf8();
  if (is_call_path(address)) {
    calls_.answer(args, request.get(), address, method.utf8());
  } else {
    local_pages_.answer(environment_.get(), args, address, method.utf8());
  }
}

}  // namespace tamsel::windows
