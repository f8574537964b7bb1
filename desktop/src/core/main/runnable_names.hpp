// Downloaded files whose name would make the desktop run them when opened. Both hosts save such
// a file under its name with a harmless end added.
#pragma once

#include <string_view>

namespace tamsel::app {

// Added to a name that would run as a program when opened: "report.pdf.desktop" is saved as
// "report.pdf.desktop.download", which file managers, shells and Windows open as plain data.
inline constexpr std::string_view kHarmlessSuffix = ".download";

// True when the last extension of `name` (ASCII case ignored) is one that desktops or Windows
// run, or hand to an interpreter, when the file is opened: ".desktop", ".sh", ".exe", ".js", ...
// Trailing dots and spaces are the caller's to remove first (Windows ignores them).
bool runs_when_opened(std::string_view name);

}  // namespace tamsel::app
