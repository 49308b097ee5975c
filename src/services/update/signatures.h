// The release signing key and the two signed texts of the manifest.
//
// The manifest travels over the network, so its control fields (minimum
// version, banner, feature flags) and each installer description (version,
// platform, SHA-256) are believed only under an Ed25519 signature by the
// release signing key built into the program. Each signed text is rebuilt
// here in a fixed layout headed by a domain tag of its own, so a signature
// for one kind can never pass as the other. Verification is RFC 8032
// Ed25519, cofactorless, with S >= L refused. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "services/update/manifest.h"

namespace vellora {

using UpdatePublicKey = std::array<unsigned char, 32>;

// The build's signing constants (public; they must match the release signer's).
struct UpdateSigning {
  std::string public_key_hex;  // 64 hexadecimal digits
  std::string control_tag;     // 12 ASCII characters
  std::string artifact_tag;    // 12 ASCII characters, not the control tag
};

// This build's entry in the manifest's `platforms`: its signed package.
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

// None when the text is not 64 hexadecimal digits after trimming.
std::optional<UpdatePublicKey> parse_update_public_key(std::string_view hex);
const PlatformArtifact* find_platform_artifact(const std::map<std::string, PlatformArtifact>& platforms,
                                               std::string_view platform_key = kUpdatePlatformKey);
// None when a line would hold a line break or a flag name is not allowed.
std::optional<std::string> control_signing_text(const UpdateSigning& signing, const UpdateManifest& manifest);
Status verify_control_signature(const UpdateSigning& signing, const UpdateManifest& manifest,
                                const UpdatePublicKey& key);
Status verify_artifact_signature(const UpdateSigning& signing, std::string_view version, std::string_view platform_key,
                                 const PlatformArtifact& artifact, const UpdatePublicKey& key);
Status verify_installer_hash(const UpdateSigning& signing, std::string_view version, std::string_view platform_key,
                             const PlatformArtifact& artifact, std::string_view bytes, const UpdatePublicKey& key);

// Base64 with the URL-safe alphabet and no padding, refusing anything else.
std::optional<std::string> decode_base64url_strict(std::string_view text);

}  // namespace vellora
