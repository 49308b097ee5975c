/*
 * Builds a centred column of a spinner and two labels once, then changes only the labels' text as
 * start-up notices come in.
 */
#include "desktop/startup_panel.h"

namespace vellora::gtk {

namespace {

GtkWidget* wrapped_label(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Wrapping alone leaves the natural width that of the unbroken text; the cap makes a long notice
  // break at about 60 characters.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  return label;
}

}  // namespace

StartupPanel::StartupPanel() {
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_start(GTK_BOX(box_), spinner, FALSE, FALSE, 0);
  reason_ = wrapped_label("Đang mở Vellora…");
  remedy_ = wrapped_label("");
  gtk_box_pack_start(GTK_BOX(box_), reason_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), remedy_, FALSE, FALSE, 0);
}

void StartupPanel::say(const StartupNotice& notice) {
  // GTK copies both strings, so the notice need not outlive the call; an empty one clears its
  // label.
  gtk_label_set_text(GTK_LABEL(reason_), notice.reason.c_str());
  gtk_label_set_text(GTK_LABEL(remedy_), notice.remedy.c_str());
}

}  // namespace vellora::gtk
