#include "platform/windows/webview2_local_pages.hpp"

#include "core/url/url.hpp"
#include "platform/windows/webview2_response.hpp"

namespace tamsel::windows {

void LocalPages::answer(ICoreWebView2Environment* environment,
                        ICoreWebView2WebResourceRequestedEventArgs* args, std::string_view address,
                        std::string_view method) const {
  ComRef<ICoreWebView2WebResourceResponse> response;
  const auto url = url::Url::parse(address);
  if (method != "GET" && method != "HEAD") {
    // Local pages are only read, never sent to.
    response = make_response(environment, 405, L"Method Not Allowed", "Allow: GET, HEAD", {});
  } else if (auto page = url ? serve_(url->pathname()) : fail("no address")) {
    // Only a type: no Content-Security-Policy or other security headers.
    const std::string headers = "Content-Type: " + page->mime_type;
    response = make_response(environment, 200, L"OK", headers, method == "HEAD" ? "" : page->body);
  } else {
    response = make_response(environment, 404, L"Not Found", {}, {});
  }
  // An answer that cannot be made leaves the refusal the request was given first.
  if (response) args->put_Response(response.get());
}

}  // namespace tamsel::windows
