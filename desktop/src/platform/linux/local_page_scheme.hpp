// Serves the local pages on "tamsel://": every path answers from the local pages table.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/main/page_supply.hpp"
#include "core/result.hpp"

namespace tamsel::linux_shell {

using shell::LocalPage;

class LocalPageScheme {
 public:
  using Serve = shell::ServeLocalPage;

  explicit LocalPageScheme(Serve serve) : serve_(std::move(serve)) {}
  LocalPageScheme(const LocalPageScheme&) = delete;
  LocalPageScheme& operator=(const LocalPageScheme&) = delete;

  // The scheme must outlive the context it is registered on.
  void register_on(WebKitWebContext* context);

  // The page at `path` ("/index.html"), as a request for it would be answered.
  Result<LocalPage> serve(std::string_view path) const { return serve_(path); }

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);

  Serve serve_;
};

}  // namespace tamsel::linux_shell
