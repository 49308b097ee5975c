// The desktop keyring store against a real Secret Service. These run only
// inside tests/platform/keyring_session.sh, which starts a private D-Bus
// session with an unlocked gnome-keyring ("running"), or points the process
// at a bus that is not there ("absent").
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/secret_store.h"

using namespace vellora;

namespace {

std::string session() {
  const char* v = std::getenv("VELLORA_KEYRING_SESSION");
  return v ? v : "";
}

AppError store_error(const std::string& op) {
  AppError e{ErrorCode::SecretStore,
             "Không mở được kho khoá của máy tính. Hãy mở khoá (hoặc khởi động) kho khoá của màn hình làm việc, như "
             "GNOME Keyring hay KWallet, rồi thử lại.",
             false,
             {}};
  e.detail["op"] = op;
  return e;
}

}  // namespace

TEST(KeyringSecretStore, KeepsSecretsWithTheirExactLength) {
  if (session() != "running") GTEST_SKIP() << "needs a keyring session: run tests/platform/keyring_session.sh";
  auto store = make_keyring_secret_store();
  const std::string secrets[] = {"AIzaSyD-exampleexample", std::string("key-with-nul\0", 13), "khoá-ảơốữ-✓-𝑥"};
  for (const auto& secret : secrets) {
    ASSERT_TRUE(store->set("byok:gemini", secret));
    // A fresh store finds it: nothing is cached in the object.
    auto read = make_keyring_secret_store()->get("byok:gemini");
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(*read);
    EXPECT_EQ(**read, secret);
  }
  EXPECT_FALSE(store->get("byok:openai").value());
  ASSERT_TRUE(store->remove("byok:gemini"));
  EXPECT_FALSE(store->get("byok:gemini").value());
  EXPECT_TRUE(store->remove("byok:gemini"));  // a missing entry is no error

  // A secret too long for any credential is refused before the keyring.
  EXPECT_EQ(store->set("byok:openai", std::string(1281, 'k')).error(), store_error("set"));
  EXPECT_TRUE(store->set("byok:openai", std::string(1280, 'k')));
  EXPECT_TRUE(store->remove("byok:openai"));
}

TEST(KeyringSecretStore, EntryNamesAreCheckedBeforeTheKeyring) {
  if (session().empty()) GTEST_SKIP() << "needs a keyring session: run tests/platform/keyring_session.sh";
  auto store = make_keyring_secret_store();
  AppError bad{ErrorCode::Input, "Tên mục khoá không hợp lệ", false, {}};
  EXPECT_EQ(store->get("byok gemini").error(), bad);
  EXPECT_EQ(store->set("", "abcdefgh").error(), bad);
  EXPECT_EQ(store->remove(std::string(65, 'a')).error(), bad);
}

TEST(KeyringSecretStore, WithoutASecretServiceEveryOperationFails) {
  if (session() != "absent") GTEST_SKIP() << "needs a missing bus: run tests/platform/keyring_session.sh";
  auto store = make_keyring_secret_store();
  EXPECT_EQ(store->get("byok:gemini").error(), store_error("get"));
  EXPECT_EQ(store->set("byok:gemini", "abcdefgh").error(), store_error("set"));
  EXPECT_EQ(store->remove("byok:gemini").error(), store_error("delete"));
}
