#include "services/lesson_store/lesson_store.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "services/assets/asset_store.h"
#include "services/document/canonical_json.h"
#include "services/document/ids.h"
#include "services/document/lesson_reader.h"
#include "services/document/sha256.h"
#include "services/files/picture_check.h"
#include "services/lesson_store/swap_journal.h"
#include "services/migrate/migrate_v1.h"
#include "util/atomic_file.h"
#include "util/joined_task.h"
#include "util/json_fields.h"
#include "util/read_file.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr const char* kCurrent = "lesson.json";
constexpr const char* kPrevious = "lesson.prev.json";
constexpr const char* kTemporary = "lesson.json.tmp";
constexpr const char* kV1Backup = "lesson.v1.bak.json";
constexpr const char* kCorrupt = "lesson.corrupt.json";

// A lesson folder that cannot be looked into (no permission, a file where
// the folder must be, a failing disk) is not a lesson that is gone: the
// teacher is told which folder, and why. Nothing when it can be.
Status lesson_folder_readable(const fs::path& dir, const fs::path& current) {
  struct stat st {};
  if (::stat(current.c_str(), &st) == 0 || errno == ENOENT) return {};
  int err = errno;
  AppError error = error_from_errno(err);
  bool permission = err == EACCES || err == EPERM;
  error.message = (permission ? "Không có quyền đọc thư mục sổ " : "Không đọc được thư mục sổ ") + dir.string() +
                  (permission ? ". Hãy cấp cho tài khoản của bạn quyền đọc thư mục này." : ".");
  return fail(std::move(error));
}

AppError id_mismatch() { return app_error_new(ErrorCode::Id, "Mã sổ trong JSON không khớp"); }

AppError corrupt_file(bool has_prev) {
  return with_detail_flag(app_error_new(ErrorCode::Corrupt, "Tệp sổ bị hỏng"), "hasPrev", has_prev);
}

// A stored text parsed once into its canonical form and what it holds.
struct ReadBack {
  std::string canonical;
  LessonScan scan;
};

// The quick reader takes the texts the app writes; what it declines (no
// JSON, or a rare form) is read again by the event reader, which answers
// for it.
std::optional<ReadBack> canonicalize(std::string_view text, OpenedTextForm form = {}) {
  auto writer = [&] {
    return CanonicalJsonWriter(text.size(), form.quoted ? CanonicalTextForm::Quoted : CanonicalTextForm::Plain,
                               form.lead);
  };
  {
    CanonicalJsonWriter quick = writer();
    LessonScan scan;
    if (read_lesson_text(text, quick, scan)) return ReadBack{quick.take(), std::move(scan)};
  }
  CanonicalJsonWriter full = writer();
  LessonScan scan;
  TeeSink tee(full, scan);
  if (!parse_json_events(text, tee, NumberValues::Exact)) return std::nullopt;
  return ReadBack{full.take(), std::move(scan)};
}

// A stored file that fails to parse: not UTF-8 text is a failed read, the
// rest is a damaged document. (A successful parse has checked the encoding
// of the whole text, since JSON outside its strings is ASCII.)
AppError unreadable(std::string_view text) {
  if (!is_valid_utf8(text)) return error_from_io(IoKind::InvalidData);
  return app_error_new(ErrorCode::Corrupt, "Tệp sổ bị hỏng");
}

bool usable_text(std::string_view text, std::string_view id) {
  LessonScan scan;
  return scan_lesson_text(text, scan) && scan.usable_for(id);
}

// A rename that must survive a power cut: a folder flush that fails is the
// call's failure, though the rename itself is already visible.
Status rename_synced(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(error_from_errno(errno));
  return sync_directory(to.parent_path());
}

// Makes the usable current file the previous save. A hard link carries the
// same bytes without writing them again; where links are refused the text
// (read now when the caller has not) is copied. Either way previous is
// replaced in one rename.
Status keep_as_previous(const fs::path& current, const fs::path& previous,
                        const std::optional<std::string>& current_text) {
  struct stat st {};
  if (::lstat(current.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    fs::path staged = atomic_temp_path(previous);
    ::unlink(staged.c_str());
    if (::link(current.c_str(), staged.c_str()) == 0) return rename_synced(staged, previous);
  }
  if (current_text) return write_file_atomic(previous, *current_text);
  auto text = read_file(current);
  if (!text) return fail(text.error());
  return write_file_atomic(previous, *text);
}

// The failure of a swap whose putting back failed too.
AppError rollback_failed(AppError error, const AppError& rollback) {
  error = with_detail_flag(std::move(error), "rollbackFailed", true);
  error = with_detail_str(std::move(error), "rollbackCode", error_code_name(rollback.code));
  if (auto kind = rollback.detail.find("kind"); kind != rollback.detail.end()) {
    error.detail["rollbackKind"] = kind->second;
  }
  return error;
}

Status run_prepare(const LessonSwapSteps& steps) { return steps.prepare ? steps.prepare() : Status{}; }

Status run_confirm(const LessonSwapSteps& steps, const LessonScan& scan, const std::string& checksum) {
  return steps.confirm ? steps.confirm(scan, checksum) : Status{};
}

// A failed save or restore takes back what it wrote before any file moved:
// its temporary file and a lesson folder it created.
void drop_unswapped(const fs::path& temporary, const fs::path& dir, bool created_dir) {
  ::unlink(temporary.c_str());
  if (created_dir) ::rmdir(dir.c_str());
}

bool later_than(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool is_regular(const struct stat& st) { return S_ISREG(st.st_mode); }

// Whether two regular files hold the same bytes: one file under two names,
// or a copy made where links were refused. A file that cannot be read
// counts as different.
bool same_bytes(const fs::path& a, const struct stat& sa, const fs::path& b, const struct stat& sb) {
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (sa.st_size != sb.st_size) return false;
  auto ta = read_file(a);
  auto tb = ta ? read_file(b) : ta;
  return ta && tb && *ta == *tb;
}

// Whether `dir` holds anything but folders, at any depth. A folder that
// cannot be read counts as holding something.
bool holds_a_file(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::directory || type_ec) return true;
    if (holds_a_file(it->path())) return true;
  }
  return static_cast<bool>(ec);
}

// Removes `dir` and the folders in it, deepest first. Only empty folders
// are removed, so a file that appears meanwhile stays, with the folders
// that lead to it.
bool remove_empty_folders(const fs::path& dir) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) folders.push_back(it->path());
  }
  for (const auto& folder : folders) (void)remove_empty_folders(folder);
  return ::rmdir(dir.c_str()) == 0;
}

}  // namespace

// `written`: the temporary file as it stood once flushed, before it became
// the current one (a rename keeps its inode and modification time).
LessonStore::SavedCurrent LessonStore::saved_current(std::size_t size, const std::string& checksum,
                                                     const struct stat& written) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  bool known = written.st_ino != 0;
  return SavedCurrent{size,           checksum,        written.st_dev,
                      written.st_ino, written.st_mtim, known && later_than(now, written.st_mtim)};
}

bool LessonStore::unchanged_since_saved(const SavedCurrent& saved, const struct stat& st) {
  return saved.settled && saved.device == st.st_dev && saved.inode == st.st_ino &&
         saved.size == static_cast<std::size_t>(st.st_size) && same_time(saved.modified, st.st_mtim);
}

namespace {

OpenedLessonFile opened_v2(ReadBack read, bool quoted, std::optional<std::string> recovered, std::string checksum) {
  OpenedLessonFile out;
  out.json = std::move(read.canonical);
  out.json_quoted = quoted;
  out.recovered_from = std::move(recovered);
  out.scan = std::move(read.scan);
  out.checksum_sha256 = std::move(checksum);
  return out;
}

}  // namespace

Result<fs::path> lesson_file_path(const fs::path& data_dir, std::string_view id) {
  if (auto st = validate_id(id); !st) return fail(st.error());
  return data_dir / "lessons" / std::string(id);
}

fs::path lesson_current_path(const fs::path& lesson_dir) { return lesson_dir / kCurrent; }

LessonStore::LessonStore(fs::path data_dir, AssetStore& assets, const Config& config)
    : data_dir_(std::move(data_dir)), assets_(assets), max_bytes_(config.lesson_max_bytes) {}

Result<fs::path> LessonStore::lesson_dir(std::string_view id) const {
  auto dir = lesson_file_path(data_dir_, id);
  if (!dir) return dir;
  if (auto st = lesson_folder_readable(*dir, *dir / kCurrent); !st) return fail(st.error());
  return dir;
}

Result<OpenedLessonFile> LessonStore::open(std::string_view id, OpenedTextForm form) {
  auto dir = lesson_dir(id);
  if (!dir) return fail(dir.error());
  // What saves and imports killed in this lesson left goes once it is
  // opened, whether or not anything is written to it afterwards.
  remove_leftovers_once(*dir);
  remove_asset_leftovers(*dir);
  fs::path current = *dir / kCurrent, previous = *dir / kPrevious, temporary = *dir / kTemporary;

  std::string text;
  std::optional<ReadBack> read;
  std::optional<std::string> recovered;
  // The checksum of the file as stored takes a pass of its own beside the
  // parse.
  std::optional<JoinedTask<std::string>> summed;
  if (is_regular_file_at(current)) {
    auto t = read_file(current);
    if (!t) return fail(corrupt_file(is_regular_file_at(previous)));
    text = std::move(*t);
    summed.emplace([&text] { return sha256_hex(text); });
    read = canonicalize(text, form);
    if (!read) return fail(corrupt_file(is_regular_file_at(previous)));
  } else {
    for (auto [path, name] : {std::pair{temporary, "tmp"}, std::pair{previous, "prev"}}) {
      if (!is_regular_file_at(path)) continue;
      auto t = read_file(path);
      if (!t) continue;
      auto r = canonicalize(*t, form);
      if (!r || !r->scan.usable_for(id)) continue;
      read = std::move(r);
      text = std::move(*t);
      recovered = name;
      break;
    }
    if (!read) return fail(app_error_new(ErrorCode::NotFound, "Không tìm thấy sổ"));
  }

  auto version = read->scan.schema_version();
  if (!version) return fail(version.error());
  if (auto st = check_schema_version(*version); !st) return fail(st.error());
  // The files below take the plain text; a quoted one is made again for
  // them (seldom: a recovery or an upgrade).
  std::string remade;
  auto plain_canonical = [&]() -> std::string_view {
    if (!form.quoted) return read->canonical;
    remade = canonicalize(text)->canonical;
    return remade;
  };

  if (*version == 2) {
    // A document taken from previous is stored again in canonical form.
    std::string checksum;
    if (recovered == "tmp") {
      if (auto st = rename_synced(temporary, current); !st) return fail(st.error());
    } else if (recovered == "prev") {
      std::string_view plain = plain_canonical();
      if (auto st = write_file_atomic(current, plain); !st) return fail(st.error());
      checksum = sha256_hex(plain);
    }
    if (checksum.empty()) checksum = summed ? summed->get() : sha256_hex(text);
    text = {};
    return opened_v2(std::move(*read), form.quoted, std::move(recovered), std::move(checksum));
  }

  // Version 1: keep the document as first found, then hand it over.
  summed.reset();
  fs::path backup = *dir / kV1Backup;
  if (!is_regular_file_at(backup)) {
    if (auto st = write_file_atomic(backup, plain_canonical()); !st) return fail(st.error());
  }
  auto tree = read_json(text);
  if (!tree) return fail(corrupt_file(is_regular_file_at(previous)));
  text = {};
  // An embedded picture is stored only when it passes the check of every
  // stored picture; one it refuses counts with those that cannot be decoded.
  auto sink = lesson_asset_sink(assets_, *dir, check_stored_picture);
  auto upgraded = migrate_v1_to_v2(*tree, sink);
  if (!upgraded) return fail(upgraded.error());
  OpenedLessonFile out;
  out.migrated_from = 1;
  out.json = canonical_json_text(upgraded->document);
  out.student_names = std::move(upgraded->student_names);
  out.recovered_from = std::move(recovered);
  out.dropped_assets = upgraded->dropped_assets;
  out.needs_save = true;
  out.scan = scan_lesson_value(upgraded->document);
  return out;
}

Status LessonStore::check_size(std::string_view text) const {
  if (text.size() > max_bytes_) {
    return fail(app_error_new(ErrorCode::TooLarge, "Sổ vượt " + std::to_string(max_bytes_ >> 20) + " MB"));
  }
  return {};
}

Status LessonStore::check_text(std::string_view id, std::string_view text, LessonScan& scan) const {
  if (auto st = check_size(text); !st) return st;
  if (!scan_lesson_text(text, scan)) return fail(app_error_input("JSON sổ không hợp lệ"));
  return check_scanned(id, scan);
}

Status LessonStore::check_scanned(std::string_view id, const LessonScan& scan) {
  if (auto st = scan.validate_v2(); !st) return st;
  if (scan.id() != id) return fail(id_mismatch());
  return {};
}

Status LessonStore::check_new(std::string_view id, std::string_view text, const LessonScan& scan,
                              ScanValidated validated) const {
  if (auto st = validate_id(id); !st) return st;
  if (auto st = check_size(text); !st) return st;
  if (validated == ScanValidated::No) return check_scanned(id, scan);
  if (scan.id() != id) return fail(id_mismatch());
  return {};
}

Result<std::string> LessonStore::stage_new(const fs::path& dir, std::string_view id, std::string_view text,
                                           const LessonScan& scan) const {
  if (auto st = check_new(id, text, scan); !st) return fail(st.error());
  return stage_checked(dir, text);
}

Result<std::string> LessonStore::stage_checked(const fs::path& dir, std::string_view text) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(error_from_io(ec));
  auto file = FileWriter::create(dir / kCurrent);
  if (!file) return fail(file.error());
  if (auto st = file->write(text); !st) return fail(st.error());
  if (auto st = file->close(); !st) return fail(st.error());
  return sha256_hex(text);
}

Result<SavedLessonFile> LessonStore::save_scanned(std::string_view id, std::string_view text,
                                                  const LessonSwapSteps& steps) {
  auto dir = lesson_dir(id);
  if (!dir) return fail(dir.error());
  if (auto st = check_size(text); !st) return fail(st.error());
  // The check, the checksum and the write of the temporary file each take a
  // whole pass over the text, so they run side by side; a text the check
  // refuses is answered as before, ahead of any other failure, and its
  // temporary file is taken back.
  LessonScan scan;
  JoinedTask<Status> checked([&] { return check_text(id, text, scan); });
  JoinedTask<std::string> summed([text] { return sha256_hex(text); });
  auto check_first = [&](const AppError& otherwise) -> AppError {
    Status st = checked.get();
    return st ? otherwise : st.error();
  };

  auto guard = saved_currents_.lock();
  if (!guard) return fail(check_first(guard.error()));
  std::error_code ec;
  bool created_dir = !fs::exists(*dir, ec);
  fs::create_directories(*dir, ec);
  if (ec) return fail(check_first(error_from_io(ec)));
  fs::path current = *dir / kCurrent, previous = *dir / kPrevious, temporary = *dir / kTemporary;
  auto give_up = [&](const AppError& error) {
    drop_unswapped(temporary, *dir, created_dir);
    return fail(error);
  };
  auto& known = **guard;
  std::optional<std::string> old;
  // Whether the current file is usable, and so becomes the previous one:
  // a file that still holds exactly what the last save put there was
  // checked then; any other is judged afresh. Also a pass of its own.
  JoinedTask<bool> old_usable([&]() -> bool {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (auto it = known.find(current.string()); it != known.end() && unchanged_since_saved(it->second, st)) return true;
    auto read = read_file(current);
    if (!read) return false;
    auto it = known.find(current.string());
    bool usable = (it != known.end() && it->second.size == read->size() && it->second.checksum == sha256_hex(*read)) ||
                  usable_text(*read, id);
    if (usable) old = std::move(*read);
    return usable;
  });
  bool keep_old = false;
  struct stat written {};
  {
    Status st = write_file_synced(temporary, text);
    // Without its identity the file is simply read by the next save.
    if (st && ::stat(temporary.c_str(), &written) != 0) written = {};
    Status checked_st = checked.get();
    if (!checked_st) return give_up(checked_st.error());
    if (!st) return give_up(st.error());
    keep_old = old_usable.get();
  }
  std::string checksum = summed.get();
  if (auto st = run_prepare(steps); !st) return give_up(st.error());

  SwapJournal journal;
  auto swap = [&]() -> Status {
    if (keep_old) {
      if (auto st = journal.keep(previous); !st) return st;
      if (auto st = journal.keep(current); !st) return st;
      if (auto st = keep_as_previous(current, previous, old); !st) return st;
    }
    if (auto st = journal.keep(current); !st) return st;
    known.erase(current.string());
    return journal.place(temporary, current);
  };
  Status done = swap();
  old.reset();
  if (done) done = run_confirm(steps, scan, checksum);
  if (!done) {
    if (auto undone = journal.undo(); !undone) return fail(rollback_failed(done.error(), undone.error()));
    return give_up(done.error());
  }
  journal.forget();
  known.insert_or_assign(current.string(), saved_current(text.size(), checksum, written));
  return SavedLessonFile{std::move(checksum), std::move(scan)};
}

Result<std::string> LessonStore::save(std::string_view id, std::string_view text) {
  auto saved = save_scanned(id, text);
  if (!saved) return fail(saved.error());
  return std::move(saved->checksum_sha256);
}

Result<std::string> LessonStore::restore_previous(std::string_view id, const LessonSwapSteps& steps) {
  auto dir = lesson_dir(id);
  if (!dir) return fail(dir.error());
  auto guard = saved_currents_.lock();
  if (!guard) return fail(guard.error());
  fs::path current = *dir / kCurrent, previous = *dir / kPrevious, temporary = *dir / kTemporary;
  if (!is_regular_file_at(previous)) {
    return fail(app_error_new(ErrorCode::NotFound, "Chưa có bản lưu trước để khôi phục"));
  }
  std::optional<ReadBack> read;
  {
    auto text = read_file(previous);
    if (!text) return fail(text.error());
    read = canonicalize(*text);
    if (!read) return fail(unreadable(*text));
  }
  auto version = read->scan.schema_version();
  if (!version) return fail(version.error());
  if (auto st = check_schema_version(*version); !st) return fail(st.error());
  if (!read->scan.usable_for(id)) return fail(app_error_new(ErrorCode::Corrupt, "Bản dự phòng cũng không dùng được"));

  // The restored text is written in full before any file moves: a full disk
  // then refuses the restore with every version where it was.
  auto give_up = [&](const AppError& error) {
    drop_unswapped(temporary, *dir, false);
    return fail(error);
  };
  if (auto st = write_file_synced(temporary, read->canonical); !st) return give_up(st.error());
  std::optional<std::string> old;
  bool has_current = is_regular_file_at(current);
  if (has_current) {
    auto text = read_file(current);
    if (text && usable_text(*text, id)) old = std::move(*text);
  }
  if (auto st = run_prepare(steps); !st) return give_up(st.error());

  SwapJournal journal;
  auto swap = [&]() -> Status {
    if (auto st = journal.keep(current); !st) return st;
    if (old) {
      if (auto st = journal.keep(previous); !st) return st;
      if (auto st = keep_as_previous(current, previous, old); !st) return st;
    } else if (has_current) {
      fs::path corrupt = *dir / kCorrupt;
      if (auto st = journal.keep(corrupt); !st) return st;
      if (auto st = rename_synced(current, corrupt); !st) return st;
    }
    (*guard)->erase(current.string());
    return journal.place(temporary, current);
  };
  Status done = swap();
  old.reset();
  if (done) done = run_confirm(steps, read->scan, sha256_hex(read->canonical));
  if (!done) {
    if (auto undone = journal.undo(); !undone) return fail(rollback_failed(done.error(), undone.error()));
    return give_up(done.error());
  }
  journal.forget();
  return std::move(read->canonical);
}

// Each ".undo" file is judged against the file it kept:
//  - the same bytes: nothing was moved, the ".undo" file goes;
//  - the name is empty, or holds bytes that another of current, previous
//    and set-aside also holds: the swap moved that file and was cut off
//    before its last rename (which makes current a file no ".undo" holds),
//    so the kept file is put back. A previous that is the current file
//    itself is exactly such a cut;
//  - the name holds bytes found nowhere else: the swap put them there and
//    stands, and what the ".undo" file kept was replaced for good.
// Current is judged first, as putting it back can make a copy of another.
Status LessonStore::settle_swap(std::string_view id) {
  auto dir = lesson_dir(id);
  if (!dir) return fail(dir.error());
  const fs::path names[] = {*dir / kCurrent, *dir / kPrevious, *dir / kCorrupt};
  const fs::path temporary = *dir / kTemporary;
  struct stat st {};
  auto undo_left = [&] {
    for (const auto& name : names) {
      if (::lstat(undo_path(name).c_str(), &st) == 0 && is_regular(st)) return true;
    }
    return false;
  };
  bool has_temporary = ::lstat(temporary.c_str(), &st) == 0 && is_regular(st);
  if (!has_temporary && !undo_left()) return {};

  Status result;
  auto failed = [&result](int err) {
    if (result) result = fail(error_from_errno(err));
  };
  bool changed = false;
  for (const auto& name : names) {
    fs::path undo = undo_path(name);
    struct stat kept {};
    struct stat now {};
    if (::lstat(undo.c_str(), &kept) != 0 || !is_regular(kept)) continue;
    bool put_back;
    if (::lstat(name.c_str(), &now) != 0) {
      if (errno != ENOENT) {
        failed(errno);
        continue;
      }
      put_back = true;
    } else if (!is_regular(now)) {
      put_back = true;  // a rename over a folder fails and is reported
    } else if (same_bytes(name, now, undo, kept)) {
      put_back = false;
    } else {
      put_back = false;
      for (const auto& other : names) {
        struct stat o {};
        if (other != name && ::lstat(other.c_str(), &o) == 0 && is_regular(o) && same_bytes(name, now, other, o)) {
          put_back = true;
        }
      }
    }
    int done = put_back ? ::rename(undo.c_str(), name.c_str()) : ::unlink(undo.c_str());
    if (done != 0) {
      failed(errno);
    } else {
      changed = true;
    }
  }
  // The temporary file is an unfinished save's, which a crash lost, once
  // every file is back and current holds a usable lesson; where current
  // does not, an open may still need it.
  if (has_temporary && !undo_left()) {
    auto text = read_file(names[0]);
    if (text && usable_text(*text, id)) {
      if (::unlink(temporary.c_str()) != 0) {
        failed(errno);
      } else {
        changed = true;
      }
    }
  }
  if (changed) {
    if (auto synced = sync_directory(*dir); !synced && result) result = synced;
  }
  return result;
}

std::optional<LessonVersionInfo> summarize_lesson_file(const fs::path& path, std::string_view id) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  LessonScan scan;
  if (!scan_lesson_text(*bytes, scan) || !scan.usable_for(id)) return std::nullopt;
  return LessonVersionInfo{scan.updated_at_ms(), scan.page_count(), scan.stroke_count(), bytes->size(),
                           sha256_hex(*bytes)};
}

Result<LessonHistory> LessonStore::history(std::string_view id) const {
  auto dir = lesson_dir(id);
  if (!dir) return fail(dir.error());
  return LessonHistory{summarize_lesson_file(*dir / kCurrent, id), summarize_lesson_file(*dir / kPrevious, id),
                       is_regular_file_at(*dir / kV1Backup)};
}

std::vector<std::string> LessonStore::list_ids() const {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(data_dir_ / "lessons", ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec)) continue;
    std::string name = it->path().filename().string();
    if (is_valid_utf8(name) && validate_id(name)) out.push_back(std::move(name));
  }
  return out;
}

// Removing a folder that cannot be looked into is still tried.
Status LessonStore::remove(std::string_view id) {
  auto dir = lesson_file_path(data_dir_, id);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  (void)fs::symlink_status(*dir, ec);
  if (ec) return {};
  fs::remove_all(*dir, ec);
  if (ec) return fail(error_from_io(ec));
  return {};
}

bool LessonStore::remove_if_empty(std::string_view id) {
  auto dir = lesson_file_path(data_dir_, id);
  return dir && !holds_a_file(*dir) && remove_empty_folders(*dir);
}

nlohmann::ordered_json lesson_version_info_json(const LessonVersionInfo& info) {
  using V = LessonVersionInfo;
  static constexpr auto fields =
      json_fields(json_field("updatedAtMs", &V::updated_at_ms), json_field("pageCount", &V::page_count),
                  json_field("strokeCount", &V::stroke_count), json_field("sizeBytes", &V::size_bytes),
                  json_field("checksumSha256", &V::checksum_sha256));
  return write_json_fields(info, fields);
}

nlohmann::ordered_json lesson_history_json(const LessonHistory& history) {
  using H = LessonHistory;
  static constexpr auto fields = json_fields(json_field("current", &H::current, lesson_version_info_json),
                                             json_field("previous", &H::previous, lesson_version_info_json),
                                             json_field("hasV1Backup", &H::has_v1_backup));
  return write_json_fields(history, fields);
}

}  // namespace vellora
