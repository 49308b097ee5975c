/*
 * Translates between HTTP and IPC calls and supplies the checks a transport applies around them.
 * On the way in, the helpers judge host, sender and body size, take the command from the path and
 * build an IpcRequest; on the way out, http_reply_shape picks the status and http_reply_body the
 * bytes. They share no state, so the order of the checks is left to the transport.
 */
#include "ipc/http_transport.h"

#include <charconv>

#include "util/ascii_json.h"
#include "util/text.h"

namespace vellora {

HttpReplyShape http_reply_shape(IpcReply::Kind kind, bool quiet) {
  switch (kind) {
    case IpcReply::Kind::Json: return {200, "application/json", ""};
    case IpcReply::Kind::Bytes: return {200, "application/octet-stream", ""};
    case IpcReply::Kind::Error: return {quiet ? 200 : 400, "application/json", "app"};
    case IpcReply::Kind::Refusal: break;
  }
  return {400, "text/plain; charset=utf-8", "text"};
}

bool ipc_call_quiet(const IpcRequest& call) {
  auto it = call.headers.find(std::string(kIpcQuietHeader));
  return it != call.headers.end() && it->second == "1";
}

std::string http_reply_body(IpcReply&& reply) {
  // The deferred bytes must be joined before the body is converted or moved out below, or the page
  // would get the first part alone.
  reply.join_rest();
  bool is_json = reply.kind == IpcReply::Kind::Json || reply.kind == IpcReply::Kind::Error;
  return is_json ? ascii_json(std::move(reply.body)) : std::move(reply.body);
}

bool ipc_sender_allowed(std::optional<std::string_view> origin, std::optional<std::string_view> expected_origin,
                        std::optional<std::string_view> key, std::string_view expected_key) {
  // An empty expected key refuses everyone, even a sender with an empty key. The length test also
  // keeps the loop's indexing within key.
  if (expected_key.empty() || !key || key->size() != expected_key.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole key with no early exit, so the time taken does not
  // tell how many leading bytes matched.
  for (std::size_t i = 0; i < expected_key.size(); ++i) diff |= static_cast<unsigned char>((*key)[i] ^ expected_key[i]);
  if (diff != 0) return false;
  if (expected_origin && (!origin || *origin != *expected_origin)) return false;
  return true;
}

IpcRequest ipc_request_from_http(std::string command, std::string body,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  IpcRequest call{std::move(command), std::move(body), {}};
  for (const auto& [name, value] : headers) {
    std::string lower = lower_ascii(name);
    // Headers whose names differ only in case land on one entry, and the later value wins.
    if (lower.starts_with("x-") && lower != kIpcKeyHeader) call.headers[lower] = value;
    if (lower == "content-type") {
      // A prefix test, so a content type with parameters after application/octet-stream still
      // counts as raw.
      call.raw = lower_ascii(value).starts_with("application/octet-stream");
    }
  }
  return call;
}

std::string ipc_command_from_path(std::string_view path) {
  auto end = path.find_first_of("?#");
  if (end != std::string_view::npos) path = path.substr(0, end);
  // One slash is removed: /asset_put?x=1 gives asset_put, while //asset_put keeps a slash.
  if (path.starts_with('/')) path.remove_prefix(1);
  return std::string(path);
}

bool loopback_host_allowed(std::optional<std::string_view> host, int port) {
  if (!host || port <= 0) return false;
  auto colon = host->rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string name = lower_ascii(host->substr(0, colon));
  if (name != "127.0.0.1" && name != "localhost") return false;
  auto digits = host->substr(colon + 1);
  int given = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), given);
  // The whole text after the last colon must be the number, so for port 8080 both localhost:8080x
  // and a bare localhost: are refused.
  return ec == std::errc() && end == digits.data() + digits.size() && given == port;
}

// With a lesson_max_bytes of 1000000, lesson_save may carry 2000000 + 1048576 = 3048576 bytes.
std::optional<std::uint64_t> ipc_body_limit(std::string_view command, const Config& config) {
  // Room for the arguments around a document or file, so a body just over
  // the command's own limit still gets the command's own E_TOO_LARGE.
  constexpr std::uint64_t kEnvelope = 1 << 20;
  // A document travels as a JSON string, whose escapes at most double it.
  if (command == "lesson_save") return 2 * std::uint64_t{config.lesson_max_bytes} + kEnvelope;
  if (command == "asset_put") return config.asset_max_bytes + kEnvelope;
  // The bytes of a file the user chose to write; they have no bound.
  if (command == "file_write_picked") return std::nullopt;
  // Every other command takes arguments, a picture in base64 at the most.
  return std::uint64_t{16} << 20;
}

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // The dot must follow the last slash, or /v1.2/readme would take its extension from the
  // directory. Matching is case-sensitive, so .PNG gets the default type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : types)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace vellora
