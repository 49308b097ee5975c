/*
 * Decodes the built-in PNG images in memory and gives GTK those that could be read as the default
 * window icon.
 */
#include "desktop/app_icon.h"

#include <gtk/gtk.h>

#include "desktop/gobject_ptr.h"

namespace vellora::gtk {

bool set_default_window_icon() {
  GList* list = nullptr;
  for (const auto& image : app_icon_images()) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    bool read = gdk_pixbuf_loader_write(loader.get(), image.png, image.size, nullptr) &&
                gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    // The loader owns the pixbuf and ends with this pass, so the list needs its own reference.
    if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
  }
  if (!list) return false;
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
  return true;
}

}  // namespace vellora::gtk
