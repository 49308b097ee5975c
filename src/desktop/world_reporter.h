// A page script that reports to the window from a script world of its own,
// through one message handler registered in that world only: neither the
// app's scripts nor an embedded frame can reach the handler.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vellora::gtk {

// Adds `source`, run at each document's start in `frames` (those whose
// address `allow_list` matches, or all when it is null), and connects
// `on_message` with `self` to the messages it posts to `handler`.
void add_world_reporter(WebKitUserContentManager* content, const char* source, WebKitUserContentInjectedFrames frames,
                        const char* const* allow_list, const char* world, const char* handler, GCallback on_message,
                        gpointer self);

}  // namespace vellora::gtk
