/*
 * Lets one certificate error through only when the request is https on the build's server host and
 * the presented certificate's DER bytes equal those of the first certificate in the trusted PEM.
 * ServerTrust subscribes to ServerCertificateErrorDetected on web views that offer
 * ICoreWebView2_14. For each error it reads the address and certificate, decides, sets the
 * runtime's action, and only then reports the verdict to on_verdict_.
 */
#include "platform/windows/webview2_server_trust.hpp"

#include "core/url/url.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::windows {

namespace {

// Standard base64 alphabet. Any other character gives -1, which makes the decoder return nothing.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::vector<unsigned char> first_certificate_der(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  const auto begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return {};
  const auto body_start = begin + kBegin.size();
  const auto end = pem.find(kEnd, body_start);
  if (end == std::string_view::npos) return {};

  std::vector<unsigned char> der;
  // Six bits are added per character, and a byte comes out whenever eight or more are held. For
  // "TW", T=19 and W=22 give 12 bits; the top 8 come out as 0x4D and 4 bits stay held.
  unsigned bits = 0;
  int bit_count = 0;
  for (const char c : pem.substr(body_start, end - body_start)) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    // Padding ends the data, so anything after the first '=' is ignored.
    if (c == '=') break;
    const int value = base64_value(c);
    if (value < 0) return {};
    bits = (bits << 6) | static_cast<unsigned>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      der.push_back(static_cast<unsigned char>((bits >> bit_count) & 0xFF));
    }
  }
  return der;
}

bool is_trusted_server_certificate(std::string_view request_uri, std::string_view presented_pem,
                                   std::string_view trusted_pem, std::string_view server_host) {
  if (trusted_pem.empty()) return false;
  const auto address = url::Url::parse(request_uri);
  if (!address || address->scheme() != "https" || address->hostname() != server_host) {
    return false;
  }
  const auto trusted = first_certificate_der(trusted_pem);
  // Without the empty check, an undecodable trusted PEM would match an undecodable presented one,
  // since both decode to nothing.
  return !trusted.empty() && first_certificate_der(presented_pem) == trusted;
}

ServerTrust::ServerTrust(ComRef<ICoreWebView2> web_view, std::string trusted_pem)
    : web_view_(web_view.query<ICoreWebView2_14>(IID_ICoreWebView2_14)),
      trusted_pem_(std::move(trusted_pem)) {
  // An older runtime leaves web_view_ empty. Then nothing is subscribed and subscribed_ stays
  // false.
  if (!web_view_ || trusted_pem_.empty()) return;
  events_.add(
      web_view_, &ICoreWebView2_14::add_ServerCertificateErrorDetected,
      &ICoreWebView2_14::remove_ServerCertificateErrorDetected, "ServerCertificateErrorDetected",
      [this](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
        CoTaskText uri;
        ComRef<ICoreWebView2Certificate> certificate;
        CoTaskText pem;
        // Reads stop at the first failure, and a failed read means the certificate is not trusted.
        const bool read = SUCCEEDED(args->get_RequestUri(uri.put())) &&
                          SUCCEEDED(args->get_ServerCertificate(certificate.put())) &&
                          certificate && SUCCEEDED(certificate->ToPemEncoding(pem.put()));
        const bool trusted = read && is_trusted_server_certificate(
                                         uri.utf8(), pem.utf8(), trusted_pem_, build::kServerHost);
        // DEFAULT leaves the error to the runtime's usual handling.
        args->put_Action(trusted ? COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW
                                 : COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT);
        // On a failed read the address may be empty.
        if (on_verdict_) on_verdict_(uri.utf8(), trusted);
        return S_OK;
      });
  // The only subscription here decides whether verdicts are given.
  subscribed_ = events_.result().ok();
}

}  // namespace tamsel::windows
