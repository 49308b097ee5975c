// The core's close ends its own outside work, all of it, and only its own:
// real cores on their own data folders, with a fake converter that starts a
// helper in a session of its own and then waits for the test's word.
#include "lib/core.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <future>

#include <nlohmann/json.hpp>

#include "support/fake_clock.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;
using nlohmann::json;
using vellora::test::Signal;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

class CoreClosing : public ::testing::Test {
 protected:
  TempDir dir;
  Signal started{dir / "started"};
  fs::path release = dir / "release";
  fs::path helper_pid = dir / "helper.pid";

  void SetUp() override {
    ::mkfifo(release.c_str(), 0600);
    test::write_script(dir / "bin/usd2obj",
                       "for a; do input=$output; output=$a; done\n"
                       "setsid sleep 1000 >/dev/null 2>&1 &\n"
                       "echo $! > '" +
                           helper_pid.string() +
                           "'\n"
                           "echo started > '" +
                           started.path().string() +
                           "'\n"
                           "read word < '" +
                           release.string() +
                           "'\n"
                           "{ echo '# made'; cat \"$input\"; printf '%070d\\n' 0; } > \"$output\"\n");
    test::write_text(dir / "scene.usd", "#usda 1.0\n");
  }
  void TearDown() override {
    // A helper left behind by a failing case goes with the test.
    std::string pid = test::read_text(helper_pid);
    if (!pid.empty() && !test::process_ended(std::stoi(pid))) ::kill(std::stoi(pid), SIGKILL);
  }

  std::unique_ptr<Core> make_core(const std::string& name, std::shared_ptr<ScriptedFileDialogs> dialogs = nullptr) {
    Config config;
    config.model_usd2obj_program = (dir / "bin/usd2obj").string();
    config.model_blender_program = (dir / "bin/blender").string();
    auto created = Core::create(dir / name, std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>(),
                                config, std::move(dialogs));
    EXPECT_TRUE(created);
    return created ? std::move(*created) : nullptr;
  }

  // Starts converting the picked scene in `core`; the reply comes later.
  std::future<IpcReply> convert(Core& core, ScriptedFileDialogs& dialogs) {
    dialogs.push(dir / "scene.usd");
    auto picked = core.invoke_and_wait({"file_pick_open", R"({"kind":"model3d"})", {}});
    std::string token = json::parse(picked.body)["token"];
    auto promise = std::make_shared<std::promise<IpcReply>>();
    auto future = promise->get_future();
    core.invoke({"nvidia_convert_picked", json{{"lessonId", "les_1"}, {"token", token}}.dump(), {}},
                [promise](IpcReply reply) { promise->set_value(std::move(reply)); });
    return future;
  }
};

// Two cores in one process: closing one leaves the other's converter
// running to its result.
TEST_F(CoreClosing, ClosingOneCoreLeavesAnothersWorkRunning) {
  auto dialogs = std::make_shared<ScriptedFileDialogs>();
  auto working = make_core("working", dialogs);
  auto closed = make_core("closed");
  ASSERT_TRUE(working && closed);
  auto reply = convert(*working, *dialogs);
  started.read_all();

  EXPECT_TRUE(closed->shut_down(60s));
  // Held open until the reply, so the word waits in the pipe for a
  // converter that is still there to read it.
  int word = ::open(release.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(word, 0);
  ASSERT_EQ(::write(word, "go\n", 3), 3);
  IpcReply converted = reply.get();
  ::close(word);
  EXPECT_EQ(converted.kind, IpcReply::Kind::Json) << converted.body;
  EXPECT_TRUE(working->shut_down(60s));
}

// Closing a core ends its converter within a poll, with everything the
// converter started, also a helper that left its session.
TEST_F(CoreClosing, ClosingACoreEndsItsConverterAndAllItStarted) {
  auto dialogs = std::make_shared<ScriptedFileDialogs>();
  auto core = make_core("data", dialogs);
  ASSERT_TRUE(core);
  auto reply = convert(*core, *dialogs);
  started.read_all();
  int helper = std::stoi(test::read_text(helper_pid));

  EXPECT_TRUE(core->shut_down(60s));
  IpcReply stopped = reply.get();
  ASSERT_EQ(stopped.kind, IpcReply::Kind::Error) << stopped.body;
  auto error = json::parse(stopped.body);
  EXPECT_EQ(error["code"], "E_IO");
  EXPECT_EQ(error["message"], "Việc chuyển OpenUSD sang OBJ đã dừng vì ứng dụng đang đóng.");
  EXPECT_TRUE(test::process_ended(helper)) << "helper " << helper;
}

}  // namespace
