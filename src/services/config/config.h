// The configuration of the core: the outside addresses it may reach, its
// timeouts and its limits, with the real values as defaults.
//
// AppState is built with one Config and hands it to the services it builds;
// a test passes its own (a loopback address, a small limit, a short timeout)
// instead of waiting for or filling the real one. Nothing here is read from
// the environment or from the settings table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vellora {

struct Config {
  // Outside addresses.
  // Where the front end may fetch recognition models from.
  std::string model_hub_origin = "https://huggingface.co";
  // Updates: the release hosts (the first serves the manifest and the
  // release page), the release signing key (public half) and the domain
  // tags heading the two signed texts, as the release signer uses them.
  std::string update_release_host = "vellora.ormivale.net";
  std::string update_staging_host = "staging.vellora.ormivale.net";
  std::string update_download_host = "download.ormivale.net";
  std::string update_public_key_hex = "3221648b94320cc84dff826fb42916b3bb60a845aa4578eb5b92f9d1cc9fccda";
  std::string update_control_tag = "VELLORA-CTL1";
  std::string update_artifact_tag = "VELLORA-ART1";

  // Timeouts.
  // How long a file token handed out by a picker stays valid.
  std::int64_t file_token_lifetime_seconds = 600;
  // Updates: each connection attempt, the whole manifest exchange and the
  // whole installer exchange.
  std::int64_t update_connect_timeout_ms = 6'000;
  std::int64_t update_manifest_timeout_ms = 8'000;
  std::int64_t update_installer_timeout_ms = 120'000;

  // Limits.
  std::size_t lesson_max_bytes = 67'108'864;    // 64 MiB
  std::uint64_t asset_max_bytes = 104'857'600;  // 100 MiB
  // What file_read_picked hands the front end of one picked file.
  std::uint64_t picked_read_max_bytes = 104'857'600;  // 100 MiB
  // Characters kept of a save dialog's suggested file name.
  std::size_t suggested_name_max_chars = 120;
  // A picked presentation, judged on its size on disk before it is read.
  std::uint64_t presentation_file_max_bytes = 104'857'600;  // 100 MiB
  // What one entry of a presentation package may unpack to, and all of
  // them together: a small package must not expand into gigabytes.
  std::uint64_t presentation_entry_max_bytes = 104'857'600;  // 100 MiB
  std::uint64_t presentation_total_max_bytes = 536'870'912;  // 512 MiB
  // AI requests a teacher may send in any one minute.
  std::uint64_t ai_requests_per_minute = 12;
  // Updates: the release manifest and an installer.
  std::uint64_t update_manifest_max_bytes = 262'144;       // 256 KiB
  std::uint64_t update_installer_max_bytes = 262'144'000;  // 250 MiB
};

}  // namespace vellora
