// The front end carried inside the program: every file of dist/ as one
// brotli stream in a table generated at build time, looked up by path and
// served decompressed, with the content security policy on the page.
//
// Promises: a request path is tried as given, then with ".html" appended,
// then "index.html" is served, so every unknown path shows the page; the
// policy admits the two embedded scripts by hash and lets the page reach
// only its commands (ipc://localhost) and the 3-D model hub.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/config/config.h"

namespace vellora {

struct EmbeddedFile {
  std::string_view path;  // "index.html", "assets/…": no leading "/"
  std::size_t offset;     // into the blob
  std::size_t size;       // compressed bytes
};

struct FrontendFiles {
  std::span<const EmbeddedFile> files;  // sorted by path
  std::span<const unsigned char> blob;
  std::string_view worker_hash;  // "'sha256-…'" of the PDF reader's worker
  std::string_view module_hash;  // "'sha256-…'" of the front-end module
};

// Provided by the generated table of the desktop program.
const FrontendFiles& embedded_frontend_files();

std::string content_security_policy(std::string_view worker_hash, std::string_view module_hash,
                                    const Config& config = {});

struct ServedFile {
  std::string path;  // the table's key that answered
  std::string bytes;
  std::string_view content_type;
  bool is_html = false;
};

const EmbeddedFile* find_embedded_file(const FrontendFiles& files, std::string_view key);

// Nothing only when even "index.html" is missing or a stream is damaged.
std::optional<ServedFile> serve_frontend_file(const FrontendFiles& files, std::string_view request_path);

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace vellora
