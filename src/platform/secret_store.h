// The operating system's credential store, seen by the core. Every failure
// is E_SECRET_STORE; there is never a plaintext fallback.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace vellora {

// The entry-name rule every store holds its callers to: 1 to 64 bytes of
// ASCII letters, digits, "-", ":" and "_"; else E_INPUT.
Status validate_key_entry(std::string_view name);

// The E_SECRET_STORE error of a key-store operation ("open", "get", "set",
// "delete"); the same message for all of them.
AppError secret_store_error(std::string_view op);

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::optional<std::string>> get(const std::string& name) = 0;
  virtual Status set(const std::string& name, const std::string& secret) = 0;
  virtual Status remove(const std::string& name) = 0;
};

// The desktop keyring through libsecret (the Secret Service over D-Bus).
// Entries are filed under the application's id and the entry name, which
// must pass the key-store entry rule before the keyring is called; a secret
// is kept with its exact length. With no Secret Service to reach, every
// operation fails with E_SECRET_STORE. Holds no state: any thread may call.
std::unique_ptr<SecretStore> make_keyring_secret_store();

// Keeps secrets in process memory only; for tests and for the command-line
// tool, which has no desktop session.
class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& name) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  Status set(const std::string& name, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    entries_[name] = secret;
    return {};
  }
  Status remove(const std::string& name) override {
    std::lock_guard lock(mutex_);
    entries_.erase(name);
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace vellora
