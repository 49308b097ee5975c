// The desktop program as the smoke test and the start-up benchmark run it:
// the same window and core, plus the page scripts given on the command line,
// run in that order (their console on stdout), and one "vellora-trace MS
// EVENT" line on stderr per IPC request and window event, MS counted from
// the start (the first line gives the start's wall-clock time).
//
//   vellora-test-host [PAGE_SCRIPT...] [--launch-version VERSION]
//
// --launch-version is the version a launch that hands over to a running
// program tells it, as a launch of another release would.
#include <chrono>
#include <iostream>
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
  for (int i = 1; i < argc; ++i) {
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
  hooks.trace = [launched](const std::string& line) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched);
    std::cerr << "vellora-trace " << ms.count() << " " << line << std::endl;
  };
  return vellora::gtk::run_window(std::move(hooks));
}
