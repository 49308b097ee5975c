// The desktop program as the smoke test and the start-up benchmark run it:
// the same window and core, plus the page scripts given on the command line,
// run in that order (their console on stdout), and one "vellora-trace MS
// EVENT" line on stderr per IPC request and window event, MS counted from
// the start (the first line gives the start's wall-clock time).
//
//   vellora-test-host [PAGE_SCRIPT...] [--launch-version VERSION] [--hold-rest]
//
// --launch-version is the version a launch that hands over to a running
// program tells it, as a launch of another release would. With --hold-rest
// the later part of a reply in parts is made only once the page has asked
// for the command "test_release_rest" (which the core does not have) once
// more; a close request lets every held one go.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>

#include "desktop/run.h"
#include "util/read_file.h"

int main(int argc, char** argv) {
  auto launched = std::chrono::steady_clock::now();
  // The wall clock at launch, so the page's own marks (counted from its
  // time origin, an epoch time) can be placed on this trace's time line.
  auto epoch =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::cerr << "vellora-trace 0 launched epoch-ms " << epoch.count() / 1000 << "." << epoch.count() % 1000 / 100
            << std::endl;
  vellora::gtk::WebHostHooks hooks;
  bool hold_rest = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--hold-rest") {
      hold_rest = true;
      continue;
    }
    if (std::string_view(argv[i]) == "--launch-version" && i + 1 < argc) {
      hooks.launch_version = argv[++i];
      continue;
    }
    auto script = vellora::read_file(argv[i]);
    if (!script) {
      std::cerr << "vellora-test-host: cannot read " << argv[i] << ": " << script.error().message << std::endl;
      return 2;
    }
    // Each script on a line of its own, so that one's last line comment
    // cannot swallow the next.
    hooks.page_script += *script + "\n";
  }
  // A closed loopback port for the release server: the page's start-up
  // update check answers offline and never leaves the machine.
  hooks.config.update_release_host = "127.0.0.1:1";
  // A page process that ends twice is always "soon after", however slow the
  // machine running the test.
  hooks.restart_again_within = std::chrono::hours(1);
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;  // releases the page asked for and no reply has taken yet
    bool closing = false;
  };
  auto held = std::make_shared<Held>();
  if (hold_rest) {
    hooks.before_rest = [held] {
      std::unique_lock lock(held->mutex);
      held->changed.wait(lock, [&] { return held->released > 0 || held->closing; });
      if (held->released > 0) --held->released;
    };
  }
  hooks.trace = [launched, held](const std::string& line) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched);
    std::cerr << "vellora-trace " << ms.count() << " " << line << std::endl;
    if (line != "command test_release_rest" && line != "close-request") return;
    std::lock_guard lock(held->mutex);
    if (line == "close-request") held->closing = true;
    else ++held->released;
    held->changed.notify_all();
  };
  return vellora::gtk::run_window(std::move(hooks));
}
