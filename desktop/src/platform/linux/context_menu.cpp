/*
 * Rebuilds each page context menu from the engine's own items. On "context-menu" the handler
 * collects the offered stock actions and keeps a reference to each item. context_menu_groups then
 * picks and orders the entries, and the menu is emptied and refilled group by group with
 * separators. Print is the one entry the engine never offers; it comes from a GSimpleAction whose
 * "activate" calls the print callback. The object holds the web view and the action and connects
 * both signals with itself as data, so the destructor can disconnect exactly those handlers.
 */
#include "platform/linux/context_menu.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "tamsel/build_config.hpp"

namespace tamsel::linux_shell {

namespace {

// True when the engine's menu held an item with `action`; an action offered twice counts the same
// as once.
bool offers(std::span<const WebKitContextMenuAction> offered, WebKitContextMenuAction action) {
  return std::find(offered.begin(), offered.end(), action) != offered.end();
}

// The engine's item that stands for an entry.
constexpr WebKitContextMenuAction stock_action(MenuEntry entry) {
  // Print has no engine item and falls through to CUSTOM. That value is never looked up, because
  // print is added directly and is never passed to add_offered.
  switch (entry) {
    case MenuEntry::kBack:
      return WEBKIT_CONTEXT_MENU_ACTION_GO_BACK;
    case MenuEntry::kForward:
      return WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD;
    case MenuEntry::kReload:
      return WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
    case MenuEntry::kCut:
      return WEBKIT_CONTEXT_MENU_ACTION_CUT;
    case MenuEntry::kCopy:
      return WEBKIT_CONTEXT_MENU_ACTION_COPY;
    case MenuEntry::kPaste:
      return WEBKIT_CONTEXT_MENU_ACTION_PASTE;
    case MenuEntry::kSelectAll:
      return WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
    case MenuEntry::kInspect:
      return WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
    case MenuEntry::kPrint:
      break;
  }
  return WEBKIT_CONTEXT_MENU_ACTION_CUSTOM;
}

}  // namespace

std::vector<std::vector<MenuEntry>> context_menu_groups(
    std::span<const WebKitContextMenuAction> offered, bool developer_tools) {
  std::vector<std::vector<MenuEntry>> groups;
  // Keeps only offered entries, in the listed order, and drops a group left empty so that no two
  // separators meet. Example: offered {GO_BACK, STOP, COPY} gives {Back, Reload}, then {Copy},
  // then the fixed {Print}.
  const auto add_offered = [&](std::initializer_list<MenuEntry> entries) {
    std::vector<MenuEntry> group;
    for (const MenuEntry entry : entries) {
      const bool present =
          offers(offered, stock_action(entry)) ||
          // While a page loads the engine offers Stop where Reload stands.
          (entry == MenuEntry::kReload && offers(offered, WEBKIT_CONTEXT_MENU_ACTION_STOP));
      if (present) group.push_back(entry);
    }
    if (!group.empty()) groups.push_back(std::move(group));
  };
  add_offered({MenuEntry::kBack, MenuEntry::kForward, MenuEntry::kReload});
  add_offered({MenuEntry::kCut, MenuEntry::kCopy, MenuEntry::kPaste, MenuEntry::kSelectAll});
  groups.push_back({MenuEntry::kPrint});
  // Inspect needs both the flag and an offered INSPECT_ELEMENT item.
  if (developer_tools) add_offered({MenuEntry::kInspect});
  return groups;
}

ContextMenu::ContextMenu(WebKitWebView* web_view, std::function<void()> print)
    : web_view_(retain(web_view)),
      print_action_(adopt(g_simple_action_new("tamsel-print-page", nullptr))),
      print_(std::move(print)) {
  // The inspector is a developer's tool: it stays off in release builds.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_view),
                                              build::kDeveloperTools);
  g_signal_connect(print_action_.get(), "activate", G_CALLBACK(on_print), this);
  // `this` is the signal data, and the destructor disconnects by that pointer, so neither handler
  // runs on a destroyed object.
  g_signal_connect(web_view, "context-menu", G_CALLBACK(on_context_menu), this);
}

ContextMenu::~ContextMenu() {
  // web_view_ holds its own reference, so the view is still alive here to disconnect from.
  g_signal_handlers_disconnect_by_data(web_view_.get(), this);
  g_signal_handlers_disconnect_by_data(print_action_.get(), this);
}

gboolean ContextMenu::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                      gpointer self) {
  auto& context_menu = *static_cast<ContextMenu*>(self);
  // The engine's own items are kept (they know their state: can go back, has a selection).
  std::vector<WebKitContextMenuAction> offered;
  // The references taken here keep the items alive after remove_all empties the menu, so the same
  // items, with their state, can be appended again. For a repeated action only the first item is
  // kept.
  std::map<WebKitContextMenuAction, GObjectPtr<WebKitContextMenuItem>> items;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* menu_item = static_cast<WebKitContextMenuItem*>(item->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(menu_item);
    offered.push_back(action);
    items.emplace(action, retain(menu_item));
  }
  const auto groups = context_menu_groups(offered, build::kDeveloperTools);

  webkit_context_menu_remove_all(menu);
  bool first_group = true;
  for (const auto& group : groups) {
    // A separator goes before every group but the first.
    if (!first_group) webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    first_group = false;
    for (const MenuEntry entry : group) {
      if (entry == MenuEntry::kPrint) {
        webkit_context_menu_append(
            menu, webkit_context_menu_item_new_from_gaction(
                      G_ACTION(context_menu.print_action_.get()), "_Print…", nullptr));
        continue;
      }
      auto found = items.find(stock_action(entry));
      // While a page loads, the engine's Stop item takes Reload's place, matching the fallback in
      // context_menu_groups.
      if (found == items.end() && entry == MenuEntry::kReload) {
        found = items.find(WEBKIT_CONTEXT_MENU_ACTION_STOP);
      }
      if (found != items.end()) webkit_context_menu_append(menu, found->second.get());
    }
  }
  return FALSE;  // show it
}

void ContextMenu::on_print(GSimpleAction*, GVariant*, gpointer self) {
  static_cast<ContextMenu*>(self)->print_();
}

}  // namespace tamsel::linux_shell
