/*
 * Checks identifiers byte by byte and makes new ones, from random digits or from a hash of a name.
 * Both random makers draw from one helper and pass its error on as it is, while the hash-based
 * maker gives the same id for the same name.
 */
#include "services/document/ids.h"

#include "services/document/sha256.h"
#include "util/random.h"

namespace vellora {

Status validate_id(std::string_view id) {
  // An empty or over-long id starts out false, so the loop stops before it looks at a byte.
  bool ok = !id.empty() && id.size() <= 128;
  for (char ch : id) {
    if (!ok) break;
    ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  }
  if (!ok) return fail(AppError{ErrorCode::Id, "Mã không hợp lệ", false, {}});
  return {};
}

namespace {

// 24 random bytes are drawn; the first 20 hexadecimal digits are kept.
Result<std::string> random_id_digits() {
  auto hex = random_hex(24);
  if (!hex) return fail(app_error_new(ErrorCode::Io, "Không tạo được token ngẫu nhiên"));
  return hex->substr(0, 20);
}

}  // namespace

Result<std::string> new_prefixed_id(std::string_view prefix) {
  auto digits = random_id_digits();
  if (!digits) return fail(digits.error());
  return std::string(prefix) + "_" + *digits;
}

Result<std::string> new_roster_entry_id() {
  auto digits = random_id_digits();
  if (!digits) return fail(digits.error());
  return "r" + *digits;
}

std::string roster_id_for_name(std::string_view name) { return "r" + sha256_hex(name).substr(0, 16); }

}  // namespace vellora
