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
  // Feedback service: the base addresses (scheme, host, "/") of the production
  // and the test feedback servers, the only ones a report is posted under.
  std::string feedback_base_url = "https://feedback.ormivale.net/";
  std::string feedback_test_base_url = "https://feedback-test.ormivale.net/";

  // Timeouts.
  // How long a file token handed out by a picker stays valid.
  std::int64_t file_token_lifetime_seconds = 600;
  // Feedback service: one send, connecting to the end of the answer.
  std::int64_t feedback_send_timeout_ms = 10'000;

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
  // Feedback service: the most of a server answer that is read.
  std::uint64_t feedback_answer_max_bytes = 10'485'760;  // 10 MiB
};

}  // namespace vellora
