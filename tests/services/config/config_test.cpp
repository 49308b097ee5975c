// Limits, timeouts and outside addresses reach the services from the one
// configuration the application state is built with, so a test can set
// them small instead of filling or waiting for the real ones.
#include "services/config/config.h"

#include <gtest/gtest.h>

#include "ipc/http_transport.h"
#include "lib/frontend_files.h"
#include "services/assets/asset_store.h"
#include "services/files/file_tokens.h"
#include "services/lesson_store/lesson_store.h"
#include "services/state/app_state.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;
using vellora::test::TempDir;

namespace {

// Each limit set here differs from the others, so a check below that meets 2 MB, 1 MB, 5 s or 3
// shows which field it came from.
Config small_config() {
  Config config;
  config.model_hub_origin = "http://127.0.0.1:9";
  config.file_token_lifetime_seconds = 5;
  config.lesson_max_bytes = 2 << 20;
  config.asset_max_bytes = 1 << 20;
  config.ai_requests_per_minute = 3;
  return config;
}

// Trailing spaces are legal JSON, so padding reaches an exact byte count and leaves the document
// parseable. `size` must be at least the literal's length, or resize would cut the JSON short.
std::string doc_of_size(std::size_t size) {
  std::string text = R"({"schemaVersion":2,"id":"les_1","pages":[{"id":"p","strokes":[]}]})";
  text.resize(size, ' ');
  return text;
}

}  // namespace

TEST(Config, StoresRefuseAboveTheConfiguredLimits) {
  TempDir dir;
  // Declared before the stores, so it outlives them even if they only refer to it.
  Config config = small_config();
  AssetStore assets{config};
  LessonStore lessons{dir.path(), assets, config};

  auto over = lessons.save("les_1", doc_of_size(config.lesson_max_bytes + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, ErrorCode::TooLarge);
  EXPECT_EQ(over.error().message, "Sổ vượt 2 MB");
  // The limit itself is allowed: 2097152 bytes are saved, 2097153 were refused above.
  EXPECT_TRUE(lessons.save("les_1", doc_of_size(config.lesson_max_bytes)));

  auto big = assets.put(dir / "lessons/les_1", std::string(config.asset_max_bytes + 1, 'x'), "bin");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "Tài nguyên vượt 1 MB");
  EXPECT_EQ(std::get<double>(big.error().detail.at("maxMb")), 1);
  EXPECT_TRUE(assets.put(dir / "lessons/les_1", std::string(config.asset_max_bytes, 'x'), "bin"));

  // With these values the request limits are 1 + 1 = 2 MiB for an asset and 2 * 2 + 1 = 5 MiB for
  // a lesson.
  EXPECT_EQ(ipc_body_limit("asset_put", config).value(), config.asset_max_bytes + (1 << 20));
  EXPECT_EQ(ipc_body_limit("lesson_save", config).value(), 2 * config.lesson_max_bytes + (1 << 20));
}

TEST(Config, TimeoutsAndAddressesComeFromTheConfiguration) {
  Config config = small_config();
  auto clock = std::make_shared<test::FakeClock>();
  FileTokenRegistry tokens{clock, config};
  auto token = tokens.issue_file_token("/home/lan/a.pdf", false);
  ASSERT_TRUE(token);
  clock->advance(4s);
  EXPECT_TRUE(tokens.take_file_token(*token, false));
  // The token's age is now exactly its 5 s lifetime, which already counts as too old.
  clock->advance(1s);
  EXPECT_FALSE(tokens.take_file_token(*token, false));

  // The space after the port makes the match cover the whole origin, not the start of a longer one
  // such as port 90.
  EXPECT_NE(content_security_policy("", "", config).find("connect-src 'self' ipc: ipc://localhost http://127.0.0.1:9 "),
            std::string::npos);
}

TEST(Config, TheStateKeepsTheConfigurationItWasBuiltWith) {
  TempDir dir;
  // The configuration passed is a temporary, gone after this statement, so the reads below need
  // the state to hold its own.
  auto state = AppState::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>(),
                                {}, small_config());
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ((*state)->config.ai_requests_per_minute, 3u);
  // One byte over 2 MiB, to show that the limit also reached the store inside the state.
  auto over = (*state)->lessons.save("les_1", doc_of_size((2 << 20) + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Sổ vượt 2 MB");
}
