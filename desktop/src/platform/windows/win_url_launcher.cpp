#include "platform/windows/win_url_launcher.hpp"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <string>

#include "platform/windows/wide_text.hpp"

namespace tamsel::windows {
namespace {

// The record layout the shell expects from a 64-bit caller.
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);

bool is_existing_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void shell_execute(const wchar_t* verb, const std::wstring& file) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&info);  // a handler that is missing or fails is not reported
}

bool show_in_explorer(const std::wstring& directory) {
  const HRESULT com = CoInitialize(nullptr);
  bool shown = false;
  if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(directory.c_str())) {
    shown = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
    ILFree(item);
  }
  // S_FALSE (already initialised on this thread) must be balanced as well.
  if (SUCCEEDED(com)) CoUninitialize();
  return shown;
}

}  // namespace

void WinUrlLauncher::open(std::string_view address) {
  const std::wstring wide = to_wide(address);
  if (is_existing_directory(wide)) {
    if (!show_in_explorer(wide)) shell_execute(L"explore", wide);
    return;
  }
  shell_execute(nullptr, wide);
}

}  // namespace tamsel::windows
