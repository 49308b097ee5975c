// The cancel registry: registration replaces, cancel sets the flag and
// keeps the entry, remove forgets it.
#include "services/ai_proxy/cancel_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace vellora;

TEST(CancelRegistry, ReplaceCancelAndRemove) {
  CancelRegistry registry;
  EXPECT_FALSE(registry.cancel("q1"));

  auto first = registry.register_request("q1").value();
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(registry.cancel("q1"));
  EXPECT_TRUE(registry.cancel("q1"));  // twice is once, the entry stays
  EXPECT_TRUE(first->load());

  // A second question under the same id takes the entry over.
  auto again = registry.register_request("q1").value();
  auto second = registry.register_request("q1").value();
  EXPECT_TRUE(registry.cancel("q1"));
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(again->load());

  registry.remove("q1");
  EXPECT_FALSE(registry.cancel("q1"));
  registry.remove("q1");  // nothing left: no error

  // The empty id and ids that differ only in case are keys of their own.
  auto empty = registry.register_request("").value();
  auto upper = registry.register_request("Q1").value();
  EXPECT_TRUE(registry.cancel(""));
  EXPECT_TRUE(empty->load());
  EXPECT_FALSE(upper->load());
  EXPECT_FALSE(registry.cancel("q1"));
}

TEST(CancelRegistry, FlagsOutliveTheirEntryAndManyThreadsShareIt) {
  CancelRegistry registry;
  std::vector<CancelFlag> flags;
  for (int i = 0; i < 8; ++i) flags.push_back(registry.register_request("r" + std::to_string(i)).value());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) registry.cancel("r" + std::to_string((i + n) % 8));
      registry.remove("r" + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  for (const auto& flag : flags) EXPECT_TRUE(flag->load());
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(registry.cancel("r" + std::to_string(i)));
}
