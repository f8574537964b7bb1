#include "platform/linux/local_page_scheme.hpp"

#include <string>
#include <string_view>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/local_origin.hpp"

namespace tamsel::linux_shell {

void LocalPageScheme::register_on(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kLocalScheme).c_str(), on_request,
                                         this, nullptr);
}

// Like the call scheme, this reads only the request line of what any frame may send: a body is
// never looked at, and pages are answered to GET only.
void LocalPageScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  const auto& scheme = *static_cast<LocalPageScheme*>(self);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || (std::string_view(method) != "GET" && std::string_view(method) != "HEAD")) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                                        "local pages are only read, never sent to"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = scheme.serve_(path ? path : "/");
  if (!page) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, page.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const auto length = static_cast<gint64>(page->body.size());
  GBytes* bytes = g_bytes_new(page->body.data(), page->body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  // Only a type and a status: no Content-Security-Policy or other security headers.
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), page->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace tamsel::linux_shell
