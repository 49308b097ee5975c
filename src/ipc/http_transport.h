// What every HTTP-shaped IPC transport shares (the desktop web view's
// ipc:// scheme and vellora-cli serve): who may send a command, how the
// request's headers reach the command, and how a reply maps onto a status,
// a content type and the x-ipc-error header the front end reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/message.h"
#include "services/config/config.h"

namespace vellora {

inline constexpr std::string_view kIpcKeyHeader = "x-vellora-key";
inline constexpr std::string_view kIpcErrorHeader = "x-ipc-error";
inline constexpr std::string_view kAppOrigin = "vellora://localhost";
// The whole file's size, with a reply that carries a part of a file.
inline constexpr std::string_view kIpcFileSizeHeader = "x-file-size";
// Response headers the page may read across origins.
inline constexpr std::string_view kIpcExposedHeaders = "x-ipc-error, x-file-size, content-type";
// Sent as "1" by a caller for whom the command's failure is an expected
// outcome, not a fault of the request (the page's quiet start-up update
// check on a machine offline): a web view logs every load that ends in a
// failed status on its console.
inline constexpr std::string_view kIpcQuietHeader = "x-ipc-quiet";

struct HttpReplyShape {
  int status = 200;
  std::string_view content_type;
  std::string_view error_kind;  // "app", "text", or empty for a success
};

// An AppError answered to a call that asked to be quiet has the status 200,
// still marked by x-ipc-error; a refusal (bad arguments, an unknown command)
// is a bad request whoever asks.
HttpReplyShape http_reply_shape(IpcReply::Kind kind, bool quiet = false);

// Whether the call asked for its AppError to be answered quietly.
bool ipc_call_quiet(const IpcRequest& call);

// The reply's body as it goes to the page: JSON in ASCII alone (see
// ascii_json), which a browser takes in several times faster than the same
// text with a few characters beyond Latin-1; any other body as it is.
std::string http_reply_body(IpcReply&& reply);

// The refusal of a sender that may not run commands.
inline constexpr int kForbiddenStatus = 403;
inline constexpr std::string_view kForbiddenText = "Forbidden";

// A command runs only when its sender carries the per-run key and, where
// the transport knows the origin, comes from the app's own origin. The key
// is compared in constant time.
bool ipc_sender_allowed(std::optional<std::string_view> origin, std::optional<std::string_view> expected_origin,
                        std::optional<std::string_view> key, std::string_view expected_key);

// Builds the call: header names in lower case, only the command's own "x-"
// headers (never the key itself); a body sent as application/octet-stream
// is raw bytes, anything else JSON.
IpcRequest ipc_request_from_http(std::string command, std::string body,
                                 const std::vector<std::pair<std::string, std::string>>& headers);

// The command named by a request path "/<command>" (query and fragment dropped).
std::string ipc_command_from_path(std::string_view path);

// A loopback server answers only the names it was reached by: "127.0.0.1:PORT"
// or "localhost:PORT" for its own port. Any other Host is a page whose own
// name was pointed at 127.0.0.1, which must never see the page with the key.
bool loopback_host_allowed(std::optional<std::string_view> host, int port);

// The largest request body a command is read with, checked on the declared
// length before any of the body is read; nothing for a command whose body
// has no bound.
std::optional<std::uint64_t> ipc_body_limit(std::string_view command, const Config& config = {});

// Content type by file extension, for the front end's files.
std::string_view content_type_for_path(std::string_view path);

}  // namespace vellora
