// The support log's folder, held for one write. Every copy of the program that writes the same
// log takes the same lock here first, so a line is never split and a rotation never done twice.
// Links are not followed: a folder or file that is a symbolic link (a reparse point on Windows)
// is refused. One file per platform (log_file_*.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamsel::log {

class LockedLogFolder {
 public:
  // Makes `folder` when it is missing, then waits for the lock. `log_name` is the log file's
  // name, for a backend that locks a file beside it.
  static Result<LockedLogFolder> open(const std::filesystem::path& folder,
                                      std::string_view log_name);
  LockedLogFolder(LockedLogFolder&&) noexcept;
  LockedLogFolder& operator=(LockedLogFolder&&) noexcept;
  LockedLogFolder(const LockedLogFolder&) = delete;
  LockedLogFolder& operator=(const LockedLogFolder&) = delete;
  ~LockedLogFolder();  // releases the lock

  // The size of the file `name` in the folder; 0 when there is none.
  Result<std::uintmax_t> size_of(const std::string& name);
  // Appends `bytes` to `name` in one write, making the file when missing.
  Result<void> append(const std::string& name, std::string_view bytes);
  // Renames `from` to `to` within the folder, replacing `to`; false when there is no `from`.
  Result<bool> rename(const std::string& from, const std::string& to);
  Result<void> remove(const std::string& name);

 private:
  struct Handles;
  explicit LockedLogFolder(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace tamsel::log
