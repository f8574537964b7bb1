/*
 * Moves the page zoom through fixed steps and keeps the chosen level in a key file. A tolerance
 * lets a level read back as text still land on its step, and read_zoom refuses levels outside the
 * steps' range.
 */
#include "platform/linux/zoom_level.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tamsel::linux_shell {

namespace {

// Must stay ascending, because zoom_in takes the first step above and zoom_out the last step below
// by scanning in order.
constexpr std::array<double, 17> kZoomSteps{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                            1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
// Levels closer than this are the same step (they come back from a file as text).
constexpr double kSameLevel = 0.001;
constexpr const char* kGroup = "main";
constexpr const char* kKey = "zoom-level";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

}  // namespace

double zoom_in(double current) {
  // For 1.0 the first step above 1.001 is 1.1; for 5.0 nothing lies above, so the top step 5.0
  // comes back.
  const auto* next = std::find_if(kZoomSteps.begin(), kZoomSteps.end(),
                                  [current](double step) { return step > current + kSameLevel; });
  return next == kZoomSteps.end() ? kZoomSteps.back() : *next;
}

double zoom_out(double current) {
  // For 1.0 the last step below 0.999 is 0.9; for 0.25 nothing lies below, so 0.25 stays.
  const auto next = std::find_if(kZoomSteps.rbegin(), kZoomSteps.rend(),
                                 [current](double step) { return step < current - kSameLevel; });
  return next == kZoomSteps.rend() ? kZoomSteps.front() : *next;
}

std::optional<double> read_zoom(const std::string& state_file) {
  KeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), state_file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  GError* error = nullptr;
  const double level = g_key_file_get_double(file.get(), kGroup, kKey, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  // Written as a negation so that a NaN, which fails both comparisons, is refused too.
  if (!(level >= kZoomSteps.front() - kSameLevel && level <= kZoomSteps.back() + kSameLevel)) {
    return std::nullopt;
  }
  return level;
}

void write_zoom(const std::string& state_file, double level) {
  KeyFilePtr file(g_key_file_new());
  // Keep whatever else the file holds.
  g_key_file_load_from_file(file.get(), state_file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_key_file_set_double(file.get(), kGroup, kKey, level);
  gchar* folder = g_path_get_dirname(state_file.c_str());
  // A created folder is open to its owner only; the save goes ahead whatever this returns.
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  g_key_file_save_to_file(file.get(), state_file.c_str(), nullptr);
}

}  // namespace tamsel::linux_shell
