// Texts compiled into the program at build time (see generate_embedded.cmake).
#pragma once

#include <string_view>
#include <vector>

namespace tamsel::config::embedded {

std::string_view app_config_json();                // desktop/tamsel.json
std::string_view global_api_script();              // the global page API
std::string_view url_launcher_script();            // the URL launcher's addition to it
std::vector<std::string_view> permission_files();  // desktop/capabilities/permissions/*.json
std::vector<std::string_view> capability_files();  // desktop/capabilities/*.json

}  // namespace tamsel::config::embedded
