// The grant table: for each command that pages may call, from which windows and page origins.
// Built once from the permission table and the capabilities; asked at every call.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/acl/label_pattern.hpp"
#include "core/acl/permissions.hpp"
#include "core/result.hpp"
#include "core/urlpattern/url_pattern.hpp"

namespace tamsel::acl {

struct RemoteOrigin {
  std::string pattern_text;
  url::UrlPattern pattern;
};

struct GrantEntry {
  std::optional<RemoteOrigin> remote;  // none: the local pages
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::size_t> scope_id;
};

// The calling page: the local-asset origin, or a remote page with its full address.
struct CallingPage {
  bool local = false;
  std::string_view page_url;
};

struct GrantTable {
  std::map<std::string, std::vector<GrantEntry>> allowed;  // by command key
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<std::size_t, Scope> scopes_by_id;
  std::map<std::string, Scope> scopes_by_group;

  // The allowed entries that match; empty means the call is refused (also when a denied entry
  // matches). The command is compared exactly as sent.
  std::vector<const GrantEntry*> check(std::string_view command, std::string_view window_label,
                                       std::string_view webview_label,
                                       const CallingPage& page) const;
};

// The platform this build targets, as capabilities and permissions name it.
std::string_view target_platform();

// For every command a granted permission allows: one local entry when the capability covers
// local pages, then one entry per remote pattern, in order. Each entry compiles its own window
// and remote patterns. Capabilities for other platforms are skipped.
Result<GrantTable> build_grant_table(const PermissionTable& permissions,
                                     std::span<const Capability> capabilities,
                                     std::string_view platform = target_platform());

}  // namespace tamsel::acl
