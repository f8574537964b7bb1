// Serves the local pages on "http://tamsel.localhost/": every path answers from the local pages
// table, decompressed, with its type and nothing else.
#pragma once

#include <WebView2.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/main/page_supply.hpp"
#include "core/result.hpp"

namespace tamsel::windows {

class LocalPages {
 public:
  using Serve = shell::ServeLocalPage;

  explicit LocalPages(Serve serve) : serve_(std::move(serve)) {}
  LocalPages(const LocalPages&) = delete;
  LocalPages& operator=(const LocalPages&) = delete;

  // Answers a request for a local page: GET and HEAD only, never a body read. `address` and
  // `method` come from the request; `args` carries a refusal already (see put_refusal).
  void answer(ICoreWebView2Environment* environment,
              ICoreWebView2WebResourceRequestedEventArgs* args, std::string_view address,
              std::string_view method) const;

 private:
  Serve serve_;
};

}  // namespace tamsel::windows
