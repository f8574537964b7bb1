/*
 * Checks that assemble_context builds the compiled identity, package and settings, two page
 * scripts and two local pages from the built-in sources, and that each call draws a new invoke
 * key. One test swaps the icon loader in a copy of built_in_sources to fill the default window
 * icon. Another changes single values in copies of the sources and expects assembly to return an
 * error that names the bad text. The bridge test fills the first page script once for each host
 * endpoint through fill_bridge_script.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/config/bridge_script.hpp"
#include "core/config/context.hpp"
#include "core/config/embedded.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::config {
namespace {

// Only the first occurrence of from is swapped. If from is missing, the test records a failure and
// returns the text unchanged, so a fixture that no longer matches is reported instead of quietly
// testing the good sources.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

TEST(Context, HoldsTheCompiledSettings) {
  const Context context = assemble_context().value();
  EXPECT_EQ(context.identity.product_name, "Tamsel");
  EXPECT_EQ(context.identity.binary_name, "tamsel");
  EXPECT_EQ(context.identity.version, "0.1.2");
  EXPECT_EQ(context.identity.identifier, "com.fennowick.tamsel");
  EXPECT_EQ(context.package.name, "Tamsel");
  // "0.1.2" parses to major 0, minor 1 and patch 2, with both trailing parts empty.
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 2, {}, {}}));
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "Tamsel: billing and stock for pharmacies");
  EXPECT_EQ(context.package.package_name, "tamsel");

  const Settings& settings = context.settings;
  EXPECT_EQ(settings.frontend_dist, "../offline");
  EXPECT_FALSE(settings.dev_url.has_value());
  // The server address is compared with the build configuration rather than a literal, so this
  // check holds for any configured server.
  EXPECT_EQ(settings.server_base_url, build::kServerBaseUrl);
  EXPECT_TRUE(settings.windows.empty());
  EXPECT_TRUE(settings.global_page_api);
  EXPECT_FALSE(settings.tray_icon);
  EXPECT_FALSE(settings.security.content_security_policy.has_value());
  EXPECT_FALSE(settings.security.dev_content_security_policy.has_value());
  EXPECT_FALSE(settings.security.freeze_prototype);
  EXPECT_FALSE(settings.security.asset_protocol);
  EXPECT_FALSE(settings.security.isolation);
  EXPECT_TRUE(settings.security.capabilities.empty());
  EXPECT_TRUE(settings.security.headers.empty());
  EXPECT_EQ(settings.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(settings.webview_runtime, "installed");

  // The global API script comes first and the URL launcher script second. The bridge test below
  // relies on front() being the bridge script.
  ASSERT_EQ(context.page_scripts.size(), 2U);
  EXPECT_EQ(context.page_scripts[0], embedded::global_api_script());
  EXPECT_EQ(context.page_scripts[1], embedded::url_launcher_script());
  EXPECT_EQ(context.local_pages.entries.size(), 2U);  // connecting and recovery pages
  EXPECT_FALSE(context.default_window_icon.has_value());
}

TEST(Context, InvokeKeyIsFreshRandomHex) {
  // Two separate assemblies each draw their own key, so the keys are compared across calls.
  const auto first = assemble_context().value().invoke_key;
  const auto second = assemble_context().value().invoke_key;
  // The key has 32 characters, each 0-9 or a-f, so an upper-case hex digit would fail the check
  // below.
  EXPECT_EQ(first.size(), 32U);
  EXPECT_TRUE(std::ranges::all_of(
      first, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  // Equal keys from two assemblies would mean the key is not drawn fresh. With 32 hex digits, a
  // chance match is negligible.
  EXPECT_NE(first, second);
}

// Each host installs the one bridge script with its own call address and this run's key.
TEST(Context, TheBridgeScriptTakesEachHostsEndpointAndTheRunsKey) {
  const auto context = assemble_context().value();
  const std::string& bridge = context.page_scripts.front();
  // The unfilled script must carry both placeholders, or fill_bridge_script would have nothing to
  // replace and the checks below would test the wrong thing.
  ASSERT_NE(bridge.find(kInvokeKeyPlaceholder), std::string::npos);
  ASSERT_NE(bridge.find(kIpcEndpointPlaceholder), std::string::npos);
  for (const std::string_view endpoint :
       {"tamsel-ipc://localhost/", "http://tamsel.localhost/ipc/"}) {
    const std::string filled = fill_bridge_script(bridge, endpoint, context.invoke_key);
    // No "__TAMSEL_" text may remain, so every placeholder must be filled, not just the two
    // checked by name.
    EXPECT_EQ(filled.find("__TAMSEL_"), std::string::npos);
    EXPECT_NE(filled.find("const endpoint = '" + std::string(endpoint) + "';"), std::string::npos);
    EXPECT_NE(filled.find("const invokeKey = '" + context.invoke_key + "';"), std::string::npos);
  }
}

TEST(Context, TheIconLoaderFillsTheDefaultIcon) {
  ContextSources sources = built_in_sources();
  // 16 bytes for a 2 x 2 icon, which is 4 bytes per pixel, all set to 0xff.
  sources.load_window_icon = [] { return WindowIcon{std::vector<std::uint8_t>(16, 0xff), 2, 2}; };
  const auto context = assemble_context(sources).value();
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 2U);
}

TEST(Context, AssemblyFailsOnValuesThatDoNotHold) {
  const ContextSources good = built_in_sources();
  // The first capability file is copied so the window case and the remote case can each edit their
  // own string.
  const std::string capability(good.capability_files.front());

  ContextSources bad_version = good;
  // A two-part version is not a full semantic version, so assembly must refuse it and name "0.1"
  // in the error.
  const std::string version_config = replaced(good.app_config_json, "\"0.1.2\"", "\"0.1\"");
  bad_version.app_config_json = version_config;

  ContextSources bad_window = good;
  // Turns the window label into "[main", an unclosed bracket set that label patterns refuse to
  // compile.
  const std::string window_capability = replaced(capability, "[\"main\"]", "[\"[main\"]");
  bad_window.capability_files = {window_capability};

  ContextSources bad_remote = good;
  // The server pattern is swapped for one with an unclosed bracket, so the remote address pattern
  // cannot compile.
  const std::string remote_capability =
      replaced(capability, build::kServerPattern, "https://[unclosed/*");
  bad_remote.capability_files = {remote_capability};

  ContextSources bad_json = good;
  // An extra permission file cut off after an opening bracket is not valid JSON.
  bad_json.permission_files.push_back("{\"groups\": [");

  for (const auto* sources : {&bad_version, &bad_window, &bad_remote, &bad_json}) {
    const auto context = assemble_context(*sources);
    ASSERT_FALSE(context.has_value());
    EXPECT_FALSE(context.error().empty());
  }
  // The error text must name the offending value: "0.1" for the version and "[main" for the
  // window.
  EXPECT_NE(assemble_context(bad_version).error().find("0.1"), std::string::npos);
  EXPECT_NE(assemble_context(bad_window).error().find("[main"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::config
