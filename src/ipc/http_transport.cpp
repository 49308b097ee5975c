#include "ipc/http_transport.h"

#include <cctype>

namespace vellora {

HttpReplyShape http_reply_shape(IpcReply::Kind kind) {
  switch (kind) {
    case IpcReply::Kind::Json:
      return {200, "application/json", ""};
    case IpcReply::Kind::Bytes:
      return {200, "application/octet-stream", ""};
    case IpcReply::Kind::Error:
      return {400, "application/json", "app"};
    case IpcReply::Kind::Refusal:
      break;
  }
  return {400, "text/plain; charset=utf-8", "text"};
}

bool ipc_sender_allowed(std::optional<std::string_view> origin, std::optional<std::string_view> expected_origin,
                        std::optional<std::string_view> key, std::string_view expected_key) {
  if (expected_key.empty() || !key || key->size() != expected_key.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected_key.size(); ++i)
    diff |= static_cast<unsigned char>((*key)[i] ^ expected_key[i]);
  if (diff != 0) return false;
  if (expected_origin && (!origin || *origin != *expected_origin)) return false;
  return true;
}

IpcRequest ipc_request_from_http(std::string command, std::string body,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  IpcRequest call{std::move(command), std::move(body), {}};
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.starts_with("x-") && lower != kIpcKeyHeader) call.headers[lower] = value;
  }
  return call;
}

std::string ipc_command_from_path(std::string_view path) {
  auto end = path.find_first_of("?#");
  if (end != std::string_view::npos) path = path.substr(0, end);
  if (path.starts_with('/')) path.remove_prefix(1);
  return std::string(path);
}

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},                  {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},        {".ico", "image/x-icon"},
      {".woff", "font/woff"},                {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},         {".map", "application/json"},  {".txt", "text/plain; charset=utf-8"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : types)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace vellora
