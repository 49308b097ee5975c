// The names, the key rule and the mask of the AI keys, and the three key
// operations over an in-memory store and over a store that always fails.
#include "services/key_store/key_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/failing_secret_store.h"

using namespace vellora;
using vellora::test::FailingSecretStore;

// A provider name is turned into the name of its store entry, "byok:" plus the provider. Nothing
// is trimmed or lowercased first, so "Gemini" and "gemini " are refused.
TEST(KeyStoreNames, ProvidersAreExactAndEntryNamesFollowTheirRule) {
  EXPECT_EQ(parse_ai_provider("gemini").value(), "byok:gemini");
  EXPECT_EQ(parse_ai_provider("openai").value(), "byok:openai");
  for (std::string_view bad : {"Gemini", "OPENAI", "gemini ", " openai", "", "claude_cli"}) {
    auto r = parse_ai_provider(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), (AppError{ErrorCode::Input, "Nhà cung cấp AI không được hỗ trợ", false, {}})) << bad;
  }

  // The second case has 60 letters plus four other permitted characters, 64 in all, and passes; 65
  // is too long. A slash, space, dot or accented letter is refused.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"byok:gemini", true},
      {std::string(60, 'a') + "-:_9", true},
      {"", false},
      {std::string(65, 'a'), false},
      {"byok/gemini", false},
      {"byok gemini", false},
      {"byok:gémini", false},
      {"byok.gemini", false},
  };
  for (const auto& c : cases) {
    auto r = validate_key_entry(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) EXPECT_EQ(r.error(), (AppError{ErrorCode::Input, "Tên mục khoá không hợp lệ", false, {}}));
  }
}

// A key of four characters or fewer shows none of itself, since its last four would be the whole
// key. From five on, the tail appears: "abcde" gives "****bcde". The explicit length of 8 keeps
// the part after the zero byte in the last case.
TEST(KeyStoreNames, MaskShowsAtMostTheLastFourCharacters) {
  struct Case {
    std::string key;
    std::string masked;
  } cases[] = {
      {"", "****"},          {"abcd", "****"},
      {"abcde", "****bcde"}, {"sk-verysecret1234", "****1234"},
      {"ảơốữ", "****"},  // four two-byte letters: eight bytes, four characters
      {"xảơốữ", "****ảơốữ"}, {std::string("abc\0defg", 8), "****defg"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_key(c.key), c.masked) << c.key;
}

// Length is measured after trimming: "  abcdefg  " has eleven bytes but only seven count, one
// short of the minimum of 8. The maximum is 512. Unicode spaces such as U+3000 are trimmed at the
// ends and refused inside, like ASCII ones.
TEST(KeyStoreKeys, TheKeyRuleTrimsThenCountsBytesAndRefusesInnerWhiteSpace) {
  struct Case {
    std::string given;
    std::optional<std::string> stored;  // nullopt: refused
  } cases[] = {
      {" \t\nABCDEFGHIJKLMNOPQRST \r\n", "ABCDEFGHIJKLMNOPQRST"},
      {"\u3000abcdefgh\u00a0", "abcdefgh"},
      {"abcdefg", std::nullopt},
      {"  abcdefg  ", std::nullopt},
      {"abcdefgh", "abcdefgh"},
      {std::string(512, 'k'), std::string(512, 'k')},
      {std::string(513, 'k'), std::nullopt},
      {"ảơốữ", "ảơốữ"},  // 8 bytes
      {"abcd efgh", std::nullopt},
      {"abcd\tefgh", std::nullopt},
      {"abcd\u3000efgh", std::nullopt},
      {"abcd\u2028efgh", std::nullopt},
      {std::string("abcd\0efgh", 9), std::string("abcd\0efgh", 9)},  // U+0000 is no white space
  };
  for (const auto& c : cases) {
    auto r = normalize_api_key(c.given);
    // This must be an ASSERT: the lines below dereference both optionals on the strength of their
    // agreeing.
    ASSERT_EQ(r.has_value(), c.stored.has_value()) << c.given;
    if (r) EXPECT_EQ(*r, *c.stored);
    else EXPECT_EQ(r.error(), (AppError{ErrorCode::Input, "Khoá API không hợp lệ", false, {}}));
  }
}

TEST(KeyStoreKeys, SetStatusAndDeleteOverAStore) {
  MemorySecretStore store;
  auto set = ai_key_set(store, "openai", "  sk-abcdefghijklmnop1234\n");
  ASSERT_TRUE(set);
  // The reply carries only the mask, while the store holds the full trimmed key. The text
  // comparison also fixes the order of the JSON fields.
  EXPECT_EQ(serialize_ai_key_status(*set).dump(), R"({"provider":"openai","present":true,"masked":"****1234"})");
  EXPECT_EQ(store.get("byok:openai").value(), "sk-abcdefghijklmnop1234");

  // A missing key is a normal answer with a null mask, and deleting it succeeds. The openai key
  // stored above does not show up here.
  auto gemini = ai_key_status(store, "gemini");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(serialize_ai_key_status(*gemini).dump(), R"({"provider":"gemini","present":false,"masked":null})");
  EXPECT_TRUE(ai_key_delete(store, "gemini"));

  // Setting a key again replaces the old one without a delete first.
  ASSERT_TRUE(ai_key_set(store, "openai", "second-key-5678"));
  EXPECT_EQ(ai_key_status(store, "openai")->masked, "****5678");
  EXPECT_TRUE(ai_key_delete(store, "openai"));
  EXPECT_FALSE(ai_key_status(store, "openai")->present);

  // The key is judged before the provider.
  EXPECT_EQ(ai_key_set(store, "Gemini", "short").error().message, "Khoá API không hợp lệ");
  EXPECT_EQ(ai_key_set(store, "Gemini", "long-enough-key").error().message, "Nhà cung cấp AI không được hỗ trợ");
}

TEST(KeyStoreKeys, AFailingStoreGivesItsErrorAndABadProviderNeverReachesIt) {
  FailingSecretStore store;
  // The arguments are all valid, so each call gets as far as the store; op is the store operation
  // expected in the error detail.
  struct Case {
    std::function<Result<AiKeyStatus>()> call;
    std::string op;
  } cases[] = {
      {[&] { return ai_key_set(store, "gemini", "abcdefgh12"); }, "set"},
      {[&] { return ai_key_status(store, "gemini"); }, "get"},
      {[&]() -> Result<AiKeyStatus> {
         // Deleting yields no status, so success is wrapped in an empty one to fit the shared
         // function type. Only the error matters to the loop.
         if (auto r = ai_key_delete(store, "openai"); !r) return fail(r.error());
         return AiKeyStatus{};
       },
       "delete"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.op;
    AppError expected{ErrorCode::SecretStore,
                      "Không mở được kho khoá của máy tính. Hãy mở khoá (hoặc khởi động) kho khoá của màn hình làm "
                      "việc, như GNOME Keyring hay KWallet, rồi thử lại.",
                      false,
                      {}};
    expected.detail["op"] = c.op;
    EXPECT_EQ(r.error(), expected);
  }
  // The trailing space makes the provider invalid. An Input code instead of SecretStore shows that
  // the name is checked before the store is used.
  EXPECT_EQ(ai_key_status(store, "gemini ").error().code, ErrorCode::Input);
}
