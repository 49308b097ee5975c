#include "platform/linux/child_keeper.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace vellora {

namespace {

// What the keeper tells the run, in this order: whether the child started,
// then how it ended (only when it ended by itself).
enum ReportKind : std::int32_t { kStarted = 1, kStartFailed = 2, kEnded = 3 };
struct Report {
  std::int32_t kind = 0;
  std::int32_t value = 0;
};

// How long the keeper looks for a child it cannot kill (a set-user-id
// program's, say) before it leaves that one to init: rounds of 1 ms.
constexpr int kUnkillableRounds = 2000;

void send_report(int fd, ReportKind kind, int value) {
  Report report{kind, value};
  while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

bool read_report(int fd, Report& report) {
  ssize_t n = 0;
  do {
    n = ::read(fd, &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof report);
}

// A descriptor moved above the standard three, so that putting the keeper's
// own standard streams on the null device never closes it.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

void close_span(unsigned from, unsigned to) {
  if (from > to) return;
  if (::close_range(from, to, 0) == 0) return;
  rlimit limit{};
  unsigned most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                      ? static_cast<unsigned>(limit.rlim_cur)
                      : 65536u;
  for (unsigned fd = from; fd <= to && fd < most; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor above 2 but those in `keep` (-1 entries ignored):
// the keeper never holds what another thread of the run's process opened.
template <std::size_t N>
void close_all_except(int (&keep)[N]) {
  for (std::size_t i = 1; i < N; ++i)
    for (std::size_t j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
      int t = keep[j];
      keep[j] = keep[j - 1];
      keep[j - 1] = t;
    }
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < static_cast<int>(from)) continue;
    close_span(from, static_cast<unsigned>(fd) - 1);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_span(from, ~0u);
}

// The parent of a process from its /proc stat line, or -1. The name in
// parentheses may hold anything, a ")" too; every field after it is a
// number, so the last ")" ends it.
pid_t parent_of(int proc, const char* pid_name) {
  char path[64];
  std::size_t at = 0;
  for (const char* p = pid_name; *p && at < 40; ++p) path[at++] = *p;
  for (const char* p = "/stat"; *p; ++p) path[at++] = *p;
  path[at] = '\0';
  int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char line[512];
  ssize_t n = ::read(fd, line, sizeof line);
  ::close(fd);
  ssize_t close_paren = -1;
  for (ssize_t i = n - 1; i >= 0; --i)
    if (line[i] == ')') {
      close_paren = i;
      break;
    }
  // ") S PPID ..."
  ssize_t i = close_paren + 4;
  if (close_paren < 0 || i >= n) return -1;
  pid_t parent = 0;
  for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i) parent = parent * 10 + (line[i] - '0');
  return parent;
}

// Sends SIGKILL to every child of `self`; how many took it, or -1 when
// /proc cannot be read.
int kill_children_of(pid_t self) {
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return -1;
  alignas(dirent64) char buffer[8192];
  int killed = 0;
  for (;;) {
    ssize_t n = ::getdents64(proc, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      pid_t pid = 0;
      bool digits = entry->d_name[0] != '\0';
      for (const char* p = entry->d_name; *p && digits; ++p) {
        digits = *p >= '0' && *p <= '9';
        pid = pid * 10 + (*p - '0');
      }
      if (digits && pid > 0 && parent_of(proc, entry->d_name) == self && ::kill(pid, SIGKILL) == 0) ++killed;
    }
  }
  ::close(proc);
  return killed;
}

// Kills and reaps the keeper's children until it has none: a killed child's
// children are the keeper's next, being orphans below a subreaper.
void end_all_children(pid_t child) {
  const pid_t self = ::getpid();
  int waited = 0;
  for (;;) {
    int killed = kill_children_of(self);
    if (killed < 0) {
      // Without /proc, the child's group at least, as a run without a
      // keeper does.
      ::kill(-child, SIGKILL);
      killed = 0;
      waited = kUnkillableRounds;
    }
    int status = 0;
    pid_t done = ::waitpid(-1, &status, killed > 0 ? 0 : WNOHANG);
    if (done < 0 && errno == ECHILD) return;
    if (done > 0 || (done < 0 && errno == EINTR)) {
      waited = 0;
      continue;
    }
    if (++waited > kUnkillableRounds) return;
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// In the keeper's fork: the child's own image, as posix_spawn would set it
// up (default signals, nothing blocked, a process group of its own).
[[noreturn]] void become_child(const KeptChildPlan& plan, int null_device, int exec_failed) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setpgid(0, 0);
  int error = 0;
  if (::dup2(plan.input >= 0 ? plan.input : null_device, 0) < 0 || ::dup2(plan.output, 1) < 0 ||
      ::dup2(plan.error, 2) < 0 || (plan.working_dir && ::chdir(plan.working_dir) != 0)) {
    error = errno;
  } else {
    ::execve(plan.program, plan.argv, plan.envp);
    error = errno;
  }
  while (::write(exec_failed, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

[[noreturn]] void keeper_main(const KeptChildPlan& plan, int reports, int null_device, pid_t run_process) {
  // Every signal waits until the keeper asks for it; SIGCHLD at its default,
  // so that children can be waited for even where the run ignores it.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGCHLD, &dfl, nullptr);
  // The run's thread gone means the run is over.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != run_process) ::_exit(0);
  ::setpgid(0, 0);
  int keep[] = {reports, null_device, plan.input, plan.output, plan.error};
  close_all_except(keep);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    send_report(reports, kStartFailed, errno);
    ::_exit(0);
  }
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    send_report(reports, kStartFailed, errno);
    ::_exit(0);
  }
  // _Fork: no fork handlers, whose locks may have been held by another
  // thread of the run's process when the keeper was forked.
  pid_t child = ::_Fork();
  int fork_error = errno;
  if (child == 0) become_child(plan, null_device, exec_pipe[1]);
  ::close(exec_pipe[1]);
  // The keeper holds no end of the child's streams, so they end when the
  // child and its offspring are gone.
  for (int fd : {plan.input, plan.output, plan.error})
    if (fd >= 0) ::close(fd);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null_device, fd);
  if (child < 0) {
    send_report(reports, kStartFailed, fork_error);
    ::_exit(0);
  }
  int exec_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    send_report(reports, kStartFailed, exec_error);
    ::_exit(0);
  }
  send_report(reports, kStarted, 0);

  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGCHLD);
  sigaddset(&wake, SIGTERM);
  bool ended = false;
  int child_status = 0;
  while (!ended) {
    int sig = ::sigwaitinfo(&wake, nullptr);
    if (sig == SIGTERM) break;
    if (sig != SIGCHLD) continue;
    for (;;) {
      int status = 0;
      pid_t done = ::waitpid(-1, &status, WNOHANG);
      if (done <= 0) break;
      if (done == child) {
        child_status = status;
        ended = true;
      }
    }
  }
  end_all_children(child);
  if (ended) send_report(reports, kEnded, child_status);
  ::_exit(0);
}

}  // namespace

KeptChild start_kept_child(const KeptChildPlan& plan) {
  KeptChild out;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    out.error = errno;
    return out;
  }
  UniqueFd read_end(above_stdio(ends[0]));
  UniqueFd write_end(above_stdio(ends[1]));
  UniqueFd null_device(above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!read_end.valid() || !write_end.valid() || !null_device.valid()) {
    out.error = errno ? errno : EMFILE;
    return out;
  }
  const pid_t self = ::getpid();
  pid_t keeper = ::fork();
  if (keeper < 0) {
    out.error = errno;
    return out;
  }
  if (keeper == 0) keeper_main(plan, write_end.get(), null_device.get(), self);
  write_end.close();
  null_device.close();

  Report first;
  if (!read_report(read_end.get(), first) || first.kind != kStarted) {
    out.error = first.kind == kStartFailed ? first.value : ECHILD;
    int status = 0;
    while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
  }
  // The end report is there by the time the keeper has exited, or never.
  int flags = ::fcntl(read_end.get(), F_GETFL);
  if (flags >= 0) ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK);
  out.keeper = keeper;
  out.reports = std::move(read_end);
  return out;
}

std::optional<int> kept_child_status(int reports) {
  Report report;
  if (!read_report(reports, report) || report.kind != kEnded) return std::nullopt;
  return report.value;
}

void end_kept_child(pid_t keeper) {
  ::kill(keeper, SIGTERM);
  int status = 0;
  while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace vellora
