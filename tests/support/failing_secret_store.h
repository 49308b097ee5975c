#pragma once

#include "platform/secret_store.h"
#include "services/key_store/key_store.h"

namespace vellora::test {

// A key store whose every operation fails, as the desktop keyring does when
// no Secret Service runs.
class FailingSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string&) override { return fail(secret_store_error("get")); }
  Status set(const std::string&, const std::string&) override { return fail(secret_store_error("set")); }
  Status remove(const std::string&) override { return fail(secret_store_error("delete")); }
};

}  // namespace vellora::test
