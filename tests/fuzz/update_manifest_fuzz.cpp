// libFuzzer target: any bytes go through the release-manifest reader, and
// a manifest it accepts through the signed-text builders and the checks.
// It must answer a manifest or a refusal, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/update/signatures.h"
#include "services/update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = vellora::read_update_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest) return 0;
  static const vellora::UpdateSigning signing{std::string(64, '1'), "VELLORA-CTL1", "VELLORA-ART1"};
  vellora::UpdatePublicKey key{};
  key[0] = 1;
  (void)vellora::control_signing_text(signing, *manifest);
  (void)vellora::verify_control_signature(signing, *manifest, key);
  (void)vellora::compare_versions(manifest->version, "2.0.0-beta.2");
  (void)vellora::version_file_slug(manifest->version);
  for (const auto& [platform, artifact] : manifest->platforms)
    (void)vellora::verify_artifact_signature(signing, manifest->version, platform, artifact, key);
  return 0;
}
