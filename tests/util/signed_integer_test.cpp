// Integer fields read from JSON, by the command arguments and by the backup
// records: a value outside the signed 64-bit range is refused, never
// wrapped.
#include <gtest/gtest.h>

#include "ipc/args.h"
#include "services/index_db/records.h"
#include "util/strict_json.h"

using namespace vellora;

TEST(SignedIntegerFields, OutsideTheSignedRangeIsRefused) {
  struct Case {
    const char* number;
    std::optional<std::int64_t> value;  // nullopt: refused
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string body = std::string(R"({"n":)") + c.number + "}";
    std::optional<std::int64_t> from_args;
    try {
      from_args = Args("some_cmd", body).optional<std::int64_t>("n");
    } catch (const ArgsRefused&) {
    }
    EXPECT_EQ(from_args, c.value) << c.number;

    auto folder =
        read_json(std::string(R"({"id":"f","name":"n","depth":1,"sortOrder":)") + c.number + R"(,"updatedAtMs":0})");
    ASSERT_TRUE(folder) << c.number;
    auto record = read_folder(*folder);
    EXPECT_EQ(record ? std::optional<std::int64_t>(record->sort_order) : std::nullopt, c.value) << c.number;
  }
}
