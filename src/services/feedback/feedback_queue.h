// The local queue of feedback reports that could not be delivered:
// "feedback_queue.json" in the data folder, oldest first, at most 20 items
// after an enqueue. An empty queue is the absence of the file.
//
// Promises: every read-modify-write of the file (enqueue, clear, a retry
// run) holds the queue's lock for its whole run; the lock is waited for,
// and a holder that fails abnormally leaves it broken, after which those
// operations answer E_BUSY until restart. Loads take no lock: every save
// replaces the file atomically, so a reader sees one whole queue. A file
// that does not hold a valid queue reads as an empty queue and is left as
// it is until the next save. The queue lock is never held together with
// the library lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "util/breakable_mutex.h"

namespace vellora {

struct QueuedFeedbackItem {
  std::string client_id;
  std::string category;
  std::optional<std::uint8_t> rating;
  std::string message;
  bool include_diagnostics = false;
  std::optional<std::string> screen;
  std::optional<std::string> app_mode;
  std::int64_t created_at_ms = 0;
  // Failed sends so far, the submission's own included.
  std::uint32_t attempts = 0;
  std::optional<std::string> last_error;

  bool operator==(const QueuedFeedbackItem&) const = default;
};

using FeedbackQueueItems = std::vector<QueuedFeedbackItem>;

inline constexpr std::size_t kFeedbackQueueMaxItems = 20;
// Twenty items at their longest (a 5,000-character message escaped at six
// bytes a character) stay under 1 MiB; a larger file is no sound queue.
inline constexpr std::uint64_t kFeedbackQueueMaxBytes = 4 << 20;

// Every item with all ten keys in field order, absent values as null.
nlohmann::ordered_json feedback_queue_json(const FeedbackQueueItems& items);
// The stored form: two-space indentation, no newline after the bracket.
std::string feedback_queue_file_form(const FeedbackQueueItems& items);
// Nothing when the bytes are not exactly one valid queue.
std::optional<FeedbackQueueItems> parse_feedback_queue(std::string_view bytes);

std::filesystem::path feedback_queue_path(const std::filesystem::path& data_dir);

// No file, or one that is not a valid queue (one over
// kFeedbackQueueMaxBytes is not read): an empty queue. A file that exists
// but cannot be read, or is no regular file: its I/O error.
Result<FeedbackQueueItems> feedback_load_queue(const std::filesystem::path& data_dir);
// Replaces the file atomically; an empty list deletes it. Callers hold the
// queue lock.
Status feedback_save_queue(const std::filesystem::path& data_dir, const FeedbackQueueItems& items);

class FeedbackQueue {
 public:
  using Guard = BreakableMutex<char>::Guard;

  explicit FeedbackQueue(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  Result<FeedbackQueueItems> load() const { return feedback_load_queue(data_dir_); }
  // Deletes the file, under the lock.
  Status clear();
  // Replaces the item of the same client id in place, else appends and drops
  // the oldest beyond 20; the number of items afterwards.
  Result<std::uint64_t> enqueue(QueuedFeedbackItem item);
  // For a retry run, which holds the lock across its sends.
  Result<Guard> lock() { return lock_.lock(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
  BreakableMutex<char> lock_{"Hàng đợi phản hồi đang bận"};
};

}  // namespace vellora
