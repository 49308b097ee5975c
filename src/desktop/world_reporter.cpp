/*
 * Injects a page script into a named script world and wires up the message handler through which
 * that script reports back to native code.
 */
#include "desktop/world_reporter.h"

#include <string>

namespace vellora::gtk {

void add_world_reporter(WebKitUserContentManager* content, const char* source, WebKitUserContentInjectedFrames frames,
                        const char* const* allow_list, const char* world, const char* handler, GCallback on_message,
                        gpointer self) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive while nobody listens; the
  // signal's detail keeps out messages for other handlers.
  g_signal_connect(content, ("script-message-received::" + std::string(handler)).c_str(), on_message, self);
  webkit_user_content_manager_register_script_message_handler_in_world(content, handler, world);
}

}  // namespace vellora::gtk
