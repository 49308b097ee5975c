/*
 * Runs one command body on a worker thread and turns its result, a refusal, a std::exception or a
 * failed thread start into a reply.
 */
#include "ipc/dispatcher.h"

#include <iostream>
#include <system_error>

#include "util/panic.h"

namespace vellora {

bool command_name_length_fits(std::string_view name) { return name.size() >= 6 && name.size() <= 22; }

void start_command(ThreadPool& workers, const std::string& name, std::function<IpcReply()> body, ReplyFn reply) {
  // Shared because the task is moved into submit, while the catch around submit still needs the
  // reply.
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  auto task = [&name, body = std::move(body), shared_reply] {
    IpcReply out;
    try {
      out = body();
    } catch (const ArgsRefused& refused) {
      // ArgsRefused derives from std::exception, so this handler must come first, or bad arguments
      // would be reported as a panic.
      out = IpcReply::refusal(refused.what());
    } catch (const std::exception& e) {
      // The crash summary keeps the panic's own text; which command it hit
      // goes to standard error and the reply.
      report_panic_info(panic_info(e.what(), e));
      std::cerr << "command " << name << " panicked: " << e.what() << std::endl;
      out = IpcReply::refusal("command " + name + " panicked");
    }
    (*shared_reply)(std::move(out));
  };
  try {
    workers.submit(std::move(task));
  } catch (const std::system_error& e) {
    report_panic(std::string("no thread for command ") + name + ": " + e.what());
    (*shared_reply)(IpcReply::refusal("command " + name + " could not start"));
  }
}

}  // namespace vellora
