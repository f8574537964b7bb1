// The compiled permission table and grant table, and who may call what.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/config/context.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::acl {
namespace {

// One assembled context is shared by every test in the suite. It is built once in SetUpTestSuite,
// freed in TearDownTestSuite, and the tests only read it.
class GrantsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    context_ = new config::Context(config::assemble_context().value());
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static const GrantTable& grants() { return context_->grants; }
  static const PermissionTable& permissions() { return context_->permissions; }

  static bool allowed(std::string_view command, std::string_view window, const CallingPage& page) {
    // The same label is passed as both window and webview. A call is allowed when check returns at
    // least one matching entry.
    return !grants().check(command, window, window, page).empty();
  }

  static config::Context* context_;
};
config::Context* GrantsTest::context_ = nullptr;

const std::string kServer(build::kServerBaseUrl);  // "https://host[:port]/"

// The server root with an explicit port, used to show that another port is refused.
std::string with_port(std::string_view port) {
  return "https://" + std::string(build::kServerHost) + ":" + std::string(port) + "/";
}

TEST_F(GrantsTest, PermissionTableHoldsTwelveGroupsInKeyOrder) {
  std::vector<std::string> keys;
  // The table iterates in key order, so the expected list is sorted. __app-acl__ comes first
  // because '_' sorts before lowercase letters.
  for (const auto& [key, group] : permissions()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                      "core:menu", "core:path", "core:resources", "core:tray",
                                      "core:webview", "core:window", "opener"}));

  const auto& app = permissions().at("__app-acl__");
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.sets.empty());
  ASSERT_EQ(app.permissions.size(), 14U);  // allow and deny for each of seven commands
  for (const auto& [identifier, permission] : app.permissions) {
    const bool allow = identifier.starts_with("allow-");
    const auto& commands = allow ? permission.allowed_commands : permission.denied_commands;
    ASSERT_EQ(commands.size(), 1U) << identifier;
    // The identifier must be its prefix plus the one command with underscores turned into hyphens.
    // For example, allow plus print_raw gives allow-print-raw.
    std::string expected_identifier = (allow ? "allow-" : "deny-") + commands.front();
    std::ranges::replace(expected_identifier, '_', '-');
    EXPECT_EQ(identifier, expected_identifier);
    // The opposite command list stays empty, and no app permission has a scope or a platform
    // limit.
    EXPECT_TRUE((allow ? permission.denied_commands : permission.allowed_commands).empty());
    EXPECT_FALSE(permission.scope.has_value());
    EXPECT_FALSE(permission.platforms.has_value());
  }

  // core's default set names the default of each core group, in exactly this order.
  EXPECT_EQ(permissions().at("core").default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));

  const auto& opener = permissions().at("opener");
  EXPECT_EQ(opener.default_set->permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  EXPECT_EQ(opener.permissions.size(), 7U);
  // allow-default-urls grants no command of its own. It only carries a scope whose allow entries
  // are JSON texts, one per URL pattern.
  const auto& default_urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(default_urls.allowed_commands.empty());
  EXPECT_EQ(default_urls.scope->allow,
            (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})",
                                      R"({"url":"http://*"})", R"({"url":"https://*"})"}));
}

TEST_F(GrantsTest, GrantTableHoldsALocalAndARemoteEntryPerCommand) {
  // Only the app's seven commands are granted. Nothing is denied and no scopes are kept.
  EXPECT_TRUE(grants().denied.empty());
  EXPECT_TRUE(grants().scopes_by_id.empty());
  EXPECT_TRUE(grants().scopes_by_group.empty());
  ASSERT_EQ(grants().allowed.size(), 7U);
  for (const auto* command : {"list_printers", "print_page", "print_raw", "printer_status",
                              "clear_print_jobs", "print_document", "printer_events"}) {
    const auto& entries = grants().allowed.at(command);
    ASSERT_EQ(entries.size(), 2U) << command;
    // Entry 0 is the local one, with no remote pattern. Entry 1 is limited to the compiled server
    // pattern.
    EXPECT_FALSE(entries[0].remote.has_value());
    ASSERT_TRUE(entries[1].remote.has_value());
    EXPECT_EQ(entries[1].remote->pattern_text, build::kServerPattern);
    for (const auto& entry : entries) {
      ASSERT_EQ(entry.windows.size(), 1U);
      // Both entries name only the window main and no webview pattern.
      EXPECT_EQ(entry.windows.front().text(), "main");
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_FALSE(entry.scope_id.has_value());
    }
  }
}

TEST_F(GrantsTest, OriginDecidesForTheMainWindow) {
  struct Case {
    bool local;
    std::string page_url;  // owned: CallingPage only views it
    bool allowed;
  };
  const std::string host(build::kServerHost);
  // A remote call passes only from the server's https origin with its own port; the path, query
  // and fragment don't matter. The same empty URL is allowed for a local call and refused for a
  // remote one.
  const std::vector<Case> cases = {
      {true, "", true},
      {false, kServer, true},
      {false, kServer + "login", true},
      {false, kServer + "billing/new?counter=2&x=%20#items", true},
      {false, kServer + "a/b/c/", true},
      {false, "http" + kServer.substr(5), false},    // plain http
      {false, with_port("9"), false},                // another port
      {false, "https://shop." + host + "/", false},  // a subdomain
      {false, "https://" + host + ".evil.test/", false},
      {false, "https://example.org/", false},
      {false, "", false},
      {false, "not a url", false},
      {false, "null", false},
  };
  for (const auto& c : cases) {
    for (const auto* command : {"list_printers", "print_page", "print_raw", "print_document"}) {
      EXPECT_EQ(allowed(command, "main", {c.local, c.page_url}), c.allowed)
          << command << " from " << (c.local ? "local" : c.page_url);
    }
  }
  // The local entry answers local calls only, the remote entry remote calls only.
  EXPECT_EQ(grants().check("print_raw", "main", "main", {true, ""}).size(), 1U);
  EXPECT_FALSE(grants().check("print_raw", "main", "main", {true, ""}).front()->remote);
  EXPECT_TRUE(grants().check("print_raw", "main", "main", {false, kServer}).front()->remote);
}

TEST_F(GrantsTest, OnlyTheWindowLabelledMain) {
  // Label matching is exact, so a different case, a prefix, an extension or a leading space each
  // fail.
  for (const auto* window : {"main2", "Main", "other", "", " main", "mai"}) {
    EXPECT_FALSE(allowed("print_raw", window, {true, ""})) << window;
    EXPECT_FALSE(allowed("print_raw", window, {false, kServer})) << window;
  }
}

TEST_F(GrantsTest, PlatformAndLauncherCommandsAreRefusedEverywhere) {
  // Platform, plugin and launcher commands have no grant at all. Command names are case sensitive,
  // so Print_raw is not print_raw.
  for (const auto* command :
       {"plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
        "plugin:window|set_title", "plugin:event|listen", "plugin:webview|print",
        "plugin:app|version", "open_url", "print", "Print_raw"}) {
    EXPECT_FALSE(allowed(command, "main", {true, ""})) << command;
    EXPECT_FALSE(allowed(command, "main", {false, kServer})) << command;
  }
}

// A permission file built by hand. Its app group covers allow, deny, scoped and platform-limited
// forms, and its tool group has a default set and a scope-only permission.
TEST(GrantTableBuild, FollowsSetsScopesDeniesAndPlatforms) {
  PermissionTable table;
  ASSERT_TRUE(load_permission_file(R"({"groups":[
    {"key":"__app-acl__","permissions":[
      {"identifier":"allow-a","allow":["a"]},
      {"identifier":"deny-a","deny":["a"]},
      {"identifier":"allow-b","allow":["b"],"scope":{"allow":[{"path":"/x"}]}},
      {"identifier":"allow-c","allow":["c"],"platforms":["nowhere"]}]},
    {"key":"tool","default":["allow-run"],"permissions":[
      {"identifier":"allow-run","allow":["run"]},
      {"identifier":"everywhere","scope":{"allow":[1]}}]}]})",
                                   table));
  // The capability is local with two remote URLs, so each command it grants gets three entries:
  // one local, then one per URL in the order listed.
  const Capability both{
      "both",      true, {"https://a.test/*", "https://b.test/*"},
      {"w*"},      {},   {"allow-a", "allow-b", "allow-c", "tool:default", "tool:everywhere"},
      std::nullopt};
  const auto grants = build_grant_table(table, {&both, 1}, "linux").value();
  EXPECT_EQ(grants.allowed.at("a").size(), 3U);
  EXPECT_FALSE(grants.allowed.at("a")[0].remote.has_value());
  EXPECT_EQ(grants.allowed.at("a")[2].remote->pattern_text, "https://b.test/*");
  // The scoped permission's scope gets id 1 and is stored once under that id.
  EXPECT_EQ(grants.allowed.at("b")[0].scope_id, 1U);
  EXPECT_EQ(grants.scopes_by_id.at(1).allow->front(), R"({"path":"/x"})");
  // A permission with a scope but no commands adds its scope to its group instead. The scope value
  // 1 is kept as its JSON text.
  EXPECT_EQ(grants.scopes_by_group.at("tool").allow->front(), "1");
  // allow-c is limited to the platform nowhere, so on linux it grants nothing.
  EXPECT_EQ(grants.allowed.count("c"), 0U);
  // Commands from a group other than the app's are keyed as plugin:group|command.
  EXPECT_EQ(grants.allowed.at("plugin:tool|run").size(), 3U);
  EXPECT_FALSE(grants.check("a", "window", "x", {false, "https://b.test/q"}).empty());

  // A denial wins over a grant.
  const Capability deny{"deny", true, {}, {"*"}, {}, {"deny-a"}, std::nullopt};
  // deny applies to every window. With deny-a present, a is refused while the unrelated tool
  // command stays allowed.
  const Capability pair[] = {both, deny};
  const auto denied = build_grant_table(table, pair, "linux").value();
  EXPECT_TRUE(denied.check("a", "window", "x", {true, ""}).empty());
  EXPECT_FALSE(denied.check("plugin:tool|run", "window", "x", {true, ""}).empty());

  // A capability for another platform grants nothing here.
  const Capability elsewhere{
      "elsewhere", true, {}, {"*"}, {}, {"allow-a"}, std::vector<std::string>{"windows"}};
  // elsewhere is limited to windows, so it adds nothing on linux but grants a on windows.
  EXPECT_TRUE(build_grant_table(table, {&elsewhere, 1}, "linux").value().allowed.empty());
  EXPECT_EQ(build_grant_table(table, {&elsewhere, 1}, "windows").value().allowed.size(), 1U);

  const Capability unknown{"unknown", true, {}, {"*"}, {}, {"allow-z"}, std::nullopt};
  // A capability that names a permission no file defines makes the build fail.
  EXPECT_FALSE(build_grant_table(table, {&unknown, 1}, "linux").has_value());
}

}  // namespace
}  // namespace tamsel::acl
