// Runs code in a child process that cannot start a thread, as a process
// out of threads or of room for their stacks cannot.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "support/gate.h"

namespace vellora::test {

// The child's exit status when the cap did not stop a thread, and the test
// is to be skipped.
inline constexpr int kThreadsNotStopped = 77;
// The child's exit status when `body` threw.
inline constexpr int kBodyThrew = 78;

// Forks; the child caps its address space a little above what it maps
// already (too little for a thread's stack, enough for small work), parks
// threads on the stacks that ended threads left for reuse until no thread
// starts, and exits with what `body` returns. The sanitizers map their own
// shadow memory under the same cap, so under them the child reports
// kThreadsNotStopped at once.
inline int run_where_no_thread_starts(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = kBodyThrew;
    try {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      code = kThreadsNotStopped;
#else
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2 << 20);
      rlimit limit{cap, cap};
      bool stopped = false;
      Gate parked_until_done;
      std::vector<std::thread> parked;
      if (::setrlimit(RLIMIT_AS, &limit) == 0) {
        try {
          while (parked.size() < 64) parked.emplace_back([&] { parked_until_done.wait(); });
        } catch (const std::system_error&) {
          stopped = true;
        }
      }
      code = stopped ? body() : kThreadsNotStopped;
      parked_until_done.open();
      for (auto& t : parked) t.join();
#endif
    } catch (...) {
      code = kBodyThrew;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vellora::test
