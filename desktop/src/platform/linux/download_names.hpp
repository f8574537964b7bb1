// File names for downloads: the server's suggested name made safe to create in the Downloads
// folder, and the numbered names taken when it is taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::linux_shell {

// A plain file name from the server's suggestion: only the part after the last "/" or "\", no
// control or invisible formatting characters (no right-to-left override hiding the real
// extension), no leading dots or spaces (no hidden files, no "." or ".."), no trailing dots or
// spaces, valid UTF-8, at most 255 bytes with the extension kept; "download" when nothing is
// left. A name whose extension runs as a program when opened (app::runs_when_opened) gets
// app::kHarmlessSuffix (core/main/runnable_names.hpp).
std::string download_file_name(std::string_view suggested);

// `name` for n = 0, else "stem (n).ext": "report.csv" -> "report (2).csv".
std::string numbered_file_name(std::string_view name, int n);

// n when `entry` is numbered_file_name(name, n) for some n >= 1, else nothing.
std::optional<int> file_name_number(std::string_view name, std::string_view entry);

}  // namespace tamsel::linux_shell
