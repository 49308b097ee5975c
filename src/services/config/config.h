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
  // The cloud AI providers (ai_proxy): their public API hosts.
  std::string ai_openai_base_url = "https://api.openai.com";
  std::string ai_gemini_base_url = "https://generativelanguage.googleapis.com";
  // 3-D model cache: the dataset host models are downloaded from, and the
  // converter programs for USD files, found by bare name on PATH.
  std::string model_dataset_origin = "https://huggingface.co";
  std::string model_usd2obj_program = "usd2obj";
  std::string model_blender_program = "blender";
  // Feedback service: the base addresses (scheme, host, "/") of the production
  // and the test feedback servers, the only ones a report is posted under.
  std::string feedback_base_url = "https://feedback.ormivale.net/";
  std::string feedback_test_base_url = "https://feedback-test.ormivale.net/";
  // Updates: the release hosts (the first serves the manifest and the
  // release page), the release signing key (public half) and the domain
  // tags heading the two signed texts, as the release signer uses them.
  std::string update_release_host = "vellora.ormivale.net";
  std::string update_staging_host = "staging.vellora.ormivale.net";
  std::string update_download_host = "download.ormivale.net";
  std::string update_public_key_hex = "3221648b94320cc84dff826fb42916b3bb60a845aa4578eb5b92f9d1cc9fccda";
  std::string update_control_tag = "VELLORA-CTL1";
  std::string update_artifact_tag = "VELLORA-ART1";
  // The program a verified Debian package is handed to, with the package's
  // path as its one argument; found by bare name on PATH.
  std::string update_package_installer = "xdg-open";
  // The program that reads a downloaded package's own name and version
  // before it is handed on; found by bare name on PATH.
  std::string update_package_reader = "dpkg-deb";
  // The program asked which version of the package an install has put on
  // disk (found by bare name on PATH), and the package database it asks
  // (dpkg's own when empty).
  std::string update_package_query = "dpkg-query";
  std::string update_package_database;
  // The link to the program file this process runs; an install replaces
  // that file under it.
  std::string update_program_link = "/proc/self/exe";
  // Plain-HTTP loopback release servers, for a test's own core only; the
  // program never sets it.
  bool update_allow_loopback_http = false;

  // Timeouts.
  // How long a starting process waits for another one to let go of the data
  // folder (a relaunch while the last window is still closing) before it
  // gives up without touching the folder.
  std::int64_t data_folder_wait_ms = 5'000;
  // How long a file token handed out by a picker stays valid.
  std::int64_t file_token_lifetime_seconds = 600;
  // AI questions (ai_proxy): one cloud exchange, its connection, and how long
  // ai_ask watches a job before it answers with the time-out (the provider's
  // time plus a second).
  std::int64_t ai_cloud_timeout_ms = 15'000;
  std::int64_t ai_cloud_connect_timeout_ms = 5'000;
  std::int64_t ai_cloud_watch_ms = 16'000;
  std::int64_t ai_cli_watch_ms = 121'000;
  // 3-D model cache: one deadline for a whole model download, the connect
  // limit inside it, and how long one converter run may take.
  std::int64_t model_download_deadline_ms = 60'000;
  std::int64_t model_download_connect_ms = 30'000;
  std::int64_t model_convert_time_limit_ms = 600'000;
  // AI command-line tools: the login probe, one question's run, and how long
  // a finished tool's output is still read.
  std::int64_t ai_cli_probe_timeout_ms = 10'000;
  std::int64_t ai_cli_run_timeout_ms = 120'000;
  std::int64_t ai_cli_drain_timeout_ms = 2'000;
  // Feedback service: one send, connecting to the end of the answer.
  std::int64_t feedback_send_timeout_ms = 10'000;
  // Updates: each connection attempt, the whole manifest exchange and the
  // whole installer exchange.
  std::int64_t update_connect_timeout_ms = 6'000;
  std::int64_t update_manifest_timeout_ms = 8'000;
  std::int64_t update_installer_timeout_ms = 120'000;
  // An installer transfer that receives no byte for this long, once
  // connected, has stopped: it ends there instead of at its whole limit.
  std::int64_t update_installer_stall_ms = 20'000;
  // How long the package installer or the page opener (xdg-open) is waited
  // for to say whether anything took the file or the page; one still
  // running then has handed it over.
  std::int64_t update_handover_wait_ms = 5'000;
  // One reading of a downloaded package's name and version.
  std::int64_t update_package_read_timeout_ms = 30'000;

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
  // Handwriting recognition: the bytes of one picture, and the size it may
  // declare before it is decoded (the front end's pictures of strokes fit).
  std::uint64_t hw_image_max_bytes = 16'777'216;  // 16 MiB
  std::uint32_t hw_image_max_width = 2200;
  std::uint32_t hw_image_max_height = 1500;
  // Backup packages: what a restore accepts, and so what an export writes.
  std::uint64_t backup_max_entries = 50'000;
  std::uint64_t backup_max_total_bytes = 2'147'483'648;  // 2 GiB unpacked, all entries
  std::uint64_t backup_manifest_max_bytes = 33'554'432;  // 32 MiB
  std::uint64_t backup_document_max_bytes = 67'108'864;  // 64 MiB, "index.json" and each lesson
  std::uint64_t backup_entry_max_bytes = 104'857'600;    // 100 MiB, every other entry
  // Feedback service: the most of a server answer that is read.
  std::uint64_t feedback_answer_max_bytes = 10'485'760;  // 10 MiB
  // Updates: the release manifest and an installer.
  std::uint64_t update_manifest_max_bytes = 262'144;       // 256 KiB
  std::uint64_t update_installer_max_bytes = 262'144'000;  // 250 MiB
};

}  // namespace vellora
