/*
 * Wraps the web view in an overlay whose bottom-centre card reports one download at a time. The
 * constructor builds the card hidden and installs its style on the web view's display; show()
 * fills in the message, keeps the folder for the "Open folder" button, shows that button only for
 * a saved file and starts or restarts a 20-second timer. The card hides on the close button, after
 * opening the folder, or when the timer fires. The destructor removes the timer and click handlers
 * before dropping the overlay and style.
 */
#include "platform/linux/download_notice.hpp"

#include <string>

#include "platform/linux/gobject_ptr.hpp"

namespace tamsel::linux_shell {

namespace {

// Long enough to read and act on, short enough not to hide the page's foot for good.
constexpr guint kShownForMs = 20000;

// The connecting page's colours: navy card, white text, amber button.
constexpr const char* kStyle = R"css(
.tamsel-download-notice {
  background: #1b2559; color: #ffffff; border-radius: 8px; padding: 10px 12px 10px 18px;
  box-shadow: 0 2px 10px rgba(0, 0, 0, 0.35);
}
.tamsel-download-notice label { color: #ffffff; }
.tamsel-download-notice button.open-folder {
  background: #d9952b; color: #1b2559; font-weight: 600; border: none; border-radius: 8px;
  padding: 6px 16px; box-shadow: none;
}
.tamsel-download-notice button.dismiss { color: #c9cee6; background: none; border: none;
  box-shadow: none; }
)css";

}  // namespace

// The overlay is ref-sunk so this object holds its own reference alongside the window's. The other
// widgets start floating and belong to their parent once appended.
DownloadNotice::DownloadNotice(WebKitWebView* web_view, shell::UrlLauncher& launcher)
    : launcher_(launcher),
      overlay_(GTK_WIDGET(g_object_ref_sink(gtk_overlay_new()))),
      card_(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12)),
      message_(gtk_label_new(nullptr)),
      open_folder_(gtk_button_new_with_label("Open folder")),
      dismiss_(gtk_button_new_from_icon_name("window-close-symbolic")),
      style_(gtk_css_provider_new()) {
  // The style names only this card's classes.
  gtk_css_provider_load_from_data(style_, kStyle, -1);
  // The provider is added for the whole display, so the destructor must remove it or the rules
  // would outlive the notice.
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(web_view)),
                                             GTK_STYLE_PROVIDER(style_),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The web view moves inside the overlay; from now on the window has to show widget(), not the
  // web view itself.
  gtk_overlay_set_child(GTK_OVERLAY(overlay_), GTK_WIDGET(web_view));

  gtk_widget_add_css_class(card_, "tamsel-download-notice");
  gtk_widget_set_halign(card_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(card_, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(card_, 24);
  gtk_label_set_wrap(GTK_LABEL(message_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message_), 70);
  // As wide as the text wants, up to that; wrapped only beyond it.
  gtk_label_set_natural_wrap_mode(GTK_LABEL(message_), GTK_NATURAL_WRAP_NONE);
  gtk_label_set_xalign(GTK_LABEL(message_), 0);
  gtk_label_set_selectable(GTK_LABEL(message_), FALSE);
  gtk_widget_set_valign(message_, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(open_folder_, "open-folder");
  gtk_widget_add_css_class(dismiss_, "dismiss");
  gtk_widget_set_tooltip_text(dismiss_, "Close");
  gtk_box_append(GTK_BOX(card_), message_);
  gtk_box_append(GTK_BOX(card_), open_folder_);
  gtk_box_append(GTK_BOX(card_), dismiss_);
  // Hidden until the first show(); the overlay keeps it laid out over the page.
  gtk_widget_set_visible(card_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), card_);

  // Both handlers get `this` as their data, which is what the destructor's disconnect-by-data
  // relies on.
  g_signal_connect(open_folder_, "clicked", G_CALLBACK(on_open_folder), this);
  g_signal_connect(dismiss_, "clicked", G_CALLBACK(on_close), this);
}

DownloadNotice::~DownloadNotice() {
  // A timer left pending would call on_hide_due on a freed notice.
  if (hide_source_ != 0) g_source_remove(hide_source_);
  g_signal_handlers_disconnect_by_data(open_folder_, this);
  g_signal_handlers_disconnect_by_data(dismiss_, this);
  gtk_style_context_remove_provider_for_display(gtk_widget_get_display(overlay_),
                                                GTK_STYLE_PROVIDER(style_));
  g_object_unref(style_);
  g_object_unref(overlay_);
}

void DownloadNotice::show(const DownloadOutcome& outcome) {
  GCharPtr folder_name(g_filename_display_name(outcome.folder.c_str()));
  const std::string text =
      outcome.saved ? "Saved “" + outcome.file_name + "” in " + folder_name.get() + "."
                    : "“" + outcome.file_name + "” could not be downloaded. Nothing was saved.";
  gtk_label_set_text(GTK_LABEL(message_), text.c_str());
  // Kept because the button reads it later. A failed outcome stores it too, but its button stays
  // hidden.
  folder_ = outcome.folder;
  gtk_widget_set_visible(open_folder_, outcome.saved);
  gtk_widget_set_visible(card_, TRUE);
  // Each show restarts the countdown: a second download 15 s after the first keeps the card up for
  // 20 s from the second.
  if (hide_source_ != 0) g_source_remove(hide_source_);
  hide_source_ = g_timeout_add(kShownForMs, on_hide_due, this);
}

void DownloadNotice::hide() {
  gtk_widget_set_visible(card_, FALSE);
  if (hide_source_ != 0) g_source_remove(hide_source_);
  hide_source_ = 0;
}

void DownloadNotice::on_open_folder(GtkButton*, gpointer self) {
  auto& notice = *static_cast<DownloadNotice*>(self);
  notice.launcher_.open(notice.folder_);
  notice.hide();
}

void DownloadNotice::on_close(GtkButton*, gpointer self) {
  static_cast<DownloadNotice*>(self)->hide();
}

// Returning G_SOURCE_REMOVE ends the source, so its id is only cleared here. A later hide() or
// show() then does not try to remove it again.
gboolean DownloadNotice::on_hide_due(gpointer self) {
  auto& notice = *static_cast<DownloadNotice*>(self);
  notice.hide_source_ = 0;
  gtk_widget_set_visible(notice.card_, FALSE);
  return G_SOURCE_REMOVE;
}

}  // namespace tamsel::linux_shell
