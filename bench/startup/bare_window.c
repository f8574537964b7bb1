/* The floor of the start-up bench: a bare WebKitGTK 6.0 window that loads one page, with the
 * program's renderer choices (GTK's cairo renderer, web content composited without hardware
 * acceleration) and otherwise the engine's defaults.
 *   bench_bare_window URL CERT.pem    CERT is trusted for URL's host, as the program does. */
#include <webkit/webkit.h>

static void on_destroy(GtkWidget* window, gpointer loop) {
  (void)window;
  g_main_loop_quit(loop);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: %s URL CERT.pem\n", argv[0]);
    return 2;
  }
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  gtk_init();

  GError* error = NULL;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
  GUri* address = g_uri_parse(argv[1], G_URI_FLAGS_NONE, &error);
  if (!certificate || !address) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  webkit_network_session_allow_tls_certificate_for_host(webkit_network_session_get_default(),
                                                        certificate, g_uri_get_host(address));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* web_view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, NULL);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  gtk_window_set_child(GTK_WINDOW(window), web_view);
  gtk_window_maximize(GTK_WINDOW(window));

  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), loop);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  return 0;
}
