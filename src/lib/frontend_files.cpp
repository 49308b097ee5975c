/*
 * Answers page requests from the embedded table and writes the policy that goes with the page. A
 * request path is cut down to a table key, looked up by binary search, and the bytes it points at
 * in the blob are decompressed into a new string. Nothing is cached, so each request decompresses
 * its file again.
 */
#include "lib/frontend_files.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

#include "ipc/http_transport.h"

namespace vellora {

std::string content_security_policy(std::string_view worker_hash, std::string_view module_hash, const Config& config) {
  std::string script_src = "'self' 'unsafe-inline' blob:";
  // An empty hash is skipped. Under CSP a hash in script-src makes browsers ignore 'unsafe-inline'
  // there, so inline scripts are open only when both hashes are empty.
  for (auto hash : {worker_hash, module_hash})
    if (!hash.empty()) script_src += " " + std::string(hash);
  std::string policy;
  auto directive = [&](std::string_view name, std::string_view sources) {
    if (!policy.empty()) policy += ' ';
    policy.append(name).append(" ").append(sources).append(";");
  };
  directive("default-src", "'self' blob: data:");
  directive("script-src", script_src);
  directive("style-src", "'self' 'unsafe-inline'");
  directive("font-src", "'self' data: blob:");
  directive("connect-src", "'self' ipc: ipc://localhost " + config.model_hub_origin + " blob: data:");
  directive("img-src", "'self' blob: data: https:");
  directive("media-src", "'self' blob: data:");
  directive("frame-src", "https:");
  directive("worker-src", "'self' blob:");
  return policy;
}

const EmbeddedFile* find_embedded_file(const FrontendFiles& files, std::string_view key) {
  // The search gives the first path not less than the key, which may be a neighbour: "b" among "a"
  // and "c" lands on "c", so equality is checked before the entry counts as found.
  auto it = std::lower_bound(files.files.begin(), files.files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.path < k; });
  return it != files.files.end() && it->path == key ? &*it : nullptr;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  // Output is gathered in rounds of at most 64 KiB: 150,000 bytes arrive as 65,536, 65,536 and
  // 18,928.
  for (;;) {
    unsigned char buffer[64 * 1024];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    // Input left over after the end of the stream counts as damage, so a wrong size in the table
    // does not pass unnoticed.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(out) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream cut short
  }
}

std::optional<ServedFile> serve_frontend_file(const FrontendFiles& files, std::string_view request_path) {
  // "/lesson?id=3" becomes "lesson"; "/" becomes an empty key and normally falls through to
  // "index.html".
  std::string key(request_path.substr(0, request_path.find_first_of("?#")));
  if (key.starts_with('/')) key.erase(0, 1);
  const EmbeddedFile* file = find_embedded_file(files, key);
  if (!file) file = find_embedded_file(files, key + ".html");
  if (!file) file = find_embedded_file(files, "index.html");
  // Checked before subspan, whose behaviour is undefined for a range outside the blob.
  if (!file || file->offset + file->size > files.blob.size()) return std::nullopt;
  auto bytes = brotli_decompress(files.blob.subspan(file->offset, file->size));
  if (!bytes) return std::nullopt;
  auto type = content_type_for_path(file->path);
  return ServedFile{std::string(file->path), std::move(*bytes), type, file->path.ends_with(".html")};
}

}  // namespace vellora
