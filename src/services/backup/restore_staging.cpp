/*
 * Gives one restore a private folder to work in and turns a package's lesson documents into stored
 * text. Lesson folders pass through it by renames, and two sets of records, the ready ids and the
 * held places, let the later steps check that the earlier ones ran. The committed flag decides
 * whether the destructor clears the disk again. The free functions below pick an unused id and
 * restage a document under it in one parse.
 */
#include "services/backup/restore_staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "services/document/canonical_json.h"
#include "services/document/ids.h"
#include "services/document/lesson_reader.h"
#include "services/index_db/lessons.h"
#include "services/lesson_store/lesson_store.h"
#include "util/json_events.h"
#include "util/panic.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::string_view kLegacyStaging = ".restore";
constexpr std::string_view kStagingPrefix = ".restore-";
// What mkdtemp puts after the prefix.
constexpr std::size_t kMadeCharacters = 6;
constexpr std::size_t kRenamedIdPrefix = 110;

// Forwards a lesson document to the canonical writer with its top-level
// "id" replaced, and keeps the string it replaced.
class IdReplacer final : public JsonSink {
 public:
  IdReplacer(JsonSink& out, std::string_view id) : out_(out), id_(id) {}
  // Each value calls value() first, which clears the flag set by key(). An "id" that is not a
  // string therefore passes through unchanged and leaves replaced_ empty.
  void null_value() override { value(), out_.null_value(); }
  void boolean(bool v) override { value(), out_.boolean(v); }
  void unsigned_integer(std::uint64_t v) override { value(), out_.unsigned_integer(v); }
  void negative_integer(std::int64_t v) override { value(), out_.negative_integer(v); }
  void floating(double v) override { value(), out_.floating(v); }
  void floating_text(double v, std::string_view t) override { value(), out_.floating_text(v, t); }
  void string(std::string_view v) override {
    if (!value()) return out_.string(v);
    // With two top-level "id" strings the later one stays here, matching the canonical writer,
    // which keeps the last of equal names.
    replaced_ = std::string(v);
    out_.string(id_);
  }
  void key(std::string_view name) override {
    // Arrays count towards the depth too, so in [{"id": "a"}] the name is met at depth 2 and left
    // alone.
    id_key_ = depth_ == 1 && name == "id";
    out_.key(name);
  }
  void start_object() override { value(), ++depth_, out_.start_object(); }
  void end_object() override { --depth_, out_.end_object(); }
  // The flag has to be used up before the elements arrive: otherwise "id": ["a"] would have its
  // "a" replaced.
  void start_array() override { value(), ++depth_, out_.start_array(); }
  void end_array() override { --depth_, out_.end_array(); }

  std::optional<std::string> take_replaced() { return std::move(replaced_); }

 private:
  // Whether the value now starting is the top-level "id".
  bool value() { return std::exchange(id_key_, false); }
  JsonSink& out_;
  // A view only: the caller's id must outlive the parse.
  std::string_view id_;
  int depth_ = 0;
  bool id_key_ = false;
  std::optional<std::string> replaced_;
};

}  // namespace

bool is_restore_staging_name(std::string_view name) {
  if (name == kLegacyStaging) return true;
  if (!name.starts_with(kStagingPrefix)) return false;
  std::string_view made = name.substr(kStagingPrefix.size());
  return made.size() == kMadeCharacters &&
         std::all_of(made.begin(), made.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

RestoreStaging::RestoreStaging(const fs::path& data_dir) : lessons_(data_dir / "lessons") {}

RestoreStaging::~RestoreStaging() {
  if (!committed_) discard();
}

Status RestoreStaging::create() {
  std::error_code ec;
  // Asked before the folder is made, since discard() removes "lessons" only if this restore
  // created it. A symbolic link counts as existing, even a dangling one.
  created_lessons_ = !fs::exists(fs::symlink_status(lessons_, ec));
  fs::create_directories(lessons_, ec);
  if (ec) return fail(error_from_io(ec));
  // mkdtemp writes over the X characters in place, so `name` holds the real path afterwards.
  std::string name = (lessons_ / kStagingPrefix).string() + std::string(kMadeCharacters, 'X');
  if (::mkdtemp(name.data()) == nullptr) return fail(error_from_errno(errno));
  // Set before the subfolders are made, so that a failing mkdir below still leaves discard() a
  // folder to remove.
  root_ = name;
  package_ = root_ / "package";
  ready_ = root_ / "ready";
  for (const auto* dir : {&package_, &ready_}) {
    if (::mkdir(dir->c_str(), 0777) != 0) return fail(error_from_errno(errno));
  }
  return {};
}

fs::path RestoreStaging::package_dir(std::string_view package_id) const { return package_ / package_id; }
fs::path RestoreStaging::ready_dir(std::string_view library_id) const { return ready_ / library_id; }
fs::path RestoreStaging::place(std::string_view library_id) const { return lessons_ / library_id; }

Status RestoreStaging::make_ready(const std::string& package_id, const std::string& library_id) {
  if (committed_) panic("restore: lesson " + library_id + " made ready after the commit");
  // The id is entered before the rename, so a failed rename uses it up: calling again with the
  // same id panics.
  if (!ready_ids_.insert(library_id).second) panic("restore: two lessons staged for library id " + library_id);
  if (::rename(package_dir(package_id).c_str(), ready_dir(library_id).c_str()) != 0) {
    return fail(error_from_errno(errno));
  }
  return {};
}

Status RestoreStaging::hold_place(const std::string& library_id) {
  if (!ready_ids_.contains(library_id)) panic("restore: a place held for " + library_id + ", which is not ready");
  fs::path held = place(library_id);
  // mkdir fails on a name that exists, so places_ lists only folders made here and discard() never
  // tries to remove another lesson's.
  if (::mkdir(held.c_str(), 0777) != 0) return fail(error_from_errno(errno));
  places_.push_back(std::move(held));
  return {};
}

void RestoreStaging::mark_committed() {
  // Comparing counts is enough: a place needs a ready id, and a second mkdir for the same id fails
  // while the first folder stands.
  if (places_.size() != ready_ids_.size()) panic("restore: rows committed before every ready lesson holds its place");
  committed_ = true;
}

Status RestoreStaging::move_into_place(const std::string& library_id) {
  if (!committed_) panic("restore: lesson " + library_id + " moved into place before the commit");
  if (::rename(ready_dir(library_id).c_str(), place(library_id).c_str()) != 0) return fail(error_from_errno(errno));
  return {};
}

void RestoreStaging::drop_unclaimed() {
  std::error_code ec;
  // Ready lessons have been renamed out of this folder, so what remains belongs to none of them.
  // Calling this before the last make_ready would delete a lesson still waiting.
  fs::remove_all(package_, ec);
}

void RestoreStaging::discard() {
  for (const auto& held : places_) ::rmdir(held.c_str());  // only while empty
  if (!root_.empty()) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Comes last because rmdir takes only an empty folder, and the places and the staging folder
  // both lie inside this one.
  if (created_lessons_) ::rmdir(lessons_.c_str());
}

Result<std::string> free_lesson_id(const std::string& id,
                                   const std::function<Result<bool>(const std::string& id)>& is_free) {
  std::string candidate = id;
  for (std::uint64_t n = 1;; ++n) {
    auto free = is_free(candidate);
    if (!free) return fail(free.error());
    if (*free) return candidate;
    // Built from the original id each time, so suffixes don't pile up: "abc" gives "abc_r1", then
    // "abc_r2". A 115-character id is cut to 110 before "_r1" is added, giving 113.
    candidate = id.substr(0, kRenamedIdPrefix) + "_r" + std::to_string(n);
  }
}

Result<bool> lesson_id_unused(IndexDb& db, const fs::path& data_dir, const std::string& id) {
  auto row = index_get_lesson(db, id);
  if (!row) return fail(row.error());
  if (*row) return false;
  auto dir = lesson_file_path(data_dir, id);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link still makes the id taken.
  return !fs::exists(fs::symlink_status(*dir, ec));
}

Result<RestagedLesson> restage_lesson(std::string_view text, std::string_view id) {
  RestagedLesson out;
  CanonicalJsonWriter canonical(text.size());
  TeeSink both(canonical, out.scan);
  // Events run from the parser through the replacer to both the writer and the scan, so the scan
  // describes the text with the new id.
  IdReplacer replace(both, id);
  if (!parse_json_events(text, replace, NumberValues::Exact)) {
    // The exact parse fails both for broken JSON and for a number it can't keep. A second, plain
    // scan tells them apart: if that one succeeds, the number was the cause.
    LessonScan plain;
    if (!scan_lesson_text(text, plain)) return fail(app_error_corrupt("Sổ trong gói hỏng"));
    return fail(error_from_json(std::size_t{1}));
  }
  out.text = canonical.take();
  out.id_read = replace.take_replaced();
  return out;
}

Result<RestagedLesson> check_package_lesson(const LessonStore& store, std::string_view text,
                                            std::string_view package_id, std::string_view library_id) {
  auto restaged = restage_lesson(text, library_id);
  if (!restaged) return fail(restaged.error());
  if (auto st = restaged->scan.validate_v2(); !st) return fail(st.error());
  // Compared with the replaced string because the scan already holds library_id. A document
  // without a top-level "id" string has no value here, which equals no package_id, so it is
  // refused as well.
  if (restaged->id_read != package_id) return fail(app_error_corrupt("Mã sổ trong gói không khớp đường dẫn"));
  // ScanValidated::Yes holds only because validate_v2 has passed above; keep that order.
  if (auto st = store.check_new(library_id, restaged->text, restaged->scan, LessonStore::ScanValidated::Yes); !st) {
    return fail(st.error());
  }
  return restaged;
}

}  // namespace vellora
