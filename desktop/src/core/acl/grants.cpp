/*
 * Turns loaded permission groups and capabilities into a GrantTable and answers each call's check
 * against it. build_grant_table resolves every capability's permission references with resolve,
 * following sets recursively, and drops those meant for other platforms. It files each
 * permission's scope either under its group or under a fresh id, then expands each allowed or
 * denied command into one GrantEntry per origin, with freshly compiled label and URL patterns.
 * GrantTable::check looks up the command key and refuses when any denied entry matches the window,
 * web view and page; otherwise it returns the matching allowed entries.
 */
#include "core/acl/grants.hpp"
#include "core/text/concat.hpp"

#include <algorithm>

#include "core/url/url.hpp"

namespace tamsel::acl {
namespace {

// No platform list means the item applies everywhere; otherwise the name must appear exactly, so
// "macOS" and "macos" differ.
bool applies_to(const std::optional<std::vector<std::string>>& platforms,
                std::string_view platform) {
  return !platforms || std::ranges::find(*platforms, platform) != platforms->end();
}

// The key a command of a group is called by: the program's own by bare name, a plug-in's as
// "plugin:<name>|<command>" ("core:window" -> "plugin:window|...").
std::string command_key(std::string_view group_key, std::string_view command) {
  if (group_key == kAppGroupKey) return std::string(command);
  std::string_view plugin = group_key;
  // Only a "core:" prefix is stripped; any other group key stays whole, so "extra:fs" with "read"
  // gives "plugin:extra:fs|read".
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return text::concat("plugin:", plugin, "|", command);
}

// Points into the PermissionTable given to resolve, so it is valid only while that table is alive
// and unchanged.
struct ResolvedPermission {
  const PermissionGroup* group;
  const Permission* permission;
};

// Resolves "allow-x" (the program's group), "group:name", a group's "default" set or a named
// set, recursively, into permissions.
Result<void> resolve(const PermissionTable& table, std::string_view reference,
                     std::string_view context_group, int depth,
                     std::vector<ResolvedPermission>& out) {
  // A capability's own references are depth 0, so anything reached through more than eight nested
  // sets fails. This also stops a set that names itself, directly or through others, from
  // recursing forever.
  if (depth > 8) return fail(text::concat("permission sets nest too deep at ", reference));
  std::string_view group_key = context_group;
  std::string_view name = reference;
  // Splits at the last colon: "core:window:allow-close" gives group "core:window" and name
  // "allow-close". Without a colon the context group is used: the program's group at the top, the
  // enclosing set's group for a set's members.
  if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    group_key = reference.substr(0, colon);
    name = reference.substr(colon + 1);
  }
  const auto group = table.find(std::string(group_key));
  if (group == table.end()) return fail(text::concat("unknown permission ", reference));

  const PermissionSet* set = nullptr;
  // Sets are looked up before single permissions, so a set and a permission with the same name
  // resolve to the set.
  if (name == "default") {
    if (!group->second.default_set) {
      return fail(text::concat("permission group ", group_key, " has no default set"));
    }
    set = &*group->second.default_set;
  } else if (const auto named = group->second.sets.find(std::string(name));
             named != group->second.sets.end()) {
    set = &named->second;
  }
  // Members append to out in order, and repeats are kept, so a permission reached twice resolves
  // twice; a failing member leaves earlier appends in out.
  if (set != nullptr) {
    for (const auto& member : set->permissions) {
      if (auto resolved = resolve(table, member, group_key, depth + 1, out); !resolved) {
        return resolved;
      }
    }
    return {};
  }
  const auto permission = group->second.permissions.find(std::string(name));
  if (permission == group->second.permissions.end()) {
    return fail(text::concat("unknown permission ", reference));
  }
  out.push_back({&group->second, &permission->second});
  return {};
}

Result<std::vector<LabelPattern>> compile_labels(const std::vector<std::string>& texts) {
  std::vector<LabelPattern> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    auto pattern = LabelPattern::compile(text);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    out.push_back(std::move(*pattern));
  }
  return out;
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [label](const auto& p) { return p.matches(label); });
}

bool entry_matches(const GrantEntry& entry, std::string_view window_label,
                   std::string_view webview_label, const CallingPage& page,
                   const std::optional<url::Url>& page_url) {
  if (entry.remote) {
    // A remote entry needs a remote page whose address parsed and fits the pattern; a local entry
    // matches only local pages.
    if (page.local || !page_url || !entry.remote->pattern.test(*page_url)) return false;
  } else if (!page.local) {
    return false;
  }
  // Either label list can grant the call; an entry whose two lists are both empty never matches.
  return any_matches(entry.windows, window_label) || any_matches(entry.webviews, webview_label);
}

}  // namespace

std::string_view target_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macOS";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

Result<GrantTable> build_grant_table(const PermissionTable& permissions,
                                     std::span<const Capability> capabilities,
                                     std::string_view platform) {
  GrantTable table;
  // Ids start at 1 and are handed out per resolved permission, so one scoped permission reached
  // from two capabilities gets two ids holding equal copies.
  std::size_t next_scope_id = 1;
  for (const auto& capability : capabilities) {
    if (!applies_to(capability.platforms, platform)) continue;
    std::vector<ResolvedPermission> resolved;
    for (const auto& reference : capability.permissions) {
      // Every reference starts in the program's group; the first one that fails to resolve fails
      // the whole table.
      if (auto ok = resolve(permissions, reference, kAppGroupKey, 0, resolved); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    for (const auto& [group, permission] : resolved) {
      if (!applies_to(permission->platforms, platform)) continue;
      std::optional<std::size_t> scope_id;
      if (permission->scope) {
        if (permission->allowed_commands.empty() && permission->denied_commands.empty()) {
          // A scope without commands applies to every command of its group.
          auto& scope = table.scopes_by_group[group->key];
          for (auto [from, into] : {std::pair{&permission->scope->allow, &scope.allow},
                                    std::pair{&permission->scope->deny, &scope.deny}}) {
            if (!*from) continue;
            // An unset side becomes an empty list before appending, so a side of the group scope
            // stays unset only while no permission supplies it.
            if (!*into) *into = std::vector<std::string>{};
            (*into)->insert((*into)->end(), (*from)->begin(), (*from)->end());
          }
        } else {
          scope_id = next_scope_id++;
          table.scopes_by_id.emplace(*scope_id, *permission->scope);
        }
      }
      for (auto [commands, list] : {std::pair{&permission->allowed_commands, &table.allowed},
                                    std::pair{&permission->denied_commands, &table.denied}}) {
        for (const auto& command : *commands) {
          // operator[] creates the key even when the capability has no origin, leaving an empty
          // list that check finds but never matches.
          auto& entries = (*list)[command_key(group->key, command)];
          // The local pages first, then each remote pattern in order; every entry compiles
          // its own patterns.
          const std::size_t origins =
              (capability.local ? 1 : 0) + capability.remote_patterns.size();
          // With local set and two remote patterns, origins is 3: index 0 is the local entry, and
          // indexes 1 and 2 take remote_patterns[0] and [1]. Without local, index i takes
          // remote_patterns[i].
          for (std::size_t index = 0; index < origins; ++index) {
            GrantEntry entry;
            const bool local_entry = capability.local && index == 0;
            if (!local_entry) {
              const auto& text = capability.remote_patterns[index - (capability.local ? 1 : 0)];
              auto pattern = url::parse_capability_pattern(text);
              if (!pattern) {
                return fail(text::concat("remote URL pattern \"", text, "\" of capability ",
                                         capability.identifier, ": ", pattern.error()));
              }
              entry.remote = RemoteOrigin{text, std::move(*pattern)};
            }
            auto windows = compile_labels(capability.windows);
            if (!windows) return std::unexpected(std::move(windows.error()));
            auto webviews = compile_labels(capability.webviews);
            if (!webviews) return std::unexpected(std::move(webviews.error()));
            entry.windows = std::move(*windows);
            entry.webviews = std::move(*webviews);
            entry.scope_id = scope_id;
            entries.push_back(std::move(entry));
          }
        }
      }
    }
  }
  return table;
}

std::vector<const GrantEntry*> GrantTable::check(std::string_view command,
                                                 std::string_view window_label,
                                                 std::string_view webview_label,
                                                 const CallingPage& page) const {
  std::vector<const GrantEntry*> matches;
  const auto allowed_entries = allowed.find(std::string(command));
  // A command with no allowed entry is refused without looking at denials.
  if (allowed_entries == allowed.end()) return matches;

  // Parsed once per call; a page address that does not parse matches no remote entry.
  std::optional<url::Url> page_url;
  if (!page.local) page_url = url::Url::parse(page.page_url);

  // Denials are checked first, and any match refuses the call, whatever allowed entries would also
  // match.
  if (const auto denied_entries = denied.find(std::string(command));
      denied_entries != denied.end()) {
    for (const auto& entry : denied_entries->second) {
      if (entry_matches(entry, window_label, webview_label, page, page_url)) return matches;
    }
  }
  for (const auto& entry : allowed_entries->second) {
    if (entry_matches(entry, window_label, webview_label, page, page_url)) {
      // These pointers into allowed stay valid only while the table is unchanged.
      matches.push_back(&entry);
    }
  }
  return matches;
}

}  // namespace tamsel::acl
