/*
 * Windows side of the log folder: open() creates the folder if it is missing and refuses it when
 * it is a reparse point. It then holds an exclusive lock on the first byte of "<log name>.lock" in
 * that folder until the Handles are destroyed. While a LockedLogFolder is held, size_of, append,
 * rename and remove work on names joined to the folder path; size_of and append refuse a reparse
 * point. A missing file counts as size 0, as a rename that answers false, or as a removal already
 * done.
 */
#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <utility>

#include <system_error>

#include "core/log/log_folder.hpp"
#include "core/log/support_log.hpp"
#include "core/text/concat.hpp"

namespace tamsel::log {
namespace {

// Win32 error codes are read through the system category, which gives the system's own message
// text.
std::string reason(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

std::string link_refused() { return "it is a link, which the log does not follow"; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// The folder's path, refused when it is a reparse point (a link or a junction), and the lock:
// a byte of "<log name>.lock" beside the log, which is never renamed.
struct LockedLogFolder::Handles {
  std::filesystem::path folder;
  HANDLE lock = INVALID_HANDLE_VALUE;
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  Handles(Handles&&) = delete;
  Handles& operator=(Handles&&) = delete;
  // The lock is valid here only after LockFileEx succeeded, because open() sets it back to invalid
  // when locking fails, so the unlock never runs on a byte that was never locked.
  ~Handles() {
    if (lock == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    UnlockFileEx(lock, 0, 1, 0, &whole);
    CloseHandle(lock);
  }
  // The name's bytes are read as UTF-8 through u8string, not through the active code page, before
  // they are joined to the folder.
  std::wstring path_of(const std::string& name) const {
    return (folder / std::filesystem::path(std::u8string(name.begin(), name.end()))).wstring();
  }
};

LockedLogFolder::LockedLogFolder(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
LockedLogFolder::LockedLogFolder(LockedLogFolder&&) noexcept = default;
LockedLogFolder& LockedLogFolder::operator=(LockedLogFolder&&) noexcept = default;
LockedLogFolder::~LockedLogFolder() = default;

Result<LockedLogFolder> LockedLogFolder::open(const std::filesystem::path& folder,
                                              std::string_view log_name) {
  auto handles = std::make_unique<Handles>();
  handles->folder = folder;
  DWORD attributes = GetFileAttributesW(folder.c_str());
  // Only a missing folder or parent is created. Any other error, or a failed creation, is reported
  // by the check that follows.
  if (attributes == INVALID_FILE_ATTRIBUTES && is_missing(GetLastError())) {
    std::error_code ignored;  // a failure shows below
    std::filesystem::create_directories(folder, ignored);
    attributes = GetFileAttributesW(folder.c_str());
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(reason(GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail(link_refused());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(reason(ERROR_DIRECTORY));
  // OPEN_ALWAYS creates the lock file the first time it is used. kShareAll lets other processes
  // open it too, so exclusion comes only from LockFileEx. FILE_FLAG_OPEN_REPARSE_POINT opens a
  // link itself, not its target.
  handles->lock = CreateFileW(handles->path_of(std::string(log_name) + ".lock").c_str(),
                              GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handles->lock == INVALID_HANDLE_VALUE) return fail(reason(GetLastError()));
  OVERLAPPED whole{};
  // Without LOCKFILE_FAIL_IMMEDIATELY this waits until another holder lets go. The zeroed
  // OVERLAPPED puts the locked byte at offset 0.
  if (!LockFileEx(handles->lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(std::exchange(handles->lock, INVALID_HANDLE_VALUE));
    return fail(reason(error));
  }
  return LockedLogFolder(std::move(handles));
}

Result<std::uintmax_t> LockedLogFolder::size_of(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(handles_->path_of(name).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return 0;
    return fail(reason(error));
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail(link_refused());
  // The two halves join into one 64-bit size. For example, a high part of 1 and a low part of 5
  // give 4294967301.
  return (std::uintmax_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

Result<void> LockedLogFolder::append(const std::string& name, std::string_view bytes) {
  // Opened as itself should it be a link, so that the check below sees the link.
  HANDLE file =
      CreateFileW(handles_->path_of(name).c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(reason(GetLastError()));
  BY_HANDLE_FILE_INFORMATION information{};
  Result<void> outcome;
  if (!GetFileInformationByHandle(file, &information)) {
    outcome = fail(reason(GetLastError()));
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    outcome = fail(link_refused());
  } else {
    // Each WriteFile is given at most 1 MiB, so the count fits in a DWORD. A 2.5 MiB append goes
    // out as 1, 1 and 0.5 MiB. A failure ends the loop with the error kept in outcome.
    while (outcome && !bytes.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20));
      // A success that wrote nothing is counted as a failure; otherwise the loop would never move
      // forward.
      if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
        outcome = fail(reason(GetLastError()));
      }
      bytes.remove_prefix(written);
    }
  }
  CloseHandle(file);
  return outcome;
}

Result<bool> LockedLogFolder::rename(const std::string& from, const std::string& to) {
  if (MoveFileExW(handles_->path_of(from).c_str(), handles_->path_of(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  const DWORD error = GetLastError();
  // A missing source answers false, not a failure. MOVEFILE_REPLACE_EXISTING lets the rename
  // overwrite an existing target.
  if (is_missing(error)) return false;
  return fail(reason(error));
}

Result<void> LockedLogFolder::remove(const std::string& name) {
  if (!DeleteFileW(handles_->path_of(name).c_str()) && !is_missing(GetLastError())) {
    return fail(reason(GetLastError()));
  }
  return {};
}

std::optional<std::filesystem::path> default_log_file(std::string_view identifier) {
  PWSTR folder = nullptr;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> file;
  if (SUCCEEDED(found) && folder != nullptr) {
    // The identifier is ASCII.
    file = std::filesystem::path(folder) / std::string(identifier) / "logs" / "tamsel.log";
  }
  // This runs on failure too, where folder may still be null.
  CoTaskMemFree(folder);
  return file;
}

std::string system_description() {
  // GetVersionEx answers what the manifest declares; the kernel's own record does not.
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  // RtlGetVersion is looked up at run time. A result of 0 means success; if it is missing or
  // fails, the text is only "Windows".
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
