// Whether the program is closing: set once, when its last window has gone,
// and never cleared. Outside work that can run for minutes (child
// processes, HTTP transfers) looks at it where it looks at its own cancel
// flag, so it ends within one poll instead of holding the exit back.
#pragma once

namespace vellora {

void mark_process_closing();
bool process_closing();

}  // namespace vellora
