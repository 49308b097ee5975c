/*
 * Keeps text settings in `app_kv`, one value per key, with the time of the last write. A missing
 * key is a normal answer, distinct from a database error.
 */
#include "services/index_db/settings.h"

namespace vellora {

Result<std::optional<std::string>> kv_get(IndexDb& db, std::string_view key) {
  auto st = db.prepare("SELECT v FROM app_kv WHERE k = ?1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  auto value = st->text(0);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Status kv_set(IndexDb& db, std::string_view key, std::string_view value, std::int64_t now) {
  // The conflict clause makes one statement serve both new and existing keys: a second write
  // replaces the value and time in place.
  auto st = db.prepare(
      "INSERT INTO app_kv (k, v, updated_at_ms) VALUES (?1, ?2, ?3) ON CONFLICT(k) DO UPDATE SET v = excluded.v, "
      "updated_at_ms = excluded.updated_at_ms");
  if (!st) return fail(st.error());
  st->bind(1, key).bind(2, value).bind(3, now);
  return st->run();
}

Result<std::vector<std::string>> kv_keys_with_prefix(IndexDb& db, std::string_view prefix) {
  // Comparing the leading characters, rather than using LIKE, keeps "%" and "_" literal and case
  // significant: prefix "a_" finds "a_b" but not "axb" or "A_b".
  auto st = db.prepare("SELECT k FROM app_kv WHERE substr(k, 1, length(?1)) = ?1 ORDER BY k");
  if (!st) return fail(st.error());
  st->bind(1, prefix);
  std::vector<std::string> keys;
  while (true) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return keys;
    auto key = st->text(0);
    if (!key) return fail(key.error());
    keys.push_back(std::move(*key));
  }
}

Status kv_delete(IndexDb& db, std::string_view key) {
  auto st = db.prepare("DELETE FROM app_kv WHERE k = ?1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  return st->run();
}

}  // namespace vellora
