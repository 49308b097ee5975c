#include "platform/secret_store.h"

namespace vellora {

Status validate_key_entry(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 64;
  for (char c : name) {
    bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
    ok = ok && allowed;
  }
  if (!ok) return fail(AppError{ErrorCode::Input, "Tên mục khoá không hợp lệ", false, {}});
  return {};
}

namespace {

// No Secret Service answered, or the keyring stayed locked: the teacher can
// unlock it or start it, so the message says how.
constexpr const char* kSecretStoreUnavailable =
    "Không mở được kho khoá của máy tính. Hãy mở khoá (hoặc khởi động) kho khoá của màn hình làm việc, như GNOME "
    "Keyring hay KWallet, rồi thử lại.";

}  // namespace

AppError secret_store_error(std::string_view op) {
  return with_detail_str(AppError{ErrorCode::SecretStore, kSecretStoreUnavailable, false, {}}, "op", op);
}

}  // namespace vellora
