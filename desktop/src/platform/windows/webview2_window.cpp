#include "platform/windows/webview2_window.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/windows/webview2_origin.hpp"

namespace tamsel::windows {

// The outer size of a window whose client area is `width` x `height` logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), kLogicalDpi),
            MulDiv(height, static_cast<int>(dpi), kLogicalDpi)};
  AdjustWindowRectExForDpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The context's window icon (RGBA, rows top to bottom) as an icon of the system.
HICON icon_from_rgba(const config::WindowIcon& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) {
    if (colour != nullptr) DeleteObject(colour);
    return nullptr;
  }
  auto* pixels = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    pixels[i + 0] = image.rgba[i + 2];
    pixels[i + 1] = image.rgba[i + 1];
    pixels[i + 2] = image.rgba[i + 0];
    pixels[i + 3] = image.rgba[i + 3];
  }
  // The colour's alpha draws the icon; the mask is all zeros, its rows padded to whole words.
  const std::vector<std::uint8_t> zeros(std::size_t{(image.width + 15) / 16 * 2} * image.height);
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                              zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

Result<void> WebView2Host::create_window(const shell::WindowSettings& settings) {
  if (!mailbox_) return fail("the shell is not running");
  if (windows_.contains(settings.label)) {
    return fail("a window labelled '" + settings.label + "' exists already");
  }
  // Before any window exists: without a runtime nothing is shown.
  if (auto ready = ensure_environment(); !ready) return ready;

  auto record = std::make_unique<Window>(*this, settings.label);
  record->inner_width = settings.inner_width;
  record->inner_height = settings.inner_height;
  record->min_inner_width = settings.min_inner_width;
  record->min_inner_height = settings.min_inner_height;
  record->first_address = local_page_url(settings.first_page);
  const std::wstring title = to_wide(settings.title);
  // Hidden until its web view exists; the title is set once and never follows the page.
  const SIZE initial = outer_size(settings.inner_width, settings.inner_height, GetDpiForSystem());
  HWND hwnd = CreateWindowExW(kWindowExStyle, kWindowClassName, title.c_str(), kWindowStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, initial.cx, initial.cy, nullptr,
                              nullptr, GetModuleHandleW(nullptr), record.get());
  if (hwnd == nullptr) {
    return fail("the window could not be created (Windows error " + std::to_string(GetLastError()) +
                ")");
  }
  record->hwnd = hwnd;
  // The restored size at the monitor the system placed the window on.
  const SIZE restored =
      outer_size(settings.inner_width, settings.inner_height, GetDpiForWindow(hwnd));
  SetWindowPos(hwnd, nullptr, 0, 0, restored.cx, restored.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (icon_ != nullptr) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }

  Window& window = *record;
  windows_.emplace(settings.label, std::move(record));
  window.making_web_view = true;
  auto attached = attach_web_view(window, window.first_address);
  window.making_web_view = false;
  if (!attached) {
    window.release();
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
    windows_.erase(settings.label);
    return attached;
  }
  // Closed while it started: it goes without ever being shown.
  if (window.close_asked) {
    DestroyWindow(hwnd);  // `window` is gone from here on
    return {};
  }
  ShowWindow(hwnd, settings.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  window.shown = true;
  window.fit_web_view();
  return {};
}

void WebView2Host::bring_back(std::string_view label) {
  const auto found = windows_.find(label);
  // No window yet, or one still waiting for its web view: nothing to bring back.
  if (found == windows_.end() || !found->second->shown) return;
  HWND hwnd = found->second->hwnd;
  // Restore, show, focus; each may fail, and the next is asked all the same.
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
}

void WebView2Host::window_destroyed(Window& window) {
  window.release();
  SetWindowLongPtrW(window.hwnd, GWLP_USERDATA, 0);
  windows_.erase(window.label);  // `window` is gone from here on
  if (windows_.empty()) PostQuitMessage(0);
}

LRESULT CALLBACK WebView2Host::window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);

  switch (message) {
    case WM_GETMINMAXINFO: {
      // The smallest client area, in logical pixels at the window's monitor. There is no
      // largest: the restored size holds even where it exceeds the screen the system sized the
      // default limit by.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = GetDpiForWindow(hwnd);
      const SIZE smallest = outer_size(window->min_inner_width, window->min_inner_height, dpi);
      const SIZE restored = outer_size(window->inner_width, window->inner_height, dpi);
      limits->ptMinTrackSize = POINT{smallest.cx, smallest.cy};
      limits->ptMaxTrackSize.x = std::max(limits->ptMaxTrackSize.x, restored.cx);
      limits->ptMaxTrackSize.y = std::max(limits->ptMaxTrackSize.y, restored.cy);
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      window->fit_web_view();
      break;
    case WM_MOVE:
      if (window->controller) window->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (window->controller) {
        window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      break;
    case WM_TIMER:
      if (!window->navigation) break;
      if (wparam == PageRecovery::kCertificateTimerId) {
        window->navigation->recovery().on_certificate_timer();
        return 0;
      }
      if (wparam == PageRecovery::kDownloadTimerId) {
        window->navigation->recovery().on_download_timer();
        return 0;
      }
      if (wparam == PageRecovery::kTimerId) {
        if (auto remake = window->navigation->recovery().on_timer()) {
          window->host.remake_web_view(*window, remake->address, remake->browser_gone);
        }
        return 0;
      }
      break;
    case WM_CLOSE:
      if (window->making_web_view) {
        window->close_asked = true;
        return 0;
      }
      break;
    case WM_DESTROY:
      window->host.window_destroyed(*window);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace tamsel::windows
