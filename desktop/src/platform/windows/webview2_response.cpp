/*
 * make_response copies the body into a memory stream and asks the environment to build a response
 * around it, with its status, reason and header lines. put_refusal builds an empty 403 that way
 * and sets it on a request's event arguments.
 */
#include "platform/windows/webview2_response.hpp"

#include <shlwapi.h>

#include <string>

namespace tamsel::windows {

ComRef<ICoreWebView2WebResourceResponse> make_response(ICoreWebView2Environment* environment,
                                                       int status, std::wstring_view reason,
                                                       std::string_view headers,
                                                       std::string_view body) {
  ComRef<ICoreWebView2WebResourceResponse> response;
  // SHCreateMemStream takes its size as a UINT, so a larger body cannot be passed. A null
  // environment yields the empty reference too.
  if (environment == nullptr || body.size() > UINT_MAX) return response;
  // The stream keeps its own copy of the bytes.
  auto stream = ComRef<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                                         static_cast<UINT>(body.size())));
  if (!stream) return response;
  const std::wstring reason_text(reason);
  const std::wstring header_text = to_wide(headers);
  environment->CreateWebResourceResponse(stream.get(), status, reason_text.c_str(),
                                         header_text.c_str(), response.put());
  return response;
}

bool put_refusal(ICoreWebView2Environment* environment,
                 ICoreWebView2WebResourceRequestedEventArgs* args) {
  // No headers and no body: a bare refusal.
  auto refusal = make_response(environment, 403, L"Forbidden", {}, {});
  // False either when the response reference came back empty or when the arguments rejected it.
  return refusal && SUCCEEDED(args->put_Response(refusal.get()));
}

}  // namespace tamsel::windows
