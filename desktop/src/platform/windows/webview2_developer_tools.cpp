/*
 * Turns the web view's developer tools on or off; when off, it also strips the inspect entry from
 * every context menu through a ContextMenuRequested subscription, which the returned object keeps
 * alive.
 */
#include "platform/windows/webview2_developer_tools.hpp"

#include <cwchar>

#include "platform/windows/webview2_start_failures.hpp"

namespace tamsel::windows {

namespace {

// The runtime's name for the entry that opens the developer tools.
constexpr wchar_t kInspectEntry[] = L"inspectElement";

void remove_inspect_entry(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComRef<ICoreWebView2ContextMenuItemCollection> items;
  UINT32 count = 0;
  if (FAILED(args->get_MenuItems(items.put())) || !items || FAILED(items->get_Count(&count))) {
    return;
  }
  // Walks from the end, so a removal never shifts an index still to visit; a count of 0 runs no
  // pass and never wraps.
  for (UINT32 index = count; index-- > 0;) {
    ComRef<ICoreWebView2ContextMenuItem> item;
    CoTaskText name;
    if (SUCCEEDED(items->GetValueAtIndex(index, item.put())) && item &&
        SUCCEEDED(item->get_Name(name.put())) && name.get() != nullptr &&
        std::wcscmp(name.get(), kInspectEntry) == 0) {
      items->RemoveValueAtIndex(index);
    }
  }
}

}  // namespace

Result<std::unique_ptr<DeveloperTools>> DeveloperTools::attach(ComRef<ICoreWebView2> web_view,
                                                               bool enabled) {
  ComRef<ICoreWebView2Settings> settings;
  HRESULT set = web_view->get_Settings(settings.put());
  // A success that gives no settings counts as a failure.
  if (SUCCEEDED(set) && !settings) set = E_POINTER;
  if (SUCCEEDED(set)) set = settings->put_AreDevToolsEnabled(enabled ? TRUE : FALSE);
  // The runtime's default is on: a build without the tools does not start with them.
  if (FAILED(set) && !enabled) {
    return start_failed(StartStep::kDeveloperTools, set);
  }
  std::unique_ptr<DeveloperTools> tools(new DeveloperTools());
  // When the tools are on, a failed setting is ignored, since on is the runtime's default; no menu
  // subscription is made.
  if (enabled) return tools;
  tools->menus_ = web_view.query<ICoreWebView2_11>(IID_ICoreWebView2_11);
  // A runtime without ICoreWebView2_11 still has the tools off, with its menu left untouched.
  if (!tools->menus_) return tools;
  tools->events_.add(tools->menus_, &ICoreWebView2_11::add_ContextMenuRequested,
                     &ICoreWebView2_11::remove_ContextMenuRequested, "ContextMenuRequested",
                     [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                       remove_inspect_entry(args);
                       return S_OK;
                     });
  if (!tools->events_.result().ok()) return start_failed(tools->events_.result());
  return tools;
}

}  // namespace tamsel::windows
