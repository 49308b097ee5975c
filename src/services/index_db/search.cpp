#include "services/index_db/search.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <unordered_map>

// The system's SQLite is built with the hook that reports each row before
// it changes; its declaration is guarded by this switch.
#define SQLITE_ENABLE_PREUPDATE_HOOK
#include <sqlite3.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "services/index_db/lessons.h"
#include "services/index_db/rows.h"
#include "util/text.h"

namespace vellora {

namespace {

// U+0110 and U+0111 in UTF-8: 0xC4 0x90 and 0xC4 0x91.
constexpr unsigned char kLead = 0xC4;
constexpr unsigned char kCapitalTail = 0x90;
constexpr unsigned char kSmallTail = 0x91;

bool is_word_char(UChar32 c) {
  if (c < 0) return false;  // an invalid byte separates like punctuation
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

// The search: live lessons whose full-text row matches, best BM25 first.
const std::string kSearchSql = std::string("SELECT ") + std::string(kLessonMetaColumnsL) +
                               " FROM lessons_fts f JOIN lessons_index l ON l.id = f.lesson_id"
                               " WHERE lessons_fts MATCH ?1 AND l.is_trashed = 0 ORDER BY bm25(lessons_fts) LIMIT ?2";

// The best ?2 matches, ranked on the full-text index alone. Ties keep the
// order in which the matches are read, as they do in the search above, so
// dropping the rows without a live lesson from this list gives that search's
// order.
constexpr std::string_view kTopRowidsSql =
    "SELECT rowid FROM lessons_fts WHERE lessons_fts MATCH ?1 ORDER BY bm25(lessons_fts) LIMIT ?2";

// The lessons of a list of full-text rows, given as a JSON array of rowids,
// in one statement rather than one per row: a row for each entry, in the
// list's order, with the entry's place after the record's columns and no
// record where the full-text row or its lesson row is missing. A lesson row
// sits under the rowid of its full-text row, so each entry is one lookup by
// integer key.
constexpr int kPlaceColumn = 15;
const std::string kLessonsOfRowsSql = std::string("SELECT ") + std::string(kLessonMetaColumnsL) + ", r.key" +
                                      " FROM json_each(?1) r LEFT JOIN lessons_index l ON l.rowid = r.value";
// The same for a file whose lesson rows are not yet under those rowids: the
// lesson id is read from the table that stores the full-text rows (through
// `lessons_fts` every stored column comes along, the long preview included).
const std::string kLessonsOfRowsByIdSql =
    std::string("SELECT ") + std::string(kLessonMetaColumnsL) + ", r.key" +
    " FROM json_each(?1) r LEFT JOIN lessons_fts_content c ON c.id = r.value LEFT JOIN lessons_index l ON l.id = c.c0";

Result<std::vector<LessonMeta>> run_search(IndexDb& db, std::string_view query, std::int64_t limit) {
  auto st = db.prepare(kSearchSql);
  if (!st) return fail(st.error());
  st->bind(1, query).bind(2, limit);
  return collect_rows(*st, map_lesson_row);
}

Result<std::vector<std::int64_t>> top_rowids(IndexDb& db, std::string_view query, std::int64_t count) {
  auto st = db.prepare(kTopRowidsSql);
  if (!st) return fail(st.error());
  st->bind(1, query).bind(2, count);
  return collect_rows(*st, [](const Statement& row) { return row.integer(0); });
}

// Records read by earlier searches, by the rowid of their full-text row, so
// that a search repeated or refined as the teacher types, or run again after
// the teacher changed one lesson, reads again only the records it has not
// met or that changed. A record stays while nothing could have changed it:
// this connection's writes drop the rows they touch (old and new rowid, seen
// before each change, so a write later undone drops them too), another
// connection's commit or any change of the schema (a table rebuilt under the
// same name, VACUUM) drops them all. Searches inside a caller's transaction,
// which may see writes not yet committed, neither read nor fill it.
class RecordCache {
 public:
  static constexpr std::size_t kMaxRecords = 4096;

  explicit RecordCache(sqlite3* db) : db_(db) { sqlite3_preupdate_hook(db_, &RecordCache::on_row_change, this); }
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;
  ~RecordCache() { sqlite3_preupdate_hook(db_, nullptr, nullptr); }

  // Drops everything unless the file's other writers and its schema are
  // where they were when the records were read.
  void settle(std::int64_t others_version, std::int64_t schema_version) {
    if (others_version == others_version_ && schema_version == schema_version_) return;
    records.clear();
    others_version_ = others_version;
    schema_version_ = schema_version;
  }

  std::unordered_map<std::int64_t, LessonMeta> records;

 private:
  static void on_row_change(void* self, sqlite3*, int, const char* database, const char* table, sqlite3_int64 before,
                            sqlite3_int64 after) {
    if (std::strcmp(database, "main") != 0 || sqlite3_stricmp(table, "lessons_index") != 0) return;
    auto& records = static_cast<RecordCache*>(self)->records;
    records.erase(before);
    records.erase(after);
  }

  sqlite3* db_;
  std::int64_t others_version_ = -1;
  std::int64_t schema_version_ = -1;
};

// A header value of the main database, through a statement kept prepared
// (the pragma's table form parses a statement of its own on every call).
Result<std::int64_t> pragma_value(IndexDb& db, std::string_view pragma) {
  auto st = db.prepare(pragma);
  if (!st) return fail(st.error());
  return single_integer(*st);
}

// The cache fit for this search's view of the file, or none; called inside
// the search's read of the file, once it has begun.
Result<RecordCache*> usable_cache(IndexDb& db, bool callers_transaction) {
  if (callers_transaction) return nullptr;
  // Another connection's commit moves "data_version"; this connection's own
  // commits do not (the cache follows those row by row).
  auto others = pragma_value(db, "PRAGMA data_version");
  if (!others) return fail(others.error());
  auto schema = pragma_value(db, "PRAGMA schema_version");
  if (!schema) return fail(schema.error());
  auto& slot = db.attachment();
  using Held = std::shared_ptr<RecordCache>;
  if (!slot.has_value() || slot.type() != typeid(Held)) slot = std::make_shared<RecordCache>(db.handle());
  auto& cache = *std::any_cast<Held&>(slot);
  cache.settle(*others, *schema);
  return &cache;
}

std::string json_rowids(const std::vector<std::int64_t>& rowids) {
  std::string list;
  list.reserve(rowids.size() * 21 + 2);
  list += '[';
  for (std::int64_t rowid : rowids) {
    if (list.size() > 1) list += ',';
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, rowid).ptr;
    list.append(digits, end);
  }
  list += ']';
  return list;
}

// The records of `rowids`, in that order, for as long as `keep` asks for
// more (`keep` sees each record and says whether to read on); false if the
// rows do not come one for each entry in the list's order or an entry has
// no lesson row.
template <typename Keep>
Result<bool> read_records(IndexDb& db, const std::vector<std::int64_t>& rowids, bool under_fts_rowids, Keep keep) {
  if (rowids.empty()) return true;
  auto st = db.prepare(under_fts_rowids ? kLessonsOfRowsSql : kLessonsOfRowsByIdSql);
  if (!st) return fail(st.error());
  std::string list = json_rowids(rowids);
  st->bind(1, std::string_view(list));
  for (std::int64_t place = 0;; ++place) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return place == static_cast<std::int64_t>(rowids.size());
    auto at = st->integer(kPlaceColumn);
    if (!at) return fail(at.error());
    if (*at != place || st->is_null(0)) return false;
    auto go_on = keep(*st);
    if (!go_on) return fail(go_on.error());
    if (!*go_on) return true;
  }
}

// The live lessons of `rowids`, in that order, at most `limit` of them; none
// if the rows do not come one for each entry in the list's order or an entry
// has no lesson row (which no operation leaves behind: the plain search
// settles such a file, whatever the cause).
Result<std::optional<std::vector<LessonMeta>>> live_lessons(IndexDb& db, const std::vector<std::int64_t>& rowids,
                                                            std::int64_t limit, bool under_fts_rowids,
                                                            RecordCache* cache) {
  using Answer = std::optional<std::vector<LessonMeta>>;
  std::vector<LessonMeta> out;
  out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit, static_cast<std::int64_t>(rowids.size()))));
  auto full = [&] { return static_cast<std::int64_t>(out.size()) >= limit; };
  if (!cache || !under_fts_rowids) {
    // Each record is read straight into its place in the answer, reserved
    // ahead, rather than built aside and moved in.
    auto read = read_records(db, rowids, under_fts_rowids, [&](const Statement& row) -> Result<bool> {
      auto& m = out.emplace_back();
      if (auto done = read_lesson_row(row, m); !done) return fail(done.error());
      if (m.is_trashed) out.pop_back();
      return !full();
    });
    if (!read) return fail(read.error());
    if (!*read) return Answer();
    return Answer(std::move(out));
  }
  std::vector<std::int64_t> missing;
  for (std::int64_t rowid : rowids) {
    if (!cache->records.contains(rowid)) missing.push_back(rowid);
  }
  if (!missing.empty()) {
    if (cache->records.size() + missing.size() > RecordCache::kMaxRecords) cache->records.clear();
    std::size_t next = 0;
    auto read = read_records(db, missing, true, [&](const Statement& row) -> Result<bool> {
      LessonMeta m;
      if (auto done = read_lesson_row(row, m); !done) return fail(done.error());
      cache->records.insert_or_assign(missing[next++], std::move(m));
      return true;
    });
    if (!read) return fail(read.error());
    if (!*read) return Answer();
  }
  for (std::int64_t rowid : rowids) {
    const auto& m = cache->records.at(rowid);
    if (m.is_trashed) continue;
    out.push_back(m);
    if (full()) break;
  }
  return Answer(std::move(out));
}

struct LibraryState {
  std::int64_t trashed = 0;
  bool under_fts_rowids = false;
};

Result<LibraryState> library_state(IndexDb& db) {
  auto st = db.prepare("SELECT COUNT(*) FROM lessons_index WHERE is_trashed = 1");
  if (!st) return fail(st.error());
  auto trashed = single_integer(*st);
  if (!trashed) return fail(trashed.error());
  auto version = pragma_value(db, "PRAGMA user_version");
  if (!version) return fail(version.error());
  return LibraryState{*trashed, *version >= kLessonsUnderFtsRowidsVersion};
}

Result<std::vector<LessonMeta>> ranked_search(IndexDb& db, const std::string& query, std::int64_t limit,
                                              bool callers_transaction) {
  // Only trashed lessons (and full-text rows without a lesson row, which no
  // operation leaves behind) can push a live lesson out of the best matches:
  // the best `limit + trashed` hold the answer unless such rows fill them.
  auto state = library_state(db);
  if (!state) return fail(state.error());
  std::int64_t wanted = limit + state->trashed;
  auto rowids = top_rowids(db, query, wanted);
  if (!rowids) return fail(rowids.error());
  if (rowids->empty()) return std::vector<LessonMeta>{};
  auto cache = usable_cache(db, callers_transaction);
  if (!cache) return fail(cache.error());
  auto live = live_lessons(db, *rowids, limit, state->under_fts_rowids, *cache);
  if (!live) return fail(live.error());
  if (!*live) return run_search(db, query, limit);
  auto& found = **live;
  // Fewer than `limit` from a list that held every match is all there is.
  if (static_cast<std::int64_t>(found.size()) == limit || static_cast<std::int64_t>(rowids->size()) < wanted) {
    return std::move(found);
  }
  // Rows without a lesson took places among the best; the plain search
  // settles it.
  return run_search(db, query, limit);
}

}  // namespace

std::string fold_d_stroke(std::string_view text) {
  std::string out(text);
  // A 0xC4 byte is always a lead byte, so a byte-wise replacement never
  // touches the middle of another sequence.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) != kLead) continue;
    auto tail = static_cast<unsigned char>(out[i + 1]);
    if (tail != kCapitalTail && tail != kSmallTail) continue;
    out.replace(i, 2, tail == kCapitalTail ? "D" : "d");
  }
  return out;
}

std::string fold_for_search(std::string_view text) { return fold_d_stroke(to_nfc(text)); }

std::optional<std::string> build_fts_query(std::string_view text) {
  std::string folded = fold_for_search(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
  auto length = static_cast<std::int32_t>(folded.size());

  std::string query;
  std::size_t terms = 0;
  std::int32_t i = 0;
  while (i < length && terms < kSearchMaxTerms) {
    std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (!is_word_char(c)) continue;
    std::int32_t end = i;
    while (i < length) {
      std::int32_t next = i;
      U8_NEXT(bytes, next, length, c);
      if (!is_word_char(c)) break;
      i = end = next;
    }
    if (terms++ > 0) query += " AND ";
    query += '"';
    query.append(folded, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    query += "\"*";
  }
  if (terms == 0) return std::nullopt;
  return query;
}

Result<std::vector<LessonMeta>> index_search(IndexDb& db, std::string_view text, std::int64_t limit) {
  auto query = build_fts_query(text);
  if (!query) return std::vector<LessonMeta>{};
  limit = std::clamp<std::int64_t>(limit, 1, kSearchMaxLimit);
  // One read of the file for all the statements: each on its own would
  // begin and end a read, which costs about as much as several records. The
  // search only reads, so there is nothing to undo: the savepoint just holds
  // the read, and its two statements stay prepared (parsed anew, they cost
  // about as much as the rest of a search that finds nothing).
  bool callers_transaction = db.in_transaction();
  auto begin = db.prepare("SAVEPOINT search");
  if (!begin) return fail(begin.error());
  if (auto begun = begin->run(); !begun) return fail(begun.error());
  begin->reset();
  auto ranked = ranked_search(db, *query, limit, callers_transaction);
  auto end = db.prepare("RELEASE search");
  if (!end) return fail(end.error());
  if (auto ended = end->run(); !ended) return fail(ended.error());
  return ranked;
}

}  // namespace vellora
