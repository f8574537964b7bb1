// Answers the host gives to requests for the local host, built on the runtime's environment.
#pragma once

#include <WebView2.h>

#include <string_view>

#include "platform/windows/webview2_com.hpp"

namespace tamsel::windows {

// A response with `status`, the header lines in `headers` ("Name: value", separated by CRLF)
// and `body` (copied). Empty when the runtime could not make one.
ComRef<ICoreWebView2WebResourceResponse> make_response(ICoreWebView2Environment* environment,
                                                       int status, std::wstring_view reason,
                                                       std::string_view headers,
                                                       std::string_view body);

// Puts a bare 403 on `args`, the answer a request for the local host keeps unless a later one
// replaces it. False when none could be made or put.
bool put_refusal(ICoreWebView2Environment* environment,
                 ICoreWebView2WebResourceRequestedEventArgs* args);

}  // namespace tamsel::windows
