// A file manager's drag, for the drop test: a small window that, dragged
// from with the first button, offers the files named on its command line
// as a text/uri-list of file:// addresses, the way GTK file managers do.
// It says "ready" once shown and "sent N" each time a drop target asks for
// the list.
//
//   vellora-drag-source X Y FILE...
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<gchar*> uris;  // null-ended, as gtk_selection_data_set_uris takes them

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set_uris(data, uris.data());
  std::cout << "sent " << uris.size() - 1 << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::cerr << "usage: vellora-drag-source X Y FILE..." << std::endl;
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    gchar* absolute = g_canonicalize_filename(argv[i], nullptr);
    uris.push_back(g_filename_to_uri(absolute, nullptr, nullptr));
    g_free(absolute);
  }
  uris.push_back(nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 90);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::cout << "ready" << std::endl;
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
