#include "platform/linux/desktop_application.hpp"

#include <algorithm>
#include <string>

#include "tamsel/build_config.hpp"

namespace tamsel::linux_shell {

namespace {

constexpr const char* kRenderingVariables[] = {"GSK_RENDERER", "GDK_DEBUG",
                                               "WEBKIT_DISABLE_COMPOSITING_MODE"};

InheritedEnvironment read_rendering_variables() {
  InheritedEnvironment inherited;
  for (const char* name : kRenderingVariables) {
    const char* value = g_getenv(name);
    inherited.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  return inherited;
}

// The window holds one web view that composites in software, so GTK's GL renderer would only
// add start-up time and about a hundred megabytes of driver code. Set before GTK starts; a
// renderer the user chose explicitly is kept. For the same reason GTK is told not to set up GL
// while it opens the display (about 50 ms and 7 MB); pages keep WebGL, which the web process
// draws on its own.
GtkApplication* new_application() {
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  const char* debug = g_getenv("GDK_DEBUG");
  g_setenv("GDK_DEBUG", with_debug_flag(debug ? debug : "", "gl-disable").c_str(), TRUE);
  // Without GL in GTK, WebKit's probe for accelerated compositing could only fail, with a
  // warning on every start; the web view composites in software anyway (its hardware
  // acceleration policy is "never"), so the probe is skipped.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // A later start forwards its command line (arguments, working directory, activation token)
  // to the running copy over the session bus instead of starting its own.
  return gtk_application_new(std::string(build::kIdentifier).c_str(),
                             G_APPLICATION_HANDLES_COMMAND_LINE);
}

}  // namespace

std::string with_debug_flag(std::string_view flags, std::string_view flag) {
  constexpr std::string_view kSeparators = ",:; \t";
  for (std::size_t at = 0; at < flags.size();) {
    const std::size_t end = std::min(flags.find_first_of(kSeparators, at), flags.size());
    if (flags.substr(at, end - at) == flag) return std::string(flags);
    at = end + 1;
  }
  if (flags.find_first_not_of(kSeparators) == std::string_view::npos) return std::string(flag);
  return std::string(flags) + "," + std::string(flag);
}

DesktopApplication::DesktopApplication()
    : inherited_(read_rendering_variables()), application_(new_application()) {}

DesktopApplication::~DesktopApplication() { g_object_unref(application_); }

}  // namespace tamsel::linux_shell
