/*
 * Loads WebView2Loader.dll by full path from the executable's folder on first use and keeps it
 * until the WebView2Runtime is destroyed. Each create_environment call then looks up the loader's
 * creation export and starts it with the given user-data folder. It waits up to answer_bound_ for
 * the completion handler. Each failure becomes a Result error, worded through the start-failure
 * table or carrying the Windows error code. profile_folder and runtime_version are independent
 * helpers for the profile path and the log.
 */
#include "platform/windows/webview2_runtime.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

#include "platform/windows/webview2_start_failures.hpp"

namespace tamsel::windows {

namespace {

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string windows_error(DWORD error) { return "(Windows error " + std::to_string(error) + ")"; }

// The folder of this executable, with its trailing backslash.
std::optional<std::wstring> program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the buffer size when the path was cut off, so only a length below
  // the size means the whole path fit. A 300-character path in a 260-character buffer returns 260,
  // and the buffer grows to 520 before the next try.
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps the separator and drops the file name, so "C:\App\app.exe" becomes "C:\App\".
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  path.resize(slash + 1);
  return path;
}

}  // namespace

Result<std::wstring> profile_folder(std::string_view identifier) {
  PWSTR base = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
  if (FAILED(found) || base == nullptr) {
    // The buffer is the caller's to free whatever the call returned.
    CoTaskMemFree(base);
    return fail("the local application-data folder is unknown (HRESULT " + hresult_text(found) +
                ")");
  }
  std::wstring folder(base);
  CoTaskMemFree(base);
  // An identifier "x" gives "<local application data>\x".
  folder += L'\\';
  folder += to_wide(identifier);
  return folder;
}

WebView2Runtime::~WebView2Runtime() {
  if (loader_ != nullptr) FreeLibrary(loader_);
}

Result<ComRef<ICoreWebView2Environment>> WebView2Runtime::create_environment(
    const std::wstring& user_data_folder) {
  // The loader is loaded only on the first call; later calls reuse the handle.
  if (loader_ == nullptr) {
    const auto folder = program_folder();
    if (!folder) return fail("the program's folder is unknown " + windows_error(GetLastError()));
    // By its full path, and its own dependencies from the system folder only.
    loader_ = LoadLibraryExW((*folder + kLoaderName).c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loader_ == nullptr) {
      return fail("WebView2Loader.dll could not be loaded from the program's folder " +
                  windows_error(GetLastError()));
    }
  }
  // Converted through void* because GetProcAddress returns a generic function pointer.
  const auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions " +
                windows_error(GetLastError()));
  }

  Creation<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>
      created(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
  // No runtime folder of the program's own and no options: the installed runtime, as it is.
  const HRESULT started = create(nullptr, user_data_folder.c_str(), nullptr, created.handler());
  if (FAILED(started)) return start_failed(StartStep::kRuntime, started);
  // Any wait result other than kAnswered means the bound passed or the program was asked to end,
  // and the step's text says which.
  if (const Waited waited = created.wait(answer_bound_); waited != Waited::kAnswered) {
    return start_failed(StartStep::kEnvironment, waited, answer_bound_);
  }
  // The runtime answered, but with a failure.
  if (FAILED(created.outcome())) return start_failed(StartStep::kEnvironment, created.outcome());
  return created.take();
}

std::string runtime_version(ICoreWebView2Environment* environment) {
  CoTaskText version;
  // A null environment or an unreadable version gives the placeholder text rather than an empty
  // string.
  if (environment == nullptr || FAILED(environment->get_BrowserVersionString(version.put()))) {
    return "(version unknown)";
  }
  return version.utf8();
}

}  // namespace tamsel::windows
