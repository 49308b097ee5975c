#include "services/lesson_store/v1_upgrade.h"

namespace vellora {

// Version-1 documents are not converted yet: they are reported as a version
// this build cannot open, and their file is left as it is.
Result<V1Upgrade> upgrade_v1_lesson(const nlohmann::json&, const std::filesystem::path&) {
  return fail(with_detail_number(app_error_new(ErrorCode::Version, "Chưa mở được sổ phiên bản 1"), "schemaVersion", 1));
}

}  // namespace vellora
