// Full-text search over `lessons_fts`.
//
// The tokenizer ("unicode61 remove_diacritics 2") folds case and Latin
// diacritics but keeps "đ"/"Đ" as letters of their own; fold_d_stroke turns
// them into "d"/"D" on both sides (the indexed title and preview, and the
// query), which is what lets "dai" find "Đại". Both sides are composed (NFC)
// first: text pasted from a PDF or a web page often writes "ó" as "o" and a
// combining accent, which would otherwise end a word of the query at the
// accent and, in other scripts than Latin, fold apart from the composed letter.
//
// Promises: a query text is built only from letters and digits (ICU's
// Alphabetic property and numeric categories), each word quoted as a prefix
// term, at most eight of them, so it is always valid FTS5 syntax; a text
// without any word gives an empty result without touching the database;
// trashed lessons are never returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "services/index_db/index_db.h"
#include "services/index_db/records.h"

namespace vellora {

inline constexpr std::size_t kSearchMaxTerms = 8;
inline constexpr std::int64_t kSearchMaxLimit = 200;

// Copy of `text` with U+0111 "đ" -> "d" and U+0110 "Đ" -> "D".
std::string fold_d_stroke(std::string_view text);

// The text as the full-text side holds it and as a query reads it: composed
// (NFC), then fold_d_stroke.
std::string fold_for_search(std::string_view text);

// `"piece"* AND "piece"* ...` for the first eight words, or none when the
// text holds no word.
std::optional<std::string> build_fts_query(std::string_view text);

// Best match first; `limit` is clamped to 1..200.
Result<std::vector<LessonMeta>> index_search(IndexDb& db, std::string_view text, std::int64_t limit);

}  // namespace vellora
