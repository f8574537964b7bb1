// The page zoom: the steps Ctrl+plus and Ctrl+minus move through (those of the Chromium-based
// web view on Windows), and the small state file that keeps the level across runs.
#pragma once

#include <optional>
#include <string>

namespace tamsel::linux_shell {

inline constexpr double kDefaultZoom = 1.0;

// The next step above or below `current`, or the end step when there is none.
double zoom_in(double current);
double zoom_out(double current);

// The level kept in `state_file`; nothing when the file is missing, unreadable or holds a level
// outside the steps.
std::optional<double> read_zoom(const std::string& state_file);
// Replaces the file atomically; a failure is dropped (the level is only a convenience).
void write_zoom(const std::string& state_file, double level);

}  // namespace tamsel::linux_shell
