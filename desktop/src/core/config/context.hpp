// The configuration context: every setting of the program, fixed at build time, assembled once
// at start-up and handed to the shell platform. Nothing changes it afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/acl/grants.hpp"
#include "core/acl/permissions.hpp"
#include "core/config/local_pages.hpp"
#include "core/config/semver.hpp"
#include "core/result.hpp"

namespace tamsel::config {

struct Identity {
  std::string product_name;  // "Tamsel"
  std::string binary_name;   // "tamsel"
  std::string version;       // "0.1.2"
  std::string identifier;    // "com.fennowick.tamsel"; names the web view's data folder
};

struct PackageInfo {
  std::string name;  // the product name
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;      // none
  std::optional<std::string> dev_content_security_policy;  // none
  bool freeze_prototype = false;
  bool asset_protocol = false;
  bool isolation = false;
  std::vector<std::string> capabilities;                     // empty: every capability applies
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers for local pages
};

struct Settings {
  std::string frontend_dist;           // "../offline"
  std::optional<std::string> dev_url;  // none: always the compiled pages
  std::string server_base_url;         // "https://host[:port]/"
  std::vector<std::string> windows;    // windows declared in the configuration: none
  bool global_page_api = true;
  bool tray_icon = false;
  SecuritySettings security;
  std::vector<std::string> bundle_icons;  // packaging icon files, in order
  std::string webview_runtime;            // "installed"
};

// The default window icon as 32-bit RGBA pixels. The Windows loader fills it from the
// executable's icon resource; on Linux the platform sets the icon by name.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Context {
  Identity identity;
  PackageInfo package;
  Settings settings;
  LocalPages local_pages;
  // Added at the start of every main-frame document, in this order: the global page API, then
  // the URL launcher's addition. Platforms substitute their own placeholders.
  std::vector<std::string> page_scripts;
  acl::PermissionTable permissions;
  acl::GrantTable grants;
  // Generated once per run from the system's random source; the page bridge sends it with
  // every call. A secret: never write it to a log.
  std::string invoke_key;
  std::optional<WindowIcon> default_window_icon;
};

// The raw inputs of assembly. built_in_sources() gives the compiled ones; tests inject others.
struct ContextSources {
  std::string_view app_config_json;
  std::string_view server_base_url;
  std::vector<std::string_view> permission_files;
  std::vector<std::string_view> capability_files;
  std::vector<std::string_view> page_scripts;
  LocalPages local_pages;
  std::function<std::optional<WindowIcon>()> load_window_icon;  // may be empty
};

ContextSources built_in_sources();

// Fails when a value does not hold: the version is no semantic version, a window pattern or a
// remote URL pattern does not parse, or a compiled file is malformed.
Result<Context> assemble_context(const ContextSources& sources);
inline Result<Context> assemble_context() { return assemble_context(built_in_sources()); }

// 128 bits from the system's random source, as 32 lower-case hex digits.
Result<std::string> generate_invoke_key();

}  // namespace tamsel::config
