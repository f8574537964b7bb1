// The one certificate the build trusts for the server host (a server with a certificate of its
// own, or the generated test certificate of a loopback build). Every other certificate error,
// on the server host or elsewhere, stays an error and is handled as the runtime does by default.
#pragma once

#include <WebView2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_subscription.hpp"

namespace tamsel::windows {

// The DER bytes of the first certificate in a PEM text; empty when there is none.
std::vector<unsigned char> first_certificate_der(std::string_view pem);

// True only when `request_uri` is https on `server_host` and `presented_pem` is the same
// certificate (by its DER bytes) as `trusted_pem`. An empty trusted certificate trusts nothing.
bool is_trusted_server_certificate(std::string_view request_uri, std::string_view presented_pem,
                                   std::string_view trusted_pem, std::string_view server_host);

class ServerTrust {
 public:
  // The request's address and whether its certificate was let through.
  using Verdict = std::function<void(const std::string& request_uri, bool trusted)>;

  // Does nothing when `trusted_pem` is empty or the runtime does not offer the event.
  ServerTrust(ComRef<ICoreWebView2> web_view, std::string trusted_pem);
  ServerTrust(const ServerTrust&) = delete;
  ServerTrust& operator=(const ServerTrust&) = delete;
  ~ServerTrust() = default;

  // The runtime's answer to the subscription: a failure leaves the build's server certificate
  // refused (S_OK when there is nothing to subscribe to).
  HRESULT subscribed() const { return events_.result().result; }

  // True when every certificate error gets a verdict here (ServerCertificateErrorDetected is
  // handled); false when no certificate can be let through.
  bool gives_verdicts() const { return subscribed_; }
  // Told each verdict, after the runtime was given its action.
  void on_verdict(Verdict verdict) { on_verdict_ = std::move(verdict); }

 private:
  ComRef<ICoreWebView2_14> web_view_;
  std::string trusted_pem_;
  bool subscribed_ = false;
  Verdict on_verdict_;
  Subscriptions events_;  // last: removed before anything its handler uses
};

}  // namespace tamsel::windows
