/*
 * Assembles the configuration context from raw sources: the application JSON becomes identity,
 * package and settings, the permission and capability files become the permission and grant
 * tables, and then local pages, page scripts and a fresh invoke key are attached. Missing or
 * wrongly typed JSON values fall back to empty text, empty lists or given defaults rather than
 * failing. Only invalid JSON, a bad version, declared windows, a failing table or capability load,
 * or a failing random source stops assembly. The configuration must be read before build_tables,
 * because its capability list filters the loaded capabilities.
 */
#include "core/config/context.hpp"
#include "core/text/concat.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/config/embedded.hpp"
#include "core/config/system_random.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::config {
namespace {

namespace dom = simdjson::dom;

// Gives an empty string when the pointer is missing or the value there is not a string; simdjson's
// get returns a nonzero error in either case.
std::string text_at(dom::element root, std::string_view pointer) {
  std::string_view text;
  if (root.at_pointer(pointer).get_string().get(text)) return {};
  return std::string(text);
}

// Like text_at, but it keeps absence distinct: a missing or non-string value gives nullopt rather
// than "".
std::optional<std::string> optional_text_at(dom::element root, std::string_view pointer) {
  std::string_view text;
  if (root.at_pointer(pointer).get_string().get(text)) return std::nullopt;
  return std::string(text);
}

bool bool_at(dom::element root, std::string_view pointer, bool fallback) {
  bool value = fallback;
  if (root.at_pointer(pointer).get_bool().get(value)) return fallback;
  return value;
}

// Non-string items are dropped silently, and a missing or non-array value gives an empty list; for
// example ["a", 3, "b"] yields {"a", "b"}.
std::vector<std::string> strings_at(dom::element root, std::string_view pointer) {
  std::vector<std::string> out;
  dom::array array;
  if (root.at_pointer(pointer).get_array().get(array)) return out;
  for (const dom::element item : array) {
    std::string_view text;
    if (!item.get_string().get(text)) out.emplace_back(text);
  }
  return out;
}

Result<void> read_app_config(std::string_view json_text, Context& context) {
  dom::parser parser;
  dom::element root;
  if (const auto error = parser.parse(json_text.data(), json_text.size()).get(root)) {
    return fail(text::concat("the application configuration is not valid JSON: ",
                             simdjson::error_message(error)));
  }
  context.identity = Identity{text_at(root, "/productName"), text_at(root, "/mainBinaryName"),
                              text_at(root, "/version"), text_at(root, "/identifier")};

  // The version field must be strict SemVer; its parse error is passed up unchanged.
  auto version = parse_semantic_version(context.identity.version);
  if (!version) return std::unexpected(std::move(version.error()));
  context.package = PackageInfo{
      context.identity.product_name, std::move(*version), text_at(root, "/package/authors"),
      text_at(root, "/package/description"), text_at(root, "/package/name")};

  Settings& settings = context.settings;
  settings.frontend_dist = text_at(root, "/build/frontendDist");
  settings.dev_url = optional_text_at(root, "/build/devUrl");
  dom::array windows;
  // An empty windows array is accepted; only a non-empty one fails, and a missing or non-array
  // value is ignored.
  if (!root.at_pointer("/app/windows").get_array().get(windows) && windows.size() != 0) {
    return fail("the configuration declares windows; the main window is created at start-up");
  }
  settings.global_page_api = bool_at(root, "/app/withGlobalPageApi", true);
  dom::element tray;
  // The tray icon is on when the key exists with any non-null value, even false or an empty
  // object.
  settings.tray_icon = !root.at_pointer("/app/trayIcon").get(tray) && !tray.is_null();

  SecuritySettings& security = settings.security;
  security.content_security_policy = optional_text_at(root, "/app/security/csp");
  security.dev_content_security_policy = optional_text_at(root, "/app/security/devCsp");
  security.freeze_prototype = bool_at(root, "/app/security/freezePrototype", false);
  security.asset_protocol = bool_at(root, "/app/security/assetProtocol", false);
  security.isolation = bool_at(root, "/app/security/isolation", false);
  security.capabilities = strings_at(root, "/app/security/capabilities");
  dom::object headers;
  // Only string-valued header fields are kept, in the object's order; the others are skipped.
  if (!root.at_pointer("/app/security/headers").get_object().get(headers)) {
    for (const auto field : headers) {
      std::string_view value;
      if (!field.value.get_string().get(value)) {
        security.headers.emplace_back(std::string(field.key), std::string(value));
      }
    }
  }
  settings.bundle_icons = strings_at(root, "/bundle/icon");
  settings.webview_runtime = text_at(root, "/bundle/webviewRuntime");
  return {};
}

Result<void> build_tables(const ContextSources& sources, Context& context) {
  // Each file adds groups to the shared table, so a key repeated across files fails on the later
  // file.
  for (const auto file : sources.permission_files) {
    if (auto loaded = acl::load_permission_file(file, context.permissions); !loaded) {
      return loaded;
    }
  }
  std::vector<acl::Capability> capabilities;
  for (const auto file : sources.capability_files) {
    auto capability = acl::load_capability_file(file);
    if (!capability) return std::unexpected(std::move(capability.error()));
    capabilities.push_back(std::move(*capability));
  }
  // Capabilities named in the configuration restrict the set; none named means all apply.
  const auto& named = context.settings.security.capabilities;
  // An empty list keeps every loaded capability; otherwise each capability whose identifier is not
  // named is removed, and names with no matching capability are ignored here.
  if (!named.empty()) {
    std::erase_if(capabilities, [&named](const acl::Capability& capability) {
      return std::ranges::find(named, capability.identifier) == named.end();
    });
  }
  auto grants = acl::build_grant_table(context.permissions, capabilities);
  if (!grants) return std::unexpected(std::move(grants.error()));
  context.grants = std::move(*grants);
  return {};
}

}  // namespace

Result<std::string> generate_invoke_key() {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::array<std::byte, 16> bits{};
  if (auto filled = fill_with_system_random(bits); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  std::string key;
  key.reserve(2 * bits.size());
  for (const std::byte bits_of_byte : bits) {
    const auto value = std::to_integer<unsigned>(bits_of_byte);
    // The high nibble comes first, so the byte 0xa7 becomes "a7".
    key.push_back(kHexDigits[value >> 4U]);
    key.push_back(kHexDigits[value & 0xfU]);
  }
  return key;
}

ContextSources built_in_sources() {
  ContextSources sources;
  sources.app_config_json = embedded::app_config_json();
  sources.server_base_url = build::kServerBaseUrl;
  sources.permission_files = embedded::permission_files();
  sources.capability_files = embedded::capability_files();
  sources.page_scripts = {embedded::global_api_script(), embedded::url_launcher_script()};
  sources.local_pages = built_in_local_pages();
  return sources;
}

Result<Context> assemble_context(const ContextSources& sources) {
  Context context;
  if (auto read = read_app_config(sources.app_config_json, context); !read) {
    return std::unexpected(std::move(read.error()));
  }
  context.settings.server_base_url = std::string(sources.server_base_url);
  // The icon loader is optional; an empty function leaves default_window_icon unset.
  if (sources.load_window_icon) context.default_window_icon = sources.load_window_icon();
  if (auto built = build_tables(sources, context); !built) {
    return std::unexpected(std::move(built.error()));
  }
  context.local_pages = sources.local_pages;
  for (const auto script : sources.page_scripts) context.page_scripts.emplace_back(script);
  // The key is generated last, so a failure earlier in assembly never draws from the random
  // source.
  auto key = generate_invoke_key();
  if (!key) return std::unexpected(std::move(key.error()));
  context.invoke_key = std::move(*key);
  return context;
}

}  // namespace tamsel::config
