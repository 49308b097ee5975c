/*
 * Keeps the last folder for each kind and the last one overall in memory, read from the file once
 * at construction and written back whenever a choice changes them. A lookup goes from the kind's
 * folder to the last one to the start folder, and takes the first that exists now. One mutex
 * guards both the lookups and the updates.
 */
#include "services/files/dialog_folders.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "util/atomic_file.h"
#include "util/read_file.h"
#include "util/text.h"

namespace vellora {

namespace {

constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

// The error_code overload reports a failed check as "no folder" instead of throwing, so the caller
// moves on to its next choice.
std::optional<std::filesystem::path> existing_folder(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return std::filesystem::path(folder);
}

}  // namespace

DialogFolders::DialogFolders(std::filesystem::path file, std::optional<std::filesystem::path> start)
    : file_(std::move(file)), start_(std::move(start)) {
  // No lock is needed: no other thread can hold the object yet.
  load();
}

void DialogFolders::load() {
  if (file_.empty()) return;
  auto bytes = read_file_capped(file_, kMaxFileBytes, app_error_input("too large"));
  if (!bytes) return;
  // With exceptions off, broken JSON gives a discarded value, which is no object and ends the
  // load.
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return;
  if (auto last = doc.find("last"); last != doc.end() && last->is_string()) last_ = last->get<std::string>();
  auto kinds = doc.find("kinds");
  if (kinds == doc.end() || !kinds->is_object()) return;
  for (const auto& [kind, folder] : kinds->items())
    if (folder.is_string()) by_kind_[kind] = folder.get<std::string>();
}

// Runs with mutex_ held by remember(). A failed write is ignored; the folders in memory still
// serve this run.
void DialogFolders::store() const {
  nlohmann::json doc{{"kinds", by_kind_}, {"last", last_}};
  (void)write_file_atomic(file_, doc.dump());
}

std::optional<std::filesystem::path> DialogFolders::folder_for(std::string_view kind) const {
  std::lock_guard lock(mutex_);
  if (auto it = by_kind_.find(kind); it != by_kind_.end())
    if (auto folder = existing_folder(it->second)) return folder;
  if (auto folder = existing_folder(last_)) return folder;
  return start_ ? existing_folder(start_->string()) : std::nullopt;
}

void DialogFolders::remember(std::string_view kind, const std::filesystem::path& chosen) {
  // dump() throws on text that is not UTF-8, so the check below must come before anything is
  // stored.
  std::string folder = chosen.parent_path().string();
  // JSON holds text only: a folder whose name is not UTF-8 is not kept.
  if (file_.empty() || folder.empty() || !is_valid_utf8(folder)) return;
  std::lock_guard lock(mutex_);
  auto& slot = by_kind_[std::string(kind)];
  // Spares the disk write when nothing changes; a new slot is empty and cannot equal the folder.
  if (slot == folder && last_ == folder) return;
  slot = folder;
  last_ = folder;
  store();
}

}  // namespace vellora
