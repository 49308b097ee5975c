// Shared by the benchmarks that measure a piece of work in a process of its
// own, so its peak memory is its own and not the benchmark's.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

struct Measure {
  double seconds = 0;
  long peak_rss_kb = 0;
  bool ok = false;
  // User and system time of the child: what the work itself cost, which a
  // busy machine stretches far less than the wall time.
  double cpu_seconds = 0;
};

// Runs `work` in a child process: wall time, CPU time and the child's peak
// RSS. Call it while the benchmark runs no thread of its own.
inline Measure in_child(const std::function<bool()>& work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {s, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0,
          secs(usage.ru_utime) + secs(usage.ru_stime)};
}

// The run of median time; it fails when any run failed, and carries the
// highest peak of them all.
inline Measure median(std::vector<Measure> runs) {
  std::ranges::sort(runs, {}, &Measure::seconds);
  Measure m = runs[runs.size() / 2];
  for (const auto& r : runs) {
    m.ok = m.ok && r.ok;
    m.peak_rss_kb = std::max(m.peak_rss_kb, r.peak_rss_kb);
  }
  return m;
}
