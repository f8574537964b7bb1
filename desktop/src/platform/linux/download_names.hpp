// File names for downloads: the server's suggested name made safe to create in the Downloads
// folder, and the numbered names tried when it is taken.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::linux_shell {

// A plain file name from the server's suggestion: only the part after the last "/" or "\", no
// control characters, no leading dots or spaces (no hidden files, no "." or ".."), valid UTF-8,
// at most 255 bytes with the extension kept; "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// `name` for n = 0, else "stem (n).ext": "report.csv" -> "report (2).csv".
std::string numbered_file_name(std::string_view name, int n);

}  // namespace tamsel::linux_shell
