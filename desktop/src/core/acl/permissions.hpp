// The permission table: every permission that exists, in groups ordered by key, and the
// capabilities that grant some of them. Both are read from the JSON files compiled in from
// desktop/capabilities/.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamsel::acl {

// Allowed and denied JSON values of a permission's scope, each kept as compact JSON text.
struct Scope {
  std::optional<std::vector<std::string>> allow;
  std::optional<std::vector<std::string>> deny;
  friend bool operator==(const Scope&, const Scope&) = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<Scope> scope;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct PermissionGroup {
  std::string key;
  std::optional<PermissionSet> default_set;  // identifier "default"
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

// Ordered by key, byte for byte ("__app-acl__" before "core" before "opener").
using PermissionTable = std::map<std::string, PermissionGroup>;

// The group of the program's own commands.
inline constexpr std::string_view kAppGroupKey = "__app-acl__";

// Adds the groups of one permission file; a key given twice is an error.
Result<void> load_permission_file(std::string_view json_text, PermissionTable& table);

struct Capability {
  std::string identifier;
  bool local = false;                        // covers the local pages
  std::vector<std::string> remote_patterns;  // URL pattern texts
  std::vector<std::string> windows;          // label patterns
  std::vector<std::string> webviews;         // label patterns
  std::vector<std::string> permissions;      // "allow-print-raw", "opener:default", ...
  std::optional<std::vector<std::string>> platforms;
};

Result<Capability> load_capability_file(std::string_view json_text);

}  // namespace tamsel::acl
