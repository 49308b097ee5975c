#include "services/index_db/search.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "services/index_db/rows.h"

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

// The same answer when the best ?3 matches hold ?2 live lessons. The search
// above reads `lesson_id` from the stored text of every match before it can
// sort (a common word matches most lessons); this one ranks on the
// full-text index alone and reads the stored text of the best ?3 rows only.
const std::string kTopSearchSql =
    "WITH top(r, s) AS MATERIALIZED (SELECT rowid, bm25(lessons_fts) FROM lessons_fts WHERE lessons_fts MATCH ?1 "
    "ORDER BY 2 LIMIT ?3) SELECT " +
    std::string(kLessonMetaColumnsL) +
    " FROM top CROSS JOIN lessons_fts f ON f.rowid = top.r CROSS JOIN lessons_index l ON l.id = f.lesson_id"
    " WHERE l.is_trashed = 0 ORDER BY top.s LIMIT ?2";

Result<std::vector<LessonMeta>> run_search(IndexDb& db, const std::string& sql, std::string_view query,
                                           std::int64_t limit, std::int64_t top = 0) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, query).bind(2, limit);
  if (top > 0) st->bind(3, top);
  return collect_rows(*st, map_lesson_row);
}

Result<std::int64_t> count_trashed(IndexDb& db) {
  auto st = db.prepare("SELECT COUNT(*) FROM lessons_index WHERE is_trashed = 1");
  if (!st) return fail(st.error());
  return single_integer(*st);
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

std::optional<std::string> build_fts_query(std::string_view text) {
  std::string folded = fold_d_stroke(text);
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

  // Only trashed lessons (and full-text rows without a lesson row, which no
  // operation leaves behind) can push a live lesson out of the best matches.
  auto trashed = count_trashed(db);
  if (!trashed) return fail(trashed.error());
  auto found = run_search(db, kTopSearchSql, *query, limit, limit + *trashed);
  if (!found || static_cast<std::int64_t>(found->size()) == limit) return found;
  // Fewer than `limit`: either that is all there is, or rows without a
  // lesson took places among the best; the plain search settles it.
  return run_search(db, kSearchSql, *query, limit);
}

}  // namespace vellora
