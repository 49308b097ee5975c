// The release manifest ("releases/latest.json") as the release server
// publishes it, and its strict reader.
//
// The reader takes exactly one UTF-8 JSON object (white space around it, no
// byte-order mark). Named keys must hold exactly their type (null only where
// a field is optional); a named key given twice in the manifest or in an
// installer entry fails the read, while inside `featureFlags` and
// `platforms` the later entry wins; unnamed keys are skipped whatever they
// hold. Any fault fails the whole manifest: there is no partial result.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

struct PlatformArtifact {
  std::string url;
  std::string sha256;
  std::string signature;
  std::optional<std::uint64_t> size_bytes;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> published_at;
  std::optional<std::string> title;
  std::vector<std::string> notes;
  std::optional<std::string> store_url;
  std::optional<std::string> release_page_url;
  std::optional<std::string> min_supported_version;
  std::optional<std::string> maintenance_banner;
  std::map<std::string, bool> feature_flags;  // byte order of names
  std::optional<std::string> control_signature;
  std::map<std::string, PlatformArtifact> platforms;
};

// The manifest, or why it was refused (for logs and tests only).
std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text);

}  // namespace vellora
