// What a window's start says when a step fails: the texts of every step in one table, so each
// object reports the same way and the words stay the same wherever a step is taken.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_subscription.hpp"

namespace tamsel::windows {

enum class StartStep {
  kController,      // the controller and its web view
  kScripts,         // the page bridge and the URL launcher's script
  kLocalFilter,     // the filter that keeps the local host's requests off the network
  kFirstPage,       // the first navigation
  kDeveloperTools,  // the developer tools off
};

namespace start_failures {

inline constexpr std::array<std::pair<StartStep, std::string_view>, 5> kSteps{{
    {StartStep::kController, "the web view could not be created"},
    {StartStep::kScripts, "the page scripts could not be added to the web view"},
    {StartStep::kLocalFilter, "the local pages could not be served"},
    {StartStep::kFirstPage, "the first page could not be opened"},
    {StartStep::kDeveloperTools, "the developer tools could not be switched off"},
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

}  // namespace start_failures

// "<the step's text> (HRESULT 0x...)".
inline std::string start_failure_text(StartStep step, HRESULT result) {
  for (const auto& [known, text] : start_failures::kSteps) {
    if (known == step) return std::string(text) + " (HRESULT " + hresult_text(result) + ")";
  }
  return "the window could not be started (HRESULT " + hresult_text(result) + ")";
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
inline std::unexpected<std::string> start_failed(const SubscriptionResult& refused) {
  return std::unexpected(subscription_failure_text(refused));
}

}  // namespace tamsel::windows
