/*
 * Stores unsent reports as one JSON array in the data folder and rewrites the whole file on each
 * change. Enqueue and clear take the lock themselves; the free load and save functions take none,
 * so a caller that loads, changes and saves must hold it throughout. A missing, oversized or
 * undecodable file reads as an empty queue, whereas another read error is passed on.
 */
#include "services/feedback/feedback_queue.h"

#include <algorithm>

#include "util/atomic_file.h"
#include "util/json_fields.h"
#include "util/read_file.h"
#include "util/strict_json.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Reading and writing share this table, so a name changed here no longer matches the files already
// on disk.
constexpr auto item_fields() {
  using I = QueuedFeedbackItem;
  return json_fields(json_field("clientId", &I::client_id), json_field("category", &I::category),
                     json_field("rating", &I::rating), json_field("message", &I::message),
                     json_field("includeDiagnostics", &I::include_diagnostics), json_field("screen", &I::screen),
                     json_field("appMode", &I::app_mode), json_field("createdAtMs", &I::created_at_ms),
                     json_field("attempts", &I::attempts), json_field("lastError", &I::last_error));
}

// The metadata lookup of a path (links followed) succeeds.
bool attributes_readable(const fs::path& path) {
  // The error_code overload turns a failed lookup into false instead of an exception.
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

}  // namespace

nlohmann::ordered_json feedback_queue_json(const FeedbackQueueItems& items) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(write_json_fields(item, item_fields()));
  return out;
}

// Invalid UTF-8 is written as a replacement character instead of throwing, so one bad string
// cannot keep the whole queue from being saved.
std::string feedback_queue_file_form(const FeedbackQueueItems& items) {
  return feedback_queue_json(items).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// All or nothing: a single item that does not decode rejects the whole list. "[]" is a valid,
// empty queue.
std::optional<FeedbackQueueItems> parse_feedback_queue(std::string_view bytes) {
  auto parsed = read_json(bytes, DuplicateKeys::Refuse);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  FeedbackQueueItems items;
  items.reserve(parsed->size());
  for (const auto& value : *parsed) {
    auto item = read_json_fields<QueuedFeedbackItem>(value, item_fields(), "struct QueuedFeedbackItem",
                                                     JsonShape::ObjectOrArray);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

fs::path feedback_queue_path(const fs::path& data_dir) { return data_dir / "feedback_queue.json"; }

Result<FeedbackQueueItems> feedback_load_queue(const fs::path& data_dir) {
  auto path = feedback_queue_path(data_dir);
  if (!attributes_readable(path)) return FeedbackQueueItems{};
  // Measured before it is read: a queue larger than any sound one is damaged
  // and is not worth reading.
  auto bytes = read_file_capped(path, kFeedbackQueueMaxBytes, app_error_new(ErrorCode::TooLarge, ""));
  if (!bytes && bytes.error().code == ErrorCode::TooLarge) return FeedbackQueueItems{};
  // Not treated as empty: enqueue would then replace a file that may be sound with just its new
  // item.
  if (!bytes) return fail(bytes.error());
  // A damaged queue is dropped quietly: it holds nothing the user can act on,
  // and the next enqueue writes a sound one over it.
  return parse_feedback_queue(*bytes).value_or(FeedbackQueueItems{});
}

Status feedback_save_queue(const fs::path& data_dir, const FeedbackQueueItems& items) {
  auto path = feedback_queue_path(data_dir);
  // An empty queue is stored as no file at all, and having none to delete is success.
  if (items.empty()) {
    if (!attributes_readable(path)) return {};
    std::error_code ec;
    // remove() returns false without an error code when the file vanished after the check;
    // io_error stands in, so the failure has a code.
    if (!fs::remove(path, ec) || ec) return fail(error_from_io(ec ? ec : std::make_error_code(std::errc::io_error)));
    return {};
  }
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(error_from_io(ec));
  return write_file_atomic(path, feedback_queue_file_form(items));
}

Status FeedbackQueue::clear() {
  // Waits for a running retry, which would otherwise write its remaining items back after the
  // clearing.
  auto guard = lock_.lock();
  if (!guard) return fail(guard.error());
  return feedback_save_queue(data_dir_, {});
}

Result<std::uint64_t> FeedbackQueue::enqueue(QueuedFeedbackItem item) {
  auto guard = lock_.lock();
  if (!guard) return fail(guard.error());
  auto items = feedback_load_queue(data_dir_);
  if (!items) return fail(items.error());
  auto same = std::find_if(items->begin(), items->end(),
                           [&](const QueuedFeedbackItem& queued) { return queued.client_id == item.client_id; });
  // A report with a known client identifier replaces the old one in its place, so the queue does
  // not grow.
  if (same != items->end()) {
    *same = std::move(item);
  } else {
    items->push_back(std::move(item));
    if (items->size() > kFeedbackQueueMaxItems) {
      // Drops from the front, the oldest entries. A range is erased because the loaded file may
      // already exceed the limit by more than one.
      items->erase(items->begin(), items->end() - static_cast<std::ptrdiff_t>(kFeedbackQueueMaxItems));
    }
  }
  if (auto saved = feedback_save_queue(data_dir_, *items); !saved) return fail(saved.error());
  return static_cast<std::uint64_t>(items->size());
}

}  // namespace vellora
