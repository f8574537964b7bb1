// The page's context menu, cut down to what makes sense at the till: back, forward, reload,
// cut, copy, paste, select all and print. Developer builds add "Inspect Element" and turn the
// web inspector on; release builds have neither.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <span>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"

namespace tamsel::linux_shell {

enum class MenuEntry {
  kBack,
  kForward,
  kReload,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kPrint,
  kInspect
};

// The entries, in groups shown with separators between them, for a menu in which the engine
// offered `offered`. Navigation and editing entries appear only where the engine offered them
// (navigation on the page itself, editing where it applies), print always, and "Inspect
// Element" only with `developer_tools`.
std::vector<std::vector<MenuEntry>> context_menu_groups(
    std::span<const WebKitContextMenuAction> offered, bool developer_tools);

class ContextMenu {
 public:
  // `print` prints the page as the print command does.
  ContextMenu(WebKitWebView* web_view, std::function<void()> print);
  ContextMenu(const ContextMenu&) = delete;
  ContextMenu& operator=(const ContextMenu&) = delete;
  ~ContextMenu();

 private:
  static gboolean on_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_print(GSimpleAction* action, GVariant* parameter, gpointer self);

  GObjectPtr<WebKitWebView> web_view_;
  GObjectPtr<GSimpleAction> print_action_;
  std::function<void()> print_;
};

}  // namespace tamsel::linux_shell
