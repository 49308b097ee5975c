// Test helper: sends WM_DELETE_WINDOW to the top-level window with the
// given title, as a window manager does when the user clicks the close
// button. Xvfb runs without a window manager, so the desktop smoke test
// needs this to deliver a real close request.
//
//   vellora-xclose TITLE     exits 0 when a window got the request
//   vellora-xclose --dialog  the same for the first shown dialog window
//                            (file dialogs carry no title of their own)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool has_title(Display* d, Window w, const char* title) {
  char* name = nullptr;
  bool match = XFetchName(d, w, &name) && name && std::strcmp(name, title) == 0;
  if (name) XFree(name);
  return match;
}

bool is_shown_dialog(Display* d, Window w) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return false;
  Atom type_atom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool match = false;
  if (XGetWindowProperty(d, w, type_atom, 0, 16, False, XA_ATOM, &actual, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) match = match || atoms[i] == dialog;
  }
  if (data) XFree(data);
  return match;
}

// A null title looks for a shown dialog instead.
Window find(Display* d, Window w, const char* title) {
  if (title ? has_title(d, w, title) : is_shown_dialog(d, w)) return w;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vellora-xclose TITLE | --dialog\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "vellora-xclose: no display\n");
    return 1;
  }
  const char* title = std::strcmp(argv[1], "--dialog") == 0 ? nullptr : argv[1];
  Window w = find(d, DefaultRootWindow(d), title);
  if (!w) {
    std::fprintf(stderr, "vellora-xclose: no window titled %s\n", argv[1]);
    XCloseDisplay(d);
    return 1;
  }
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
