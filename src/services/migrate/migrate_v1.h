// The upgrade of a version-1 lesson document to version 2.
//
// Promises: the version-1 value is never changed; the only files created are
// asset files, through the sink, in the order background, pictures, 3-D
// models; an embedded data URL that cannot be decoded, or whose content the
// sink's check refuses, is dropped and counted, never an error; a failure to
// store an asset ends the upgrade.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/assets/asset_store.h"

namespace vellora {

// Where the upgrade puts embedded data: `put` stores bytes of a MIME type as
// an asset of the lesson and answers its reference as a JSON value, or null
// when it leaves the content out (which counts as dropped).
struct MigrationAssetSink {
  std::function<Result<nlohmann::json>(std::string_view bytes, const std::string& mime)> put;
  std::uint64_t dropped = 0;
};

// Judges content about to be stored under an extension: what it refuses is
// left out of the lesson, as what cannot be decoded is.
using MigrationAssetCheck = std::function<Status(std::string_view bytes, std::string_view ext)>;

// A sink that stores into the "assets" folder of `lesson_dir`, what `check`
// passes only.
MigrationAssetSink lesson_asset_sink(AssetStore& assets, const std::filesystem::path& lesson_dir,
                                     MigrationAssetCheck check);
Result<nlohmann::json> store_migrated_asset(AssetStore& assets, const std::filesystem::path& lesson_dir,
                                            std::string_view bytes, const std::string& mime,
                                            const MigrationAssetCheck& check = {});

struct MigrationResult {
  std::vector<std::string> student_names;
  nlohmann::json document;
  std::uint64_t dropped_assets = 0;
};

Result<MigrationResult> migrate_v1_to_v2(const nlohmann::json& v1, MigrationAssetSink& sink);
bool is_sample_roster(const std::vector<std::string>& names);

Result<nlohmann::json> convert_v1_page(const nlohmann::json& page, MigrationAssetSink& sink);
nlohmann::json convert_v1_stroke(const nlohmann::json& stroke);
nlohmann::json convert_v1_shape(const nlohmann::json& shape);
nlohmann::json convert_v1_beautified(const nlohmann::json& item);
// The asset reference of a data URL, or null (not a data URL, or one that
// cannot be decoded, which the sink counts).
Result<nlohmann::json> data_url_to_asset(std::string_view text, MigrationAssetSink& sink);

}  // namespace vellora
