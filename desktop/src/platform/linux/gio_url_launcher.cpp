#include "platform/linux/gio_url_launcher.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/linux/gobject_ptr.hpp"

namespace tamsel::linux_shell {

namespace {

bool show_in_file_manager(const char* directory_uri) {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) return false;
  const gchar* uris[] = {directory_uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

void GioUrlLauncher::open(std::string_view address) {
  const std::string text(address);
  // A browser or mail program started from here must not inherit this window's rendering
  // choices (no GL in GTK, software compositing).
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  for (const auto& [name, value] : inherited_) {
    if (value) {
      g_app_launch_context_setenv(context.get(), name.c_str(), value->c_str());
    } else {
      g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
  }
  if (g_file_test(text.c_str(), G_FILE_TEST_IS_DIR)) {
    GObjectPtr<GFile> directory(g_file_new_for_path(text.c_str()));
    GCharPtr directory_uri(g_file_get_uri(directory.get()));
    if (show_in_file_manager(directory_uri.get())) return;
    g_app_info_launch_default_for_uri(directory_uri.get(), context.get(), nullptr);
    return;
  }
  // The handler is started, not waited for; its failure (no handler, a handler that does not
  // start) is dropped.
  g_app_info_launch_default_for_uri(text.c_str(), context.get(), nullptr);
}

}  // namespace tamsel::linux_shell
