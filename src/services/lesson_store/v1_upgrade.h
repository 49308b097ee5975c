// Where the lesson store hands a version-1 document over to be upgraded.
//
// The upgrade turns the parsed version-1 document into a version-2 tree,
// storing its embedded pictures and models as assets of the lesson folder,
// and gives back the student names it took out of the document. It writes
// no lesson file itself; the caller saves the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"

namespace vellora {

struct V1Upgrade {
  std::vector<std::string> student_names;
  nlohmann::json document;
  std::uint64_t dropped_assets = 0;
};

Result<V1Upgrade> upgrade_v1_lesson(const nlohmann::json& v1, const std::filesystem::path& lesson_dir);

}  // namespace vellora
