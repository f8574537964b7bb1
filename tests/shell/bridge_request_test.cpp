// How a request to the call scheme becomes a call, and which calls the real grant table lets
// through once the channel has reported the calling frame's origin.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config/context.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/navigation/navigation_policy.hpp"
#include "core/url/url.hpp"
#include "platform/linux/bridge_request.hpp"
#include "platform/linux/local_origin.hpp"
#include "platform/linux/web_extension/page_messages.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::linux_shell {
namespace {

TEST(CallerOrigin, ReferersCountOnlyWithinTheCallingFramesOrigin) {
  struct Case {
    const char* origin;
    std::optional<std::string_view> referer;
    bool local;
    const char* page_url;
  };
  const Case cases[] = {
      {"tamsel://localhost", "tamsel://localhost/index.html", true,
       "tamsel://localhost/index.html"},
      {"https://localhost:8443", "https://localhost:8443/till/sale?item=3", false,
       "https://localhost:8443/till/sale?item=3"},
      // A frame may name any page of its own origin as Referer, never one of another origin.
      {"https://localhost:8444", "https://localhost:8443/login", false, "https://localhost:8444"},
      {"https://localhost:8443", std::nullopt, false, "https://localhost:8443"},
      {"https://localhost:8443", "", false, "https://localhost:8443"},
      // Another host of our own scheme is not the local-page origin.
      {"tamsel://elsewhere", "tamsel://elsewhere/index.html", false,
       "tamsel://elsewhere/index.html"},
      {"null", "https://localhost:8443/login", false, "null"},
  };
  for (const auto& c : cases) {
    // An absent Referer and an empty one are treated alike: both fall back to the origin.
    const auto caller = caller_origin(c.origin, c.referer);
    EXPECT_EQ(caller.local, c.local) << c.origin;
    EXPECT_EQ(caller.page_url, c.page_url) << c.origin;
  }
}

// A request the module stopped is from the document it was put down to, or from an origin the
// log cannot name: never the page that was shown.
TEST(StoppedRequestCaller, IsTheSendersOriginOrNone) {
  // For a stopped request, page_url is the whole sender URL including its path and query, and it
  // is never local unless that URL is on the local-page origin.
  const auto frame = stopped_request_caller("https://widget.example:8444/frame?x=1");
  EXPECT_FALSE(frame.local);
  EXPECT_EQ(frame.page_url, "https://widget.example:8444/frame?x=1");
  // An empty sender gives the opaque "null" origin rather than an empty page_url.
  const auto unknown = stopped_request_caller("");
  EXPECT_FALSE(unknown.local);
  EXPECT_EQ(unknown.page_url, "null");
  EXPECT_TRUE(stopped_request_caller("tamsel://localhost/index.html").local);
}

// command_from_path requires a leading slash and percent-decodes the rest exactly. A lone "/"
// gives an empty command, not a failure.
TEST(CommandFromPath, DecodesTheNameExactlyAsTheBridgeEncodedIt) {
  EXPECT_EQ(command_from_path("/list_printers"), "list_printers");
  EXPECT_EQ(command_from_path("/plugin%3Aopener%7Copen_url"), "plugin:opener|open_url");
  EXPECT_EQ(command_from_path("/%20print_raw%20"), " print_raw ");
  // Escaped UTF-8 bytes decode to those raw bytes.
  EXPECT_EQ(command_from_path("/%C3%A9t%C3%A9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(command_from_path("/"), "");
  // Refused inputs: a missing leading slash, a "%" with no hex digits, a "%" with only one, and a
  // "%" followed by non-hex characters.
  for (const char* bad : {"", "list_printers", "/%", "/%4", "/%zz"}) {
    EXPECT_FALSE(command_from_path(bad)) << bad;
  }
}

TEST(CallRequestFrom, RequestsWithoutTheBridgesDataNeverBecomeCalls) {
  // A request with every piece the bridge sends: a POST to the bridge host, with an Origin, a
  // content type and an invoke key.
  BridgeRequest complete{.headers = {.address = "tamsel-ipc://localhost/print_raw",
                                     .method = "POST",
                                     .origin = "https://localhost:8443",
                                     .referer = "https://localhost:8443/till",
                                     .content_type = "application/json",
                                     .invoke_key = "k"},
                         .path = "/print_raw"};
  auto call = call_request_from(complete, "{}", "main");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "print_raw");
  EXPECT_EQ(call->invoke_key, "k");
  // Both labels come from the single label argument.
  EXPECT_EQ(call->window_label, "main");
  EXPECT_EQ(call->webview_label, "main");
  // The Referer lies within the Origin, so it becomes page_url.
  EXPECT_EQ(call->origin.page_url, "https://localhost:8443/till");
  EXPECT_EQ(call->payload_kind, ipc::PayloadKind::kJson);

  // Each variant removes or changes exactly one piece of the complete request, so every failure
  // below is caused by that piece alone.
  auto get = complete;
  get.headers.method = "GET";
  auto no_origin = complete;
  no_origin.headers.origin.reset();
  auto no_key = complete;
  no_key.headers.invoke_key.reset();
  auto other_host = complete;
  other_host.headers.address = "tamsel-ipc://evil.example/print_raw";
  for (const auto& incomplete : {get, no_origin, no_key, other_host}) {
    EXPECT_FALSE(call_request_from(incomplete, "{}", "main"));
  }
}

// is_call_address accepts only the host "localhost", compared case-sensitively, with no port and
// no user info. It accepts a query only in the call= form with a long id; "?x=1", a short id and
// an empty one are refused, and so are other schemes, an opaque form and an empty host.
TEST(CallAddress, OnlyTheBridgesOwnAddressIsACall) {
  for (const char* call :
       {"tamsel-ipc://localhost/list_printers", "tamsel-ipc://localhost/",
        "tamsel-ipc://localhost/plugin%3Aopener%7Copen_url",
        "tamsel-ipc://localhost/print_raw?call=0f1e2d3c4b5a69788796a5b4c3d2e1f0"}) {
    EXPECT_TRUE(is_call_address(call)) << call;
  }
  for (const char* other :
       {"tamsel-ipc://evil.example/list_printers", "tamsel-ipc://localhost:1/list_printers",
        "tamsel-ipc://user@localhost/list_printers", "tamsel-ipc://localhost/list_printers?x=1",
        "tamsel-ipc://localhost/list_printers?call=short", "tamsel-ipc://localhost/x?call=",
        "tamsel-ipc://LOCALHOST/list_printers", "tamsel-ipc:list_printers", "tamsel-ipc:///x",
        "tamsel://localhost/list_printers", "https://localhost/list_printers", ""}) {
    EXPECT_FALSE(is_call_address(other)) << other;
  }
}

// Screening reads the request line and headers only; a body is read for kCall alone.
TEST(ScreenRequest, OnlyTheBridgesShapeWithThisRunsKeyIsReadFurther) {
  // The key is given directly in the headers, and the expected key is passed as the second
  // argument of screen_request.
  const BridgeRequest call{.headers = {.address = "tamsel-ipc://localhost/list_printers",
                                       .method = "POST",
                                       .origin = "https://localhost:8443",
                                       .referer = std::nullopt,
                                       .content_type = "application/json",
                                       .invoke_key = "0123456789abcdef"},
                           .path = "/list_printers"};
  EXPECT_EQ(screen_request(call, "0123456789abcdef"), ipc::Screening::kCall);
  // A key that differs by case, is one character short or long, or is empty is a present but wrong
  // key, kForeignKey. A missing key is kNotACall instead.
  for (const char* key : {"0123456789abcdeF", "0123456789abcde", "0123456789abcdef0", ""}) {
    auto foreign = call;
    foreign.headers.invoke_key = key;
    EXPECT_EQ(screen_request(foreign, "0123456789abcdef"), ipc::Screening::kForeignKey) << key;
  }
  // An OPTIONS request with no key is screened as a preflight.
  auto preflight = call;
  preflight.headers.method = "OPTIONS";
  preflight.headers.invoke_key.reset();
  EXPECT_EQ(screen_request(preflight, "0123456789abcdef"), ipc::Screening::kPreflight);
  auto get = call;
  get.headers.method = "GET";
  auto put = call;
  put.headers.method = "PUT";
  auto no_origin = call;
  no_origin.headers.origin.reset();
  auto no_key = call;
  no_key.headers.invoke_key.reset();
  auto other_host = call;
  other_host.headers.address = "tamsel-ipc://evil.example/list_printers";
  // The wrong method, a missing Origin, a missing key or another host each make the request not a
  // call at all.
  for (const auto& other : {get, put, no_origin, no_key, other_host}) {
    EXPECT_EQ(screen_request(other, "0123456789abcdef"), ipc::Screening::kNotACall)
        << other.headers.address;
  }
}

TEST(CallRequestFrom, OctetStreamBodiesAreRawBytes) {
  // The media type is matched without regard to case, and parameters after ";" are ignored.
  for (const char* type :
       {"application/octet-stream", "Application/Octet-Stream", "application/octet-stream; x=1"}) {
    BridgeRequest request{.headers = {.address = "tamsel-ipc://localhost/print_raw",
                                      .method = "POST",
                                      .origin = "tamsel://localhost",
                                      .referer = std::nullopt,
                                      .content_type = type,
                                      .invoke_key = "k"},
                          .path = "/print_raw"};
    EXPECT_EQ(call_request_from(request, "\x01", "main")->payload_kind, ipc::PayloadKind::kRawBytes)
        << type;
  }
  BridgeRequest text{.headers = {.address = "tamsel-ipc://localhost/print_raw",
                                 .method = "POST",
                                 .origin = "tamsel://localhost",
                                 .referer = std::nullopt,
                                 .content_type = "text/plain",
                                 .invoke_key = "k"},
                     .path = "/print_raw"};
  // Any other content type is treated as JSON.
  EXPECT_EQ(call_request_from(text, "{}", "main")->payload_kind, ipc::PayloadKind::kJson);
}

// Local pages are never on http here: the navigation policy must not let any http page in.
TEST(NavigationConstants, OnlyOurSchemeAndTheServerOverHttpsStayInTheWindow) {
  using nav::NavigationVerdict;
  // The server base with a path, query and fragment appended. The base is expected to end in "/",
  // since "till" is appended directly.
  const std::string server = std::string(build::kServerBaseUrl) + "till?x=1#y";
  const std::string plain_server = "http://" + server.substr(std::string("https://").size());
  EXPECT_EQ(nav::decide_navigation(local_page_url("index.html"), kNavigationConstants),
            NavigationVerdict::kAllow);
  EXPECT_EQ(nav::decide_navigation(server, kNavigationConstants), NavigationVerdict::kAllow);
  for (const std::string& handed :
       {plain_server, std::string("http://localhost/"), std::string("http://127.0.0.1/")}) {
    // Plain-http pages, including ones on the server's host or on localhost, are handed off rather
    // than loaded in the window.
    EXPECT_EQ(nav::decide_navigation(handed, kNavigationConstants), NavigationVerdict::kHandOff)
        << handed;
  }
}

// The grant decision for the origin the channel reports, with the program's real grant table.
class PermissionForReportedOrigin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds the program's real context, which supplies both the invoke key and the grant table. A
    // failed assembly stops the test through the ASSERT in SetUp.
    auto assembled = config::assemble_context();
    ASSERT_TRUE(assembled) << assembled.error();
    context_ = std::move(*assembled);
  }

  // The answer the pipeline gives a list_printers call from the frame `origin`, or "dispatched"
  // when the call passed the permission test.
  std::string answer_for(std::string_view origin, std::optional<std::string_view> referer) {
    // This stays "no answer" if the pipeline never calls the answer callback.
    std::string outcome = "no answer";
    bool dispatched = false;
    // The dispatcher only records that it was reached, so reaching it means the permission test
    // passed.
    ipc::CallPipeline pipeline(
        context_.invoke_key, context_.grants,
        [&dispatched](ipc::CommandCall&) {
          dispatched = true;
          return true;
        },
        nullptr);
    // The address names print_raw while the path names list_printers. The refusal text expected
    // below names list_printers, so the command is taken from the path.
    BridgeRequest request{.headers = {.address = "tamsel-ipc://localhost/print_raw",
                                      .method = "POST",
                                      .origin = origin,
                                      .referer = referer,
                                      .content_type = "application/json",
                                      .invoke_key = context_.invoke_key,
                                      .call_id = "9c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f"},
                          .path = "/list_printers"};
    auto call = call_request_from(request, "{}", "main");
    EXPECT_TRUE(call);
    // The web view claims to be the window's own and accepts print requests, so only the grant
    // table decides the outcome.
    struct NoWebView : ipc::CallingWebView {
      bool is_window_own_webview() const override { return true; }
      Result<void> request_print() override { return {}; }
    } web_view;
    pipeline.handle(std::move(*call), web_view, [&outcome](ipc::Answer answer) {
      // The answer holds either a value or an error; in both cases its text is recorded.
      outcome = answer ? *answer : answer.error();
    });
    // Dispatch takes precedence over any answer that was recorded.
    return dispatched ? "dispatched" : outcome;
  }

  config::Context context_;
};

TEST_F(PermissionForReportedOrigin, OnlyTheLocalPageAndTheServerOverHttpsAreGranted) {
  const auto server = url::Url::parse(build::kServerBaseUrl);
  ASSERT_TRUE(server);
  const std::string server_origin = server->origin();
  const std::string host = server->hostname();
  // With no explicit port the base counts as 443, so other_port would be 444: same host and
  // scheme, but a different origin.
  const int port = server->port_number().value_or(443);
  const std::string other_port = "https://" + host + ":" + std::to_string(port + 1);
  // The exact refusal text the pipeline returns for a list_printers call without a grant.
  const std::string refused = "Command list_printers not allowed by ACL";

  EXPECT_EQ(answer_for(kLocalOrigin, "tamsel://localhost/index.html"), "dispatched");
  // The Referer's path, query and fragment make no difference once the origin matches.
  EXPECT_EQ(answer_for(server_origin, server_origin + "/login?next=%2Ftill#top"), "dispatched");
  EXPECT_EQ(answer_for(server_origin, std::nullopt), "dispatched");
  // A page over plain http cannot stay in the window; its calls would carry this origin.
  EXPECT_EQ(answer_for("http://" + server->host(), std::nullopt), refused);
  // A cross-origin iframe reports its own origin, whatever its Referer says.
  EXPECT_EQ(answer_for(other_port, server_origin + "/login"), refused);
  // A subdomain on the same port is refused, so the grant is not a suffix match on the host.
  EXPECT_EQ(answer_for("https://sub." + host + ":" + std::to_string(port), std::nullopt), refused);
  EXPECT_EQ(answer_for("null", std::nullopt), refused);
  // Our own scheme on a host other than localhost is not granted.
  EXPECT_EQ(answer_for("tamsel://elsewhere", "tamsel://elsewhere/index.html"), refused);
}

TEST(OversizeRefusal, NamesTheCommandFromTheHeadOnly) {
  const std::string tail = "refused: its arguments are larger than 16 MiB";
  // The command name is found in a truncated head of the body, here cut off before its closing
  // brace.
  EXPECT_EQ(oversize_refusal(R"({"tamsel_call":1,"id":"c1","key":"k","cmd":"print_raw","kind")"),
            "Command print_raw " + tail);
  // Without a "cmd" key the message omits the name but keeps the rest of the sentence.
  EXPECT_EQ(oversize_refusal(R"({"tamsel_call":1,"id":"c1","body":"xxxx)"), "Command " + tail);
  // Only a name's characters: a quote, a control character or markup ends it.
  EXPECT_EQ(oversize_refusal("{\"cmd\":\"list_printers\n<b>\"}"), "Command list_printers " + tail);
  // A name that starts with a markup character ends at once, and the empty name reads the same as
  // an absent one.
  EXPECT_EQ(oversize_refusal(R"({"cmd":"<img src=x>"})"), "Command " + tail);
}

}  // namespace
}  // namespace tamsel::linux_shell
