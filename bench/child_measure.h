// Shared by the benchmarks that measure a piece of work in a process of its
// own, so its peak memory is its own and not the benchmark's.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

struct Measure {
  double seconds = 0;
  long peak_rss_kb = 0;
  bool ok = false;
};

// Runs `work` in a child process: wall time and the child's peak RSS. Call it
// while the benchmark runs no thread of its own.
inline Measure in_child(const std::function<bool()>& work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {s, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}
