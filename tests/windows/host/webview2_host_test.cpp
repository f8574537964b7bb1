// The WebView2 host's decisions that need no runtime: which server certificate it lets through,
// which load failures show the recovery page, and how it reads calls on its local http host.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/build_config.hpp"

#include "platform/windows/webview2_call_channel.hpp"
#include "platform/windows/webview2_call_request.hpp"
#include "platform/windows/webview2_download.hpp"
#include "platform/windows/webview2_page_recovery.hpp"
#include "platform/windows/webview2_server_trust.hpp"
#include "platform/windows/win_spooler.hpp"

namespace tamsel::windows {
namespace {

// Base64 of "MAN" and of "MANY!", each wrapped as a certificate.
constexpr std::string_view kFirst =
    "-----BEGIN CERTIFICATE-----\r\nTUFO\r\n-----END CERTIFICATE-----\n";
constexpr std::string_view kSecond =
    "-----BEGIN CERTIFICATE-----\nTUFO\nWSE=\n-----END CERTIFICATE-----\n";

std::vector<unsigned char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(FirstCertificateDer, DecodesOnlyTheFirstWholeCertificate) {
  const std::string chain = std::string(kSecond) + std::string(kFirst);
  const std::pair<std::string, std::string_view> cases[] = {
      {std::string(kFirst), "MAN"},
      {std::string(kSecond), "MANY!"},
      {"subject=CN\n" + chain, "MANY!"},
      {"-----BEGIN CERTIFICATE-----\nTU FO\t\n-----END CERTIFICATE-----", "MAN"},
      {"", ""},
      {"-----BEGIN CERTIFICATE-----\nTUFO\n", ""},                           // no end line
      {"-----BEGIN CERTIFICATE-----\nTU*O\n-----END CERTIFICATE-----", ""},  // not base64
      {"-----BEGIN PRIVATE KEY-----\nTUFO\n-----END PRIVATE KEY-----", ""},
  };
  for (const auto& [pem, der] : cases) {
    EXPECT_EQ(first_certificate_der(pem), bytes(der)) << pem;
  }
}

TEST(TrustedServerCertificate, OnlyTheCompiledInCertificateOnTheServerOverHttps) {
  struct Case {
    std::string_view uri;
    std::string_view presented;
    std::string_view trusted;
    bool expected;
  };
  const Case cases[] = {
      {"https://till.test/sale", kFirst, kFirst, true},
      {"https://till.test:8443/", kFirst, kFirst, true},
      {"https://till.test/sale", kSecond, kFirst, false},
      {"https://other.test/", kFirst, kFirst, false},
      {"https://sub.till.test/", kFirst, kFirst, false},
      {"http://till.test/", kFirst, kFirst, false},
      {"wss://till.test/", kFirst, kFirst, false},
      {"https://till.test/", kFirst, "", false},
      {"https://till.test/", "", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----", false},
      {"not an address", kFirst, kFirst, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_trusted_server_certificate(c.uri, c.presented, c.trusted, "till.test"), c.expected)
        << c.uri << " presented " << c.presented.size() << " bytes";
  }
}

TEST(LostConnection, NetworkAndCertificateFailuresOnly) {
  for (auto status :
       {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT,
        COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED,
        COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS,
        COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED,
        COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID,
        COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT,
        COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE,
        COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED,
        COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED,
        COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
        COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED}) {
    EXPECT_TRUE(is_lost_connection(status)) << status;
  }
  for (auto status :
       {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
        COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED,
        COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR,
        COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED}) {
    EXPECT_FALSE(is_lost_connection(status)) << status;
  }
}

TEST(CallAddress, OnlyTheCallPathOnTheLocalHostIsACall) {
  const CallHeaders call{.address = "http://tamsel.localhost/tamsel-ipc/list_printers",
                         .method = "POST",
                         .origin = "https://till.test",
                         .referer = std::nullopt,
                         .content_type = "application/json",
                         .invoke_key = "k"};
  EXPECT_TRUE(is_call_path(call.address));
  EXPECT_EQ(screen_request(call, "k"), Screening::kCall);
  for (std::string_view other :
       {"http://tamsel.localhost/tamsel-ipc/", "http://tamsel.localhost:8080/tamsel-ipc/x",
        "http://user@tamsel.localhost/tamsel-ipc/x", "http://tamsel.localhost/tamsel-ipc/x?y=1",
        "https://tamsel.localhost/tamsel-ipc/x", "http://localhost/tamsel-ipc/x",
        "http://tamsel.localhost/index.html", "http://tamsel.localhost/tamsel-ipcx"}) {
    auto request = call;
    request.address = other;
    EXPECT_EQ(screen_request(request, "k"), Screening::kNotACall) << other;
    EXPECT_FALSE(call_request_from(request, "{}", "main")) << other;
  }
  for (std::string_view local_page : {"http://tamsel.localhost/index.html", "http://x.test/"}) {
    EXPECT_FALSE(is_call_path(local_page)) << local_page;
  }
}

TEST(CallRequestFrom, TheNameAfterTheCallPathAndTheLocalOrigin) {
  const CallHeaders request{
      .address = "http://tamsel.localhost/tamsel-ipc/plugin%3Aopener%7Copen_url",
      .method = "POST",
      .origin = "http://tamsel.localhost",
      .referer = "http://tamsel.localhost/index.html",
      .content_type = "application/octet-stream",
      .invoke_key = "k"};
  const auto call = call_request_from(request, "\x01", "main");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:opener|open_url");
  EXPECT_TRUE(call->origin.local);
  EXPECT_EQ(call->origin.page_url, "http://tamsel.localhost/index.html");
  EXPECT_EQ(call->payload_kind, ipc::PayloadKind::kRawBytes);
}

TEST(MessageCallFrom, TheSourceWithoutItsFragmentIsThePage) {
  constexpr std::string_view kText =
      R"({"tamsel_call":1,"id":4,"key":"k","cmd":"list_printers","kind":"json","body":"{}"})";
  const auto server = message_call_from(kText, "https://till.test/sale#top", "main");
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(server->id, 4);
  EXPECT_FALSE(server->call.origin.local);
  EXPECT_EQ(server->call.origin.page_url, "https://till.test/sale");
  const auto local = message_call_from(kText, "http://tamsel.localhost/index.html", "main");
  ASSERT_TRUE(local) << local.error();
  EXPECT_TRUE(local->call.origin.local);
  EXPECT_EQ(local->call.window_label, "main");
  EXPECT_FALSE(message_call_from(kText, "", "main"));
  EXPECT_FALSE(message_call_from("{}", "https://till.test/", "main"));
}

TEST(Downloads, OnlyTheServerPageAtTheTopOnItsOwnOrigin) {
  const std::string server(build::kServerBaseUrl);  // https on the server host, ends in "/"
  const std::string origin = server.substr(0, server.size() - 1);
  const std::string page = server + "till/sale";
  const std::string other_port = "https://" + std::string(build::kServerHost) + ":1";
  struct Case {
    std::string address;
    std::string top;
    bool taken;
  };
  const Case cases[] = {
      {server + "files/report", page, true},
      {"blob:" + origin + "/1f2e", page, true},
      {other_port + "/files/report", page, false},  // a frame of another origin
      {"blob:" + other_port + "/1f2e", page, false},
      {"data:text/plain,hi", page, false},
      {"https://elsewhere.invalid/files/report", page, false},
      {server + "files/report", "http://tamsel.localhost/index.html", false},
      {server + "files/report", "about:blank", false},
      {"http://tamsel.localhost/index.html", page, false},
  };
  for (const Case& c : cases) EXPECT_EQ(takes_download(c.address, c.top), c.taken) << c.address;
}

TEST(Downloads, RunnableNamesGetAHarmlessEnd) {
  const std::pair<std::wstring_view, std::optional<std::wstring>> cases[] = {
      {L"C:\\Users\\a\\Downloads\\report.pdf", std::nullopt},
      {L"C:\\Users\\a\\Downloads\\report.pdf.desktop",
       L"C:\\Users\\a\\Downloads\\report.pdf.desktop.download"},
      {L"C:\\Users\\a\\Downloads\\Setup.EXE", L"C:\\Users\\a\\Downloads\\Setup.EXE.download"},
      {L"C:\\Users\\a\\Downloads\\run.cmd. .", L"C:\\Users\\a\\Downloads\\run.cmd.download"},
      {L"C:\\exe\\notes.txt", std::nullopt},
      {L"invoice.js", L"invoice.js.download"},
  };
  for (const auto& [path, harmless] : cases) EXPECT_EQ(harmless_result_path(path), harmless);
}

// The runtime's free name was free for its own proposal: the harmless name is made free again,
// its end kept last.
TEST(Downloads, HarmlessNamesAreMadeFree) {
  const std::set<std::wstring> saved = {L"C:\\dl\\tool.exe.download",
                                        L"C:\\dl\\tool (1).exe.download", L"C:\\dl\\run.download",
                                        L"C:\\d.x\\run.download"};
  const auto exists = [&saved](const std::wstring& path) { return saved.contains(path); };
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\dl\\new.exe.download", L"C:\\dl\\new.exe.download"},
      {L"C:\\dl\\tool.exe.download", L"C:\\dl\\tool (2).exe.download"},
      {L"C:\\dl\\run.download", L"C:\\dl\\run (1).download"},
      {L"C:\\d.x\\run.download", L"C:\\d.x\\run (1).download"},
  };
  for (const auto& [path, free] : cases) EXPECT_EQ(free_result_path(path, exists), free);
}

TEST(Messages, TheCallIdentityIsReadWithoutTakingTheMessage) {
  const std::wstring identity = L"0123456789abcdef0123456789ABCDEF";
  const std::pair<std::wstring, std::string> cases[] = {
      {L"{\"tamsel_call\":1,\"id\":3,\"call\":\"" + identity + L"\",\"body\":\"x\"}",
       "0123456789abcdef0123456789ABCDEF"},
      {L"{\"call\":\"0123\"}", ""},                              // too short
      {L"{\"call\":\"" + identity + L"0\"}", ""},                // too long
      {L"{\"call\":\"0123456789abcdef0123456789abcdeg\"}", ""},  // not hex
      {L"no call here", ""},
      {std::wstring(5000, L' ') + L"\"call\":\"" + identity + L"\"", ""},  // past the look
  };
  for (const auto& [text, wanted] : cases) EXPECT_EQ(readable_call_identity(text), wanted);
  EXPECT_EQ(undelivered_answer_json("ab12"),
            R"({"tamsel_answer":1,"call":"ab12","status":0,"body":""})");
}

// Tills sharing one Windows account on a print server's queue: only this computer's jobs of
// this user are the till's own (clear_print_jobs takes nothing else).
TEST(SpoolerJobs, ThisUserFromThisComputerOnly) {
  const std::vector<std::wstring> names = {L"TILL-1", L"till-1", L"till-1.pharmacy.example"};
  struct Case {
    const wchar_t* user;
    const wchar_t* machine;
    bool ours;
  };
  const Case cases[] = {
      {L"kasse", L"\\\\TILL-1", true},
      {L"KASSE", L"till-1", true},
      {L"kasse", L"\\\\till-1.pharmacy.example", true},
      {L"kasse", L"\\\\TILL-2", false},  // the same account on the other till
      {L"kasse", L"\\\\TILL-10", false},
      {L"other", L"\\\\TILL-1", false},
      {L"kasse", nullptr, false},  // names no machine: no till's
      {L"kasse", L"\\\\", false},
      {nullptr, L"TILL-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(print::is_this_tills_job(c.user, c.machine, L"Kasse", names), c.ours)
        << (c.machine ? std::wstring(c.machine).size() : 0);
  }
  EXPECT_FALSE(print::is_this_tills_job(L"kasse", L"TILL-1", L"kasse", {}));
}

}  // namespace
}  // namespace tamsel::windows
