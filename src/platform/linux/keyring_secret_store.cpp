/*
 * Stores secrets in the desktop keyring through libsecret's blocking calls, one item for each
 * entry name under the application's identifier. Every operation checks the name first and then
 * uses the same schema and the same two attributes, so what one stores the others find. Errors are
 * built from the operation's name alone, without the library's message. A secret that is not there
 * is no failure: reading gives an empty optional and removing succeeds.
 */
#include <libsecret/secret.h>

#include <memory>

#include "platform/known_folders.h"
#include "platform/secret_store.h"
#include "util/text.h"

namespace vellora {

namespace {

// Other builds find the keys only through the same schema name and
// attributes, so these are stored state, not a choice to revisit.
const SecretSchema kSchema = {
    kAppIdentifier,
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// The largest secret a credential of the desktop's first home could hold,
// counted in its UTF-16 form; keys stay far below it.
constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

// Works from UTF-8 lead bytes: continuation bytes add nothing, and a lead byte from 0xF0 up stands
// for a surrogate pair. The two bytes C3 A9 make one unit, so 2 bytes; a four-byte emoji makes two
// units, so 4.
std::size_t utf16_bytes(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units * 2;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

class KeyringSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& name) override {
    if (auto ok = validate_key_entry(name); !ok) return fail(ok.error());
    GError* raw = nullptr;
    // The attribute pairs are variadic and must end with nullptr, or libsecret would read past the
    // arguments.
    std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
        &kSchema, nullptr, &raw, "service", kAppIdentifier, "entry", name.c_str(), nullptr));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (error) return fail(secret_store_error("get"));
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The length comes from the value, not from a terminator, so a zero byte inside the secret
    // does not cut it short.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(secret)) return fail(secret_store_error("get"));
    return std::optional<std::string>(std::move(secret));
  }

  Status set(const std::string& name, const std::string& secret) override {
    if (auto ok = validate_key_entry(name); !ok) return fail(ok.error());
    // ASCII text doubles in UTF-16, so 1280 such characters just fit and 1281 are refused before
    // the keyring is asked.
    if (utf16_bytes(secret) > kMaxSecretUtf16Bytes) return fail(secret_store_error("set"));
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::string label = std::string("Vellora ") + name;
    GError* raw = nullptr;
    // Storing under attributes that already match an item in the collection updates that item, so
    // setting a name twice leaves one secret. The label is for display and plays no part in
    // lookups.
    gboolean stored =
        secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                          &raw, "service", kAppIdentifier, "entry", name.c_str(), nullptr);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (error || !stored) return fail(secret_store_error("set"));
    return {};
  }

  Status remove(const std::string& name) override {
    if (auto ok = validate_key_entry(name); !ok) return fail(ok.error());
    GError* raw = nullptr;
    // False without an error means there was nothing to remove.
    secret_password_clear_sync(&kSchema, nullptr, &raw, "service", kAppIdentifier, "entry", name.c_str(), nullptr);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (error) return fail(secret_store_error("delete"));
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_keyring_secret_store() { return std::make_unique<KeyringSecretStore>(); }

}  // namespace vellora
