// The desktop program's start-up and event loop, with the hooks a test host
// adds to the window (the program's own entry, vellora::run, adds none).
#pragma once

#include "desktop/web_host.h"

namespace vellora::gtk {

int run_window(WebHostHooks hooks);

}  // namespace vellora::gtk
