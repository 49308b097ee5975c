/*
 * Runs commands through a whole Core in a temporary folder and checks the reply, the log file and
 * whether the command's body ran. The tests add their own commands to the core's table; most of
 * them go through run_logged, which takes the library lock when asked to and writes the line in
 * logs/app.log that the tests read back. Replies come in kinds: plain results, errors as JSON with
 * a code, and refusals as plain text for unknown names, bad arguments and panics. Where jobs must
 * stay busy, they wait on the fixture's gate.
 */
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "lib/core.h"
#include "support/fake_clock.h"
#include "support/gate.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct DispatcherTest : ::testing::Test {
  TempDir dir;
  // Jobs left running wait on this gate; it must outlive the core, whose
  // pools are drained when the fixture ends.
  test::Gate release;
  std::unique_ptr<Core> core;
  // Counts the runs of library_list's inner body, which tells a call turned away early from one
  // that ran. It is atomic because the body may run on another thread than the test's.
  std::atomic<int> body_runs{0};

  void SetUp() override {
    auto created = Core::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>());
    ASSERT_TRUE(created);
    core = std::move(*created);
    // Echoes its arguments, so a reply shows how they were read. They are read before run_logged,
    // so a bad one ends the call before the lock, the log line and the counter.
    core->table().add("library_list", [this](CommandContext& ctx) {
      Args args(ctx.name, ctx.request.body);
      auto folder = args.optional<std::string>("folderId");
      auto all = args.optional<bool>("all");
      return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb*) -> Result<IpcReply> {
        ++body_runs;
        return IpcReply::json({{"folder", folder ? *folder : "root"}, {"all", all.value_or(false)}});
      });
    });
  }

  IpcReply call(const std::string& name, const std::string& body = "{}") {
    return core->invoke_and_wait(IpcRequest{name, body, {}});
  }
  std::string log_text() { return test::read_text(dir / "logs/app.log"); }
};

}  // namespace

TEST_F(DispatcherTest, NamesMatchExactly) {
  auto ok = call("library_list");
  EXPECT_EQ(ok.kind, IpcReply::Kind::Json);
  EXPECT_EQ(ok.body, R"({"folder":"root","all":false})");
  for (const std::string& name :
       std::vector<std::string>{"library_list ", "Library_list", "library_lis", "x", std::string(30, 'a')}) {
    auto r = call(name);
    EXPECT_EQ(r.kind, IpcReply::Kind::Refusal) << name;
    EXPECT_EQ(r.body, "Command " + name + " not found");
  }
  // Of the six calls only the first ran the body, and it alone wrote a log line: an unknown name
  // leaves no trace in the log.
  EXPECT_EQ(body_runs, 1);
  auto log = log_text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// An optional argument of the wrong type is refused, not taken as absent, and the refusal names
// it. A body that is an array or is cut short is refused as a whole.
TEST_F(DispatcherTest, BadArgumentsAreRefusedWithoutRunningOrLogging) {
  struct Case {
    std::string body;
    std::string fragment;
  } cases[] = {
      {R"({"all":"true"})", "invalid args `all` for command `library_list`"},
      {R"({"folderId":7})", "invalid args `folderId` for command `library_list`"},
      {R"([1,2])", "invalid args"},
      {R"({"all":)", "invalid args"},
  };
  for (const auto& c : cases) {
    auto r = call("library_list", c.body);
    EXPECT_EQ(r.kind, IpcReply::Kind::Refusal) << c.body;
    EXPECT_TRUE(r.body.starts_with("invalid args ")) << r.body;
    EXPECT_NE(r.body.find(c.fragment), std::string::npos) << r.body;
  }
  EXPECT_EQ(body_runs, 0);
  // Checked before the call with null below, which does run and would create the file.
  EXPECT_FALSE(fs::exists(dir / "logs/app.log"));
  // null leaves an optional argument empty.
  EXPECT_EQ(call("library_list", R"({"folderId":null,"all":true})").body, R"({"folder":"root","all":true})");
}

// The panic strikes while the body holds the library lock, and the lock stays broken after the
// call: the next library command is answered with E_BUSY and its body does not run.
TEST_F(DispatcherTest, PanicBreaksTheLibraryLockAndLaterCallsAreBusyAndLogged) {
  std::vector<std::string> reported;
  // The hook writes into a local vector by reference, so the previous one is put back right after
  // the call.
  auto previous = set_panic_hook([&](const std::string& m) { reported.push_back(m); });
  core->table().add("boom_cmd", [](CommandContext& ctx) {
    // The result type is written out because a lambda that only panics has no return to deduce it
    // from and would give void.
    return run_logged(ctx, LibraryAccess::Locked, [](IndexDb*) -> Result<IpcReply> { panic("index out of step"); });
  });
  auto boom = call("boom_cmd");
  set_panic_hook(previous);
  EXPECT_EQ(boom.kind, IpcReply::Kind::Refusal);
  // The summary keeps the panic's own text; the reply names the command.
  EXPECT_EQ(reported, std::vector<std::string>{"index out of step"});
  EXPECT_EQ(boom.body, "command boom_cmd panicked");

  auto busy = call("library_list");
  EXPECT_EQ(busy.kind, IpcReply::Kind::Error);
  EXPECT_EQ(busy.body, R"({"code":"E_BUSY","message":"Thư viện đang bận, hãy thử lại","retryable":true})");
  EXPECT_EQ(body_runs, 0);
  // The panicking call wrote no line; the refused one did, with E_BUSY.
  EXPECT_NE(log_text().find(R"("cmd":"library_list","code":"E_BUSY")"), std::string::npos);
  EXPECT_EQ(log_text().find("boom_cmd"), std::string::npos);
}

TEST_F(DispatcherTest, QuickCommandsNeverWaitBehindTheLibraryLock) {
  test::OpenAtEnd release_at_end{release};
  // Bodies that are inside at the same moment. A second one entering makes the count 2 and adds to
  // overlap, which is checked once every call has answered.
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  core->table().add("slow_library", [&](CommandContext& ctx) {
    return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb*) -> Result<IpcReply> {
      if (++inside > 1) ++overlap;
      release.wait();
      --inside;
      return IpcReply::json(true);
    });
  });
  // Uses neither the library lock nor run_logged, which is why the log must not name it at the
  // end.
  core->table().add("lesson_new_id", [](CommandContext&) { return IpcReply::json("les_x"); });

  constexpr int kBlocked = 12;  // more than any fixed pool the machine would pick
  std::vector<std::future<IpcReply>> slow;
  for (int i = 0; i < kBlocked; ++i) {
    // The reply may come after this turn of the loop is over, so the callback shares ownership of
    // the promise.
    auto p = std::make_shared<std::promise<IpcReply>>();
    slow.push_back(p->get_future());
    core->invoke(IpcRequest{"slow_library", "{}", {}}, [p](IpcReply r) { p->set_value(std::move(r)); });
  }
  auto quick = std::async(std::launch::async, [&] { return call("lesson_new_id"); });
  // Generous bound: this only tells a deadlock from an answer.
  ASSERT_EQ(quick.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(quick.get().body, R"("les_x")");
  // Opened only after the quick answer is in. Until here no slow call could finish, so the quick
  // one cannot have waited for them.
  release.open();
  for (auto& f : slow) EXPECT_EQ(f.get().kind, IpcReply::Kind::Json);
  EXPECT_EQ(overlap, 0);
  auto log = log_text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kBlocked);
  EXPECT_EQ(log.find("lesson_new_id"), std::string::npos);
}

TEST_F(DispatcherTest, BlockingPoolServesWhileAbandonedJobsRunOn) {
  // Nothing else in this test opens the gate. The four jobs wait until the test body ends, and the
  // pools can then drain with the fixture.
  test::OpenAtEnd release_at_end{release};
  core->table().add("start_abandoned", [&](CommandContext& ctx) {
    // The command answers at once and leaves its job waiting in the blocking pool.
    ctx.runtime.blocking.submit([&] { release.wait(); });
    return IpcReply::json(true);
  });
  core->table().add("hw_recognize", [](CommandContext& ctx) {
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) {
      // The work goes to the same blocking pool the four waiting jobs sit in, so an answer shows
      // that they do not use up its threads. The text at the end is the error message for a job
      // that panics.
      return run_blocking(
          ctx, [] { return Result<IpcReply>(IpcReply::json("read")); }, "Luồng nhận dạng bị dừng");
    });
  });
  core->table().add("hw_crash_cmd", [](CommandContext& ctx) {
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) {
      // A panic inside the blocking job becomes an E_IO error with the given text and may be
      // retried, whereas a panic in the command's own body gives a refusal.
      return run_blocking(
          ctx, []() -> Result<IpcReply> { panic("decoder"); }, "Luồng nhận dạng bị dừng");
    });
  });
  for (int i = 0; i < 4; ++i) EXPECT_EQ(call("start_abandoned").kind, IpcReply::Kind::Json);
  auto answer = std::async(std::launch::async, [&] { return call("hw_recognize"); });
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answer.get().body, R"("read")");
  std::vector<std::string> reported;
  auto previous = set_panic_hook([&](const std::string& m) { reported.push_back(m); });
  auto crashed = call("hw_crash_cmd");
  set_panic_hook(previous);
  EXPECT_EQ(reported, std::vector<std::string>{"decoder"});
  EXPECT_EQ(crashed.body, R"({"code":"E_IO","message":"Luồng nhận dạng bị dừng","retryable":true})");
}

TEST(IpcReplyText, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  // 0xC3 opens a two-byte UTF-8 character whose second byte is missing. It must come out as U+FFFD
  // (EF BF BD), with the 59 letters before it untouched.
  const std::string bad = std::string(59, 'a') + "\xC3";
  auto error = IpcReply::error(with_detail_str(app_error_input("x"), "entry", bad));
  ASSERT_EQ(error.kind, IpcReply::Kind::Error);
  EXPECT_NE(error.body.find(std::string(59, 'a') + "\xEF\xBF\xBD\""), std::string::npos) << error.body;
  // Here two bytes of a three-byte character are left. The check asks for a replacement character
  // right after "ch" without fixing how many follow, and the valid text beside it must stay as it
  // was.
  auto json = IpcReply::json({{"text", "ch\xE1\xBB"}, {"ok", "đúng"}});
  EXPECT_TRUE(json.body.starts_with("{\"text\":\"ch\xEF\xBF\xBD")) << json.body;
  EXPECT_TRUE(json.body.ends_with("\",\"ok\":\"đúng\"}")) << json.body;
}
