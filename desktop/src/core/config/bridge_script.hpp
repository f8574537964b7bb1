// The page bridge as a host installs it: one script for every platform, with this run's call key
// and the host's call address written in.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::config {

// Placeholders in the bridge's source text (core/scripts/global-api.js).
inline constexpr std::string_view kInvokeKeyPlaceholder = "__TAMSEL_INVOKE_KEY__";
inline constexpr std::string_view kIpcEndpointPlaceholder = "__TAMSEL_IPC_ENDPOINT__";

// Replaces every placeholder. `endpoint` is the address the bridge POSTs calls to, ending in "/"
// (the command name is appended); `invoke_key` is this run's call key. Neither may hold a quote
// or a backslash: both are written inside single-quoted script strings.
std::string fill_bridge_script(std::string_view script, std::string_view endpoint,
                               std::string_view invoke_key);

}  // namespace tamsel::config
