// One IPC call as the transports hand it to the dispatcher, and its reply.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"

namespace vellora {

struct IpcRequest {
  std::string command;
  std::string body;                            // JSON text, or the raw bytes of a raw command
  std::map<std::string, std::string> headers;  // names in lower case
  bool raw = false;                            // the body is raw bytes, not JSON
};

struct IpcReply {
  enum class Kind {
    Json,     // 200, application/json
    Bytes,    // 200, application/octet-stream
    Error,    // an AppError: its ErrorObject as JSON
    Refusal,  // the framework's plain text: unknown command, bad arguments
  };
  Kind kind = Kind::Json;
  std::string body;
  // Bytes that follow `body`, made only once the writer has sent it on its
  // way: a reply whose reader can use its first part before the rest is
  // made (a lesson in parts). Empty for every other reply; a writer that
  // sends a reply in one piece joins them first (join_rest).
  std::function<std::string()> rest;
  // Headers the transports add to the reply, names in lower case (and
  // listed in kIpcExposedHeaders, for the page to read them).
  std::vector<std::pair<std::string, std::string>> headers;

  /** Whether the reply comes in parts: its bytes now, a later part once they have gone. */
  bool in_parts() const { return rest && kind == Kind::Bytes; }

  /** `body` and whatever `rest` makes after it, in `body`. */
  void join_rest() {
    if (!rest) return;
    body += rest();
    rest = nullptr;
  }

  // Text from outside (a name in a package, a recogniser's answer) may be
  // cut or damaged anywhere; bytes that are not UTF-8 are written as U+FFFD,
  // so a reply is always written rather than thrown away as a panic.
  static IpcReply json(const nlohmann::ordered_json& value) {
    return {Kind::Json, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), {}, {}};
  }
  static IpcReply bytes(std::string data) { return {Kind::Bytes, std::move(data), {}, {}}; }
  static IpcReply error(const AppError& e) {
    return {Kind::Error, serialize_app_error(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}, {}};
  }
  static IpcReply refusal(std::string text) { return {Kind::Refusal, std::move(text), {}, {}}; }
};

using ReplyFn = std::function<void(IpcReply)>;

}  // namespace vellora
