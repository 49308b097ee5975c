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

  // Timeouts.
  // How long a file token handed out by a picker stays valid.
  std::int64_t file_token_lifetime_seconds = 600;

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
  // Backup packages: what a restore accepts, and so what an export writes.
  std::uint64_t backup_max_entries = 50'000;
  std::uint64_t backup_max_total_bytes = 2'147'483'648;  // 2 GiB unpacked, all entries
  std::uint64_t backup_manifest_max_bytes = 33'554'432;  // 32 MiB
  std::uint64_t backup_document_max_bytes = 67'108'864;  // 64 MiB, "index.json" and each lesson
  std::uint64_t backup_entry_max_bytes = 104'857'600;    // 100 MiB, every other entry
};

}  // namespace vellora
