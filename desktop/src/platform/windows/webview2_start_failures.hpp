// What a window's start says when a step fails: the texts of every step in one table, so each
// object reports the same way and the words stay the same wherever a step is taken.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_subscription.hpp"

namespace tamsel::windows {

enum class StartStep {
  kRuntime,         // the loader's call for an environment
  kEnvironment,     // the environment's answer
  kController,      // the controller and its web view
  kScripts,         // the page bridge and the URL launcher's script
  kLocalFilter,     // the filter that keeps the local host's requests off the network
  kFirstPage,       // the first navigation
  kDeveloperTools,  // the developer tools off
};

namespace start_failures {

struct Texts {
  StartStep step;
  std::string_view refused;     // "<refused> (HRESULT 0x...)"
  std::string_view unanswered;  // "<unanswered> did not answer within 30 s"
  std::string_view ended;       // "the program was asked to end while <ended>"
};

inline constexpr std::array<Texts, 7> kSteps{{
    {StartStep::kRuntime, "the WebView2 runtime is not installed or cannot be started", "", ""},
    {StartStep::kEnvironment, "the WebView2 runtime could not create its environment",
     "the WebView2 environment", "the WebView2 runtime started"},
    {StartStep::kController, "the web view could not be created", "the WebView2 controller",
     "the web view was created"},
    {StartStep::kScripts, "the page scripts could not be added to the web view",
     "the page scripts' registration", "the page scripts were added"},
    {StartStep::kLocalFilter, "the local pages could not be served", "", ""},
    {StartStep::kFirstPage, "the first page could not be opened", "", ""},
    {StartStep::kDeveloperTools, "the developer tools could not be switched off", "", ""},
}};

// Events whose refusal has words of its own; any other: "the web view's <event> event could
// not be subscribed to".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEvents{{
    {"WebResourceRequested", "the local pages could not be served"},
    {"WebMessageReceived", "the page calls' message channel could not be subscribed to"},
    {"DownloadStarting", "the web view's downloads could not be watched"},
    {"ServerCertificateErrorDetected", "the server's certificate could not be checked"},
    {"ContextMenuRequested", "the developer tools' menu entry could not be removed"},
}};

inline const Texts& texts(StartStep step) {
  for (const auto& row : kSteps) {
    if (row.step == step) return row;
  }
  return kSteps.front();
}

}  // namespace start_failures

// "<the step's text> (HRESULT 0x...)".
inline std::string start_failure_text(StartStep step, HRESULT result) {
  return std::string(start_failures::texts(step).refused) + " (HRESULT " + hresult_text(result) +
         ")";
}

// A wait for the runtime's answer to a step that did not end with the answer: the bound passed,
// or the program was asked to end meanwhile.
inline std::string start_wait_text(StartStep step, Waited waited, std::chrono::milliseconds bound) {
  const auto& row = start_failures::texts(step);
  if (waited == Waited::kQuit) {
    return "the program was asked to end while " + std::string(row.ended);
  }
  return std::string(row.unanswered) + " did not answer within " + bound_text(bound);
}

// The text for the first subscription the runtime refused.
inline std::string subscription_failure_text(const SubscriptionResult& refused) {
  const std::string_view event = refused.event != nullptr ? refused.event : "";
  for (const auto& [known, text] : start_failures::kEvents) {
    if (known == event)
      return std::string(text) + " (HRESULT " + hresult_text(refused.result) + ")";
  }
  return "the web view's " + std::string(event) + " event could not be subscribed to (HRESULT " +
         hresult_text(refused.result) + ")";
}

// A failed start step as the host's result.
inline std::unexpected<std::string> start_failed(StartStep step, HRESULT result) {
  return std::unexpected(start_failure_text(step, result));
}
inline std::unexpected<std::string> start_failed(StartStep step, Waited waited,
                                                 std::chrono::milliseconds bound) {
  return std::unexpected(start_wait_text(step, waited, bound));
}
inline std::unexpected<std::string> start_failed(const SubscriptionResult& refused) {
  return std::unexpected(subscription_failure_text(refused));
}

}  // namespace tamsel::windows
