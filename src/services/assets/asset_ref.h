// AssetRef: the reference to one stored asset of a lesson. The lesson
// document keeps it unchanged (as the JSON object {"assetHash", "ext",
// "mime", "bytes"}), and the index records it in `asset_refs`.
#pragma once

#include <cstdint>
#include <string>

namespace vellora {

struct AssetRef {
  std::string asset_hash;  // SHA-256 of the bytes, 64 lower-case hex digits
  std::string ext;         // lower-case extension, 1..16 ASCII letters and digits
  std::string mime;        // MIME type derived from the extension
  std::uint64_t bytes = 0;

  bool operator==(const AssetRef&) const = default;
};

}  // namespace vellora
