/*
 * Writes the call address and then the call key into a copy of the bridge script, replacing every
 * occurrence of each placeholder.
 */
#include "core/config/bridge_script.hpp"

namespace tamsel::config {
namespace {

std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace

std::string fill_bridge_script(std::string_view script, std::string_view endpoint,
                               std::string_view invoke_key) {
  return replace_all(replace_all(std::string(script), kIpcEndpointPlaceholder, endpoint),
                     kInvokeKeyPlaceholder, invoke_key);
}

}  // namespace tamsel::config
