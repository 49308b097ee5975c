// Asset references of lessons (`asset_refs`): which stored asset a lesson
// uses, one row per (lesson, asset hash). The kind is derived from the MIME
// type; a second reference of the same asset from the same lesson is ignored.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/app_error.h"
#include "services/assets/asset_ref.h"
#include "services/index_db/index_db.h"

namespace vellora {

// "image", "pdf", "model3d", "video" or "slide" for a MIME type.
std::string_view asset_kind_for_mime(std::string_view mime);

// The lesson must have an index row (else E_INPUT on the foreign key).
Status index_add_asset_ref(IndexDb& db, std::string_view lesson_id, const AssetRef& asset, std::int64_t now);

}  // namespace vellora
