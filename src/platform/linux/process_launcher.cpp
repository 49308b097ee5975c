#include "platform/process_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace vellora {

namespace {

// How often a wait looks at the core's closing while the program runs on.
constexpr std::chrono::milliseconds kClosingPoll{50};

// The program's end, as its reaper saw it; shared with the reaper, which
// outlives a wait that gave up at its bound.
struct Reaped {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> status;  // waitpid's status word; none while it runs
};

Status judge(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return fail(with_detail_number(app_error_new(ErrorCode::Io, "Chương trình kết thúc với mã lỗi"), "exitCode",
                                   WEXITSTATUS(status)));
  int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return fail(with_detail_number(app_error_new(ErrorCode::Io, "Chương trình bị dừng giữa chừng"), "signal", signal));
}

}  // namespace

std::vector<std::string> runnable_installer_kinds() { return {"deb"}; }

Status PosixProcessLauncher::launch(const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
  if (argv.empty()) return fail(error_from_errno(EINVAL));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return fail(error_from_errno(rc));
  // The core ignores SIGPIPE and may block signals on its threads; the new
  // program starts with the defaults, in a session of its own so it
  // outlives the application and its terminal.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // glibc reports a program that cannot be executed as the spawn's result.
  int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(error_from_errno(rc));

  auto reaped = std::make_shared<Reaped>();
  std::thread([pid, reaped] {
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(reaped->mutex);
    // A child whose state cannot be read is not known to have failed.
    reaped->status = got == pid ? status : 0;
    reaped->ended.notify_all();
  }).detach();

  auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(reaped->mutex);
  while (!reaped->status && !closing_.closing()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    reaped->ended.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kClosingPoll));
  }
  // Still running at the bound: it has the argument in hand.
  if (!reaped->status) return {};
  return judge(*reaped->status);
}

}  // namespace vellora
