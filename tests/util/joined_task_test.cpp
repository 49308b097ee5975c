#include "util/joined_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/gate.h"
#include "support/no_new_threads.h"

using namespace vellora;

// What the work throws reaches the caller through `get`, and a throwing
// work that nobody asks for, or an owner that leaves early, ends nothing
// but the task: its thread is joined before the owner's scope is left.
TEST(JoinedTask, WorkIsJoinedAndItsExceptionsReachTheCaller) {
  JoinedTask<int> throwing([]() -> int { throw std::runtime_error("no room"); });
  EXPECT_THROW(throwing.get(), std::runtime_error);

  {
    JoinedTask<int> unasked([]() -> int { throw std::runtime_error("never asked"); });
  }

  bool finished = false;
  try {
    vellora::test::Gate gate;
    JoinedTask<int> task([&] {
      gate.wait();
      finished = true;
      return 1;
    });
    gate.open();
    throw std::logic_error("the owner fails");
  } catch (const std::logic_error&) {
  }
  EXPECT_TRUE(finished);
}

TEST(JoinedTask, WithoutThreadsTheCallerDoesTheWork) {
  int code = vellora::test::run_where_no_thread_starts([] {
    JoinedTask<int> task([] { return 7; });
    return task.get() == 7 ? 0 : 1;
  });
  if (code == vellora::test::kThreadsNotStopped) GTEST_SKIP() << "threads still start under the address-space cap";
  EXPECT_EQ(code, 0);
}
