/*
 * Records which stored asset a lesson uses, filing each row under a kind worked out from the MIME
 * type's prefix.
 */
#include "services/index_db/asset_refs.h"

namespace vellora {

std::string_view asset_kind_for_mime(std::string_view mime) {
  // Shorter than "image/", the shortest prefix tested, so nothing below could match.
  if (mime.size() < 6) return "slide";
  if (mime.starts_with("image/")) return "image";
  if (mime == "application/pdf") return "pdf";
  if (mime.starts_with("model/")) return "model3d";
  if (mime.starts_with("video/")) return "video";
  return "slide";
}

Status index_add_asset_ref(IndexDb& db, std::string_view lesson_id, const AssetRef& asset, std::int64_t now) {
  // A repeated (lesson, hash) pair keeps its first row and still succeeds; IGNORE does not cover
  // foreign keys, so an unknown lesson fails.
  auto st = db.prepare(
      "INSERT OR IGNORE INTO asset_refs (lesson_id, asset_hash, ext, kind, mime_type, size_bytes, created_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!st) return fail(st.error());
  st->bind(1, lesson_id)
      .bind(2, std::string_view(asset.asset_hash))
      .bind(3, std::string_view(asset.ext))
      .bind(4, asset_kind_for_mime(asset.mime))
      .bind(5, std::string_view(asset.mime))
      .bind(6, static_cast<std::int64_t>(asset.bytes))
      .bind(7, now);
  return st->run();
}

}  // namespace vellora
