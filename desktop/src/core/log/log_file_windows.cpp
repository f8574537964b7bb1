#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include "core/log/support_log.hpp"
#include "core/text/concat.hpp"

namespace tamsel::log {

std::optional<std::filesystem::path> default_log_file(std::string_view identifier) {
  PWSTR folder = nullptr;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> file;
  if (SUCCEEDED(found) && folder != nullptr) {
    // The identifier is ASCII.
    file = std::filesystem::path(folder) / std::string(identifier) / "logs" / "tamsel.log";
  }
  CoTaskMemFree(folder);
  return file;
}

std::string system_description() {
  // GetVersionEx answers what the manifest declares; the kernel's own record does not.
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get_version = ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                       GetProcAddress(ntdll, "RtlGetVersion")))
                                 : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version == nullptr || get_version(&info) != 0) return "Windows";
  return text::concat("Windows ", info.dwMajorVersion, ".", info.dwMinorVersion, ".",
                      info.dwBuildNumber);
}

}  // namespace tamsel::log
