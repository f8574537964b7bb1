#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/log/log_folder.hpp"
#include "core/log/support_log.hpp"
#include "core/text/concat.hpp"

namespace tamsel::log {
namespace {

std::string reason(int error) {
  if (error == ELOOP) return "it is a symbolic link, which the log does not follow";
  return std::generic_category().message(error);
}

// openat(2) takes the new file's mode as a C variadic argument.
int open_at(int folder, const char* name, int flags) {
  return ::openat(folder, name, flags, 0666);  // NOLINT(cppcoreguidelines-pro-type-vararg)
}

}  // namespace

// The folder, opened without following a link; every name below is taken relative to it, so a
// link put in place of the folder later is not followed either. The lock is the folder's own.
struct LockedLogFolder::Handles {
  int folder = -1;
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  Handles(Handles&&) = delete;
  Handles& operator=(Handles&&) = delete;
  ~Handles() {
    if (folder >= 0) ::close(folder);  // releases the lock
  }
};

LockedLogFolder::LockedLogFolder(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
LockedLogFolder::LockedLogFolder(LockedLogFolder&&) noexcept = default;
LockedLogFolder& LockedLogFolder::operator=(LockedLogFolder&&) noexcept = default;
LockedLogFolder::~LockedLogFolder() = default;

Result<LockedLogFolder> LockedLogFolder::open(const std::filesystem::path& folder,
                                              std::string_view /*log_name*/) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  auto handles = std::make_unique<Handles>();
  handles->folder = open_at(AT_FDCWD, folder.c_str(), kFlags);
  if (handles->folder < 0 && errno == ENOENT) {
    std::error_code ignored;  // a failure shows in the second open
    std::filesystem::create_directories(folder, ignored);
    handles->folder = open_at(AT_FDCWD, folder.c_str(), kFlags);
  }
  if (handles->folder < 0) {
    const int error = errno;
    // O_DIRECTORY may answer first for a link: it is no folder to this open.
    struct stat status {};
    if (error == ENOTDIR && ::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      return fail(reason(ELOOP));
    }
    return fail(reason(error));
  }
  while (::flock(handles->folder, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(reason(errno));
  }
  return LockedLogFolder(std::move(handles));
}

Result<std::uintmax_t> LockedLogFolder::size_of(const std::string& name) {
  struct stat status {};
  if (::fstatat(handles_->folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    return fail(reason(errno));
  }
  if (S_ISLNK(status.st_mode)) return fail(reason(ELOOP));
  return static_cast<std::uintmax_t>(status.st_size);
}

Result<void> LockedLogFolder::append(const std::string& name, std::string_view bytes) {
  const int file = open_at(handles_->folder, name.c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return fail(reason(errno));
  while (!bytes.empty()) {
    const ssize_t written = ::write(file, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      ::close(file);
      return fail(reason(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(file) != 0) return fail(reason(errno));
  return {};
}

Result<bool> LockedLogFolder::rename(const std::string& from, const std::string& to) {
  if (::renameat(handles_->folder, from.c_str(), handles_->folder, to.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(reason(errno));
}

Result<void> LockedLogFolder::remove(const std::string& name) {
  if (::unlinkat(handles_->folder, name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(reason(errno));
  }
  return {};
}

std::optional<std::filesystem::path> default_log_file(std::string_view identifier) {
  // The XDG base directory rules: a relative value is ignored.
  std::filesystem::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    state = std::filesystem::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return state / std::string(identifier) / "tamsel.log";
}

std::string system_description() {
  utsname name{};
  if (uname(&name) != 0) return "Linux";
  return text::concat(name.sysname, " ", name.release, " ", name.machine);
}

}  // namespace tamsel::log
