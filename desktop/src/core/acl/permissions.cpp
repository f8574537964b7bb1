/*
 * Reads permission files and capability files from JSON with simdjson's DOM parser.
 * load_permission_file adds each entry of the "groups" array to the caller's PermissionTable, with
 * read_group and read_permission filling in permissions, the default set and named sets;
 * load_capability_file reads one capability. String lists that are absent or null stay unset,
 * while one that is present but not an array of strings fails with a message saying where it sits.
 * The first error ends the load.
 */
#include "core/acl/permissions.hpp"
#include "core/text/concat.hpp"

#include <simdjson.h>

namespace tamsel::acl {
namespace {

namespace dom = simdjson::dom;

// The returned element views the parser's storage, so the caller keeps the parser alive while it
// reads from the root.
Result<dom::element> parse(dom::parser& parser, std::string_view json_text, std::string_view what) {
  dom::element root;
  if (const auto error = parser.parse(json_text.data(), json_text.size()).get(root)) {
    return fail(text::concat(what, " is not valid JSON: ", simdjson::error_message(error)));
  }
  return root;
}

// An empty array gives an empty list; a value that is not an array, or any item that is not a
// string, fails with a message naming what.
Result<std::vector<std::string>> string_list(dom::element element, std::string_view what) {
  dom::array array;
  if (element.get_array().get(array)) return fail(text::concat(what, " must be an array"));
  std::vector<std::string> out;
  for (const dom::element item : array) {
    std::string_view text;
    if (item.get_string().get(text)) return fail(text::concat(what, " must hold strings"));
    out.emplace_back(text);
  }
  return out;
}

// A member that may be absent or null.
Result<std::optional<std::vector<std::string>>> optional_string_list(dom::object object,
                                                                     std::string_view key,
                                                                     std::string_view what) {
  dom::element element;
  // A missing key makes at_key return an error, which is treated like null; a value of any other
  // type goes on to string_list and fails there.
  if (object.at_key(key).get(element) || element.is_null()) return std::nullopt;
  auto list = string_list(element, what);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::optional(std::move(*list));
}

Result<std::optional<std::vector<std::string>>> optional_value_list(dom::object object,
                                                                    std::string_view key,
                                                                    std::string_view what) {
  dom::element element;
  if (object.at_key(key).get(element) || element.is_null()) return std::nullopt;
  dom::array array;
  if (element.get_array().get(array)) return fail(text::concat(what, " must be an array"));
  std::vector<std::string> out;
  // Items of any JSON type are kept as compact JSON text, so an item written as { "path" : "x" }
  // is stored as {"path":"x"}.
  for (const dom::element item : array) out.push_back(simdjson::minify(item));
  return std::optional(std::move(out));
}

Result<Permission> read_permission(dom::element element, std::string_view group_key) {
  dom::object object;
  if (element.get_object().get(object)) {
    return fail(text::concat("a permission of ", group_key, " is not an object"));
  }
  Permission permission;
  std::string_view identifier;
  // The identifier must be a non-empty string; it keys the permission within its group and appears
  // in error messages.
  if (object["identifier"].get_string().get(identifier) || identifier.empty()) {
    return fail(text::concat("a permission of ", group_key, " has no identifier"));
  }
  permission.identifier = identifier;
  const auto what = text::concat("permission ", group_key, ":", identifier);
  for (auto [key, target] : {std::pair{"allow", &permission.allowed_commands},
                             std::pair{"deny", &permission.denied_commands}}) {
    auto list = optional_string_list(object, key, what);
    if (!list) return std::unexpected(std::move(list.error()));
    // A missing or null list leaves the command vector empty, the same as an empty array.
    if (*list) *target = std::move(**list);
  }
  dom::object scope_object;
  // The scope is read only when the member is an object; if it is missing or of any other type,
  // the permission has no scope. A bad allow or deny list inside the object still fails.
  if (!object["scope"].get_object().get(scope_object)) {
    Scope scope;
    auto allow = optional_value_list(scope_object, "allow", what);
    if (!allow) return std::unexpected(std::move(allow.error()));
    auto deny = optional_value_list(scope_object, "deny", what);
    if (!deny) return std::unexpected(std::move(deny.error()));
    scope.allow = std::move(*allow);
    scope.deny = std::move(*deny);
    permission.scope = std::move(scope);
  }
  auto platforms = optional_string_list(object, "platforms", what);
  if (!platforms) return std::unexpected(std::move(platforms.error()));
  permission.platforms = std::move(*platforms);
  return permission;
}

Result<PermissionGroup> read_group(dom::element element) {
  dom::object object;
  if (element.get_object().get(object)) return fail("a permission group is not an object");
  PermissionGroup group;
  std::string_view key;
  // The key is how the table, capabilities and set members refer to the group.
  if (object["key"].get_string().get(key) || key.empty()) {
    return fail("a permission group has no key");
  }
  group.key = key;
  auto default_set = optional_string_list(object, "default", text::concat(key, " default set"));
  if (!default_set) return std::unexpected(std::move(default_set.error()));
  // The default set is kept apart from the named sets, so a set called "default" under "sets" is
  // never reached by a "default" reference.
  if (*default_set) group.default_set = PermissionSet{"default", std::move(**default_set)};

  dom::array permissions;
  // A "permissions" member that is missing or not an array leaves the group with no permissions.
  if (!object["permissions"].get_array().get(permissions)) {
    for (const dom::element item : permissions) {
      auto permission = read_permission(item, key);
      if (!permission) return std::unexpected(std::move(permission.error()));
      const auto identifier = permission->identifier;
      // A repeated identifier fails instead of replacing the first.
      if (!group.permissions.emplace(identifier, std::move(*permission)).second) {
        return fail(text::concat("permission ", key, ":", identifier, " is defined twice"));
      }
    }
  }
  dom::object sets;
  if (!object["sets"].get_object().get(sets)) {
    for (const auto field : sets) {
      auto members = string_list(field.value, text::concat("set ", key, ":", field.key));
      if (!members) return std::unexpected(std::move(members.error()));
      // emplace keeps the first set when a key repeats within the object; a "sets" member that is
      // not an object is skipped entirely.
      group.sets.emplace(std::string(field.key),
                         PermissionSet{std::string(field.key), std::move(*members)});
    }
  }
  return group;
}

}  // namespace

Result<void> load_permission_file(std::string_view json_text, PermissionTable& table) {
  // The parser lives for the whole function, because every element read below views its storage.
  dom::parser parser;
  auto root = parse(parser, json_text, "a permission file");
  if (!root) return std::unexpected(std::move(root.error()));
  dom::array groups;
  // The file fails when the root is not an object or has no "groups" array.
  if (root->at_key("groups").get_array().get(groups)) {
    return fail("a permission file has no \"groups\" array");
  }
  for (const dom::element element : groups) {
    auto group = read_group(element);
    if (!group) return std::unexpected(std::move(group.error()));
    const auto key = group->key;
    // Group keys must be unique across every file loaded into the same table; on a failure, groups
    // added before it stay in the table.
    if (!table.emplace(key, std::move(*group)).second) {
      return fail(text::concat("permission group ", key, " is defined twice"));
    }
  }
  return {};
}

Result<Capability> load_capability_file(std::string_view json_text) {
  dom::parser parser;
  auto root = parse(parser, json_text, "a capability file");
  if (!root) return std::unexpected(std::move(root.error()));
  dom::object object;
  if (root->get_object().get(object)) return fail("a capability is not an object");
  Capability capability;
  std::string_view identifier;
  if (object["identifier"].get_string().get(identifier) || identifier.empty()) {
    return fail("a capability has no identifier");
  }
  capability.identifier = identifier;
  const auto what = text::concat("capability ", identifier);
  bool local = false;
  // local keeps the Capability default unless a boolean is given; a value of another type is
  // ignored.
  if (!object["local"].get_bool().get(local)) capability.local = local;

  const auto take = [&](dom::object from, std::string_view key,
                        std::vector<std::string>& into) -> Result<void> {
    auto list = optional_string_list(from, key, text::concat(what, " ", key));
    if (!list) return std::unexpected(std::move(list.error()));
    // A missing or null list leaves the target as it was.
    if (*list) into = std::move(**list);
    return {};
  };
  dom::object remote;
  // Remote URL patterns come from the "urls" list inside a "remote" object; a "remote" member of
  // another type is ignored.
  if (!object["remote"].get_object().get(remote)) {
    if (auto taken = take(remote, "urls", capability.remote_patterns); !taken)
      return std::unexpected(taken.error());
  }
  for (auto [key, target] :
       {std::pair{"windows", &capability.windows}, std::pair{"webviews", &capability.webviews},
        std::pair{"permissions", &capability.permissions}}) {
    if (auto taken = take(object, key, *target); !taken) return std::unexpected(taken.error());
  }
  auto platforms = optional_string_list(object, "platforms", text::concat(what, " platforms"));
  if (!platforms) return std::unexpected(std::move(platforms.error()));
  capability.platforms = std::move(*platforms);
  return capability;
}

}  // namespace tamsel::acl
