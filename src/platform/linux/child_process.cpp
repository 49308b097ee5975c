// One thread does it all with poll(2): it feeds the input, reads both
// outputs and looks at the cancel flag, the closing, the deadline and the
// child's exit between waits. Without a keeper, nothing outlives the run but
// a process the child moved out of its group, which may still hold a pipe;
// the run closes its ends after the drain time all the same.
#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/child_keeper.h"

extern char** environ;

namespace vellora {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16'384;
// Reads per descriptor and wake-up: a child that writes without pause must
// not keep the loop from looking at the cancel flag and the deadline.
constexpr int kReadsPerWake = 64;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are close-on-exec and never among 0, 1 and 2: should this
// process run with a standard descriptor closed, a pipe end could land there,
// and the child's dup2 onto that same number would keep close-on-exec set.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int& fd : fds) {
    if (fd > 2) continue;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (moved < 0) {
      for (int other : fds)
        if (other != fd && other >= 0) ::close(other);
      return false;
    }
    fd = moved;
  }
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

struct Capture {
  Fd fd;
  std::string* bytes;
  std::size_t max_bytes;
  bool* truncated;

  // Reads what the pipe holds now; closes it at end of stream or on error.
  void read_available(char* buffer) {
    for (int reads = 0; fd.open() && reads < kReadsPerWake; ++reads) {
      ssize_t n = ::read(fd.get(), buffer, kReadChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        fd.close();
        return;
      }
      std::size_t room = max_bytes - bytes->size();
      std::size_t keep = std::min(room, static_cast<std::size_t>(n));
      bytes->append(buffer, keep);
      if (keep < static_cast<std::size_t>(n)) *truncated = true;
    }
  }
};

struct Feed {
  Fd fd;
  std::string_view rest;

  // Writes what the pipe takes now; closes it once all is written or the
  // child stopped reading (EPIPE), which is no failure of the run.
  void write_available() {
    while (fd.open()) {
      if (rest.empty()) {
        fd.close();
        return;
      }
      ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) {
        fd.close();
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

// Waits up to `wait` for any of the open descriptors, then serves them.
void pump(Feed& feed, Capture& out, Capture& err, std::chrono::milliseconds wait, char* buffer, int wake = -1) {
  pollfd fds[4];
  nfds_t n = 0;
  // Only wakes the wait (a keeper's report that it is about to exit); read
  // by the caller.
  if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
  int feed_at = -1, out_at = -1, err_at = -1;
  if (feed.fd.open()) {
    feed_at = static_cast<int>(n);
    fds[n++] = {feed.fd.get(), POLLOUT, 0};
  }
  if (out.fd.open()) {
    out_at = static_cast<int>(n);
    fds[n++] = {out.fd.get(), POLLIN, 0};
  }
  if (err.fd.open()) {
    err_at = static_cast<int>(n);
    fds[n++] = {err.fd.get(), POLLIN, 0};
  }
  int ready = ::poll(fds, n, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
  if (ready <= 0) return;  // a time-out or a signal: the caller looks again
  if (feed_at >= 0 && fds[feed_at].revents) feed.write_available();
  if (out_at >= 0 && fds[out_at].revents) out.read_available(buffer);
  if (err_at >= 0 && fds[err_at].revents) err.read_available(buffer);
}

// The child leads its group; killing the group takes whatever it started
// there too. It is not yet reaped, so its id cannot have been reused.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (!is_executable_file(name)) return std::nullopt;
    return std::filesystem::path(name);
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  for (;;) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

void ignore_sigpipe_process_wide() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) out.emplace_back(*entry);
  return out;
}

ChildResult run_child(const ChildCommand& command, const ChildRunOptions& options) {
  ignore_sigpipe_process_wide();
  ChildResult result;
  auto cancelled = [&] { return (options.cancel && options.cancel->load()) || options.closing.closing(); };
  if (cancelled()) {
    result.end = ChildEnd::Cancelled;
    return result;
  }

  auto start_failed = [&](int error) {
    result.end = ChildEnd::StartFailed;
    result.error = error;
    return result;
  };
  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (options.input && !make_pipe(in_read, in_write)) return start_failed(errno);
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return start_failed(errno);

  SpawnSetup setup;
  int rc = 0;
  if (options.input) {
    rc |= posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), 0);
  } else {
    rc |= posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  rc |= posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
  rc |= posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
  if (command.working_dir) rc |= posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
  // Ignored signals survive exec: without the reset the child would inherit
  // this process's ignored SIGPIPE and keep writing into a closed pipe.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  rc |= posix_spawnattr_setsigdefault(&setup.attr, &all);
  rc |= posix_spawnattr_setsigmask(&setup.attr, &none);
  rc |= posix_spawnattr_setpgroup(&setup.attr, 0);
  rc |= posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  if (rc != 0) return start_failed(EINVAL);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : command.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  UniqueFd keeper_reports;
  if (options.end_descendants) {
    auto kept = start_kept_child({.program = command.program.c_str(),
                                  .argv = argv.data(),
                                  .envp = envp.data(),
                                  .working_dir = command.working_dir ? command.working_dir->c_str() : nullptr,
                                  .input = options.input ? in_read.get() : -1,
                                  .output = out_write.get(),
                                  .error = err_write.get()});
    if (kept.keeper == 0) return start_failed(kept.error);
    pid = kept.keeper;
    keeper_reports = std::move(kept.reports);
  } else {
    rc = posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return start_failed(rc);
  }
  auto started = Clock::now();
  // Ends the run's processes at a time-out, a cancel or the closing, and
  // reaps the one it started.
  auto end_run = [&] { options.end_descendants ? end_kept_child(pid) : kill_and_reap(pid); };
  result.pid = pid;

  // The child's ends belong to the child now; holding them here would keep
  // the outputs from ever reaching end of stream.
  in_read.close();
  out_write.close();
  err_write.close();

  Feed feed{std::move(in_write), options.input ? std::string_view(*options.input) : std::string_view()};
  Capture out{std::move(out_read), &result.out, options.stdout_max_bytes, &result.out_truncated};
  Capture err{std::move(err_read), &result.err, options.stderr_max_bytes, &result.err_truncated};
  for (int fd : {feed.fd.get(), out.fd.get(), err.fd.get()})
    if (fd >= 0) set_nonblocking(fd);
  std::vector<char> buffer(kReadChunk);
  feed.write_available();

  for (;;) {
    if (cancelled()) {
      end_run();
      result.end = ChildEnd::Cancelled;
      return result;
    }
    // A child that has already ended is taken as it ended, even when this
    // thread looks only after the deadline (a loaded machine): its answer
    // is there, and the time limit is for a child still running.
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno != EINTR) {
      result.error = errno;
      end_run();
      result.end = ChildEnd::WaitFailed;
      return result;
    }
    if (done == pid) {
      if (options.end_descendants) {
        // The keeper has ended everything below it; how the child itself
        // ended is in its report.
        auto child_status = kept_child_status(keeper_reports.get());
        if (!child_status) {
          result.end = ChildEnd::WaitFailed;
          result.error = ECHILD;
          return result;
        }
        status = *child_status;
      }
      if (WIFEXITED(status)) {
        result.end = ChildEnd::Exited;
        result.exit_code = WEXITSTATUS(status);
      } else {
        result.end = ChildEnd::Signaled;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      break;
    }
    if (options.timeout && Clock::now() - started > *options.timeout) {
      end_run();
      result.end = ChildEnd::TimedOut;
      return result;
    }
    pump(feed, out, err, options.poll_interval, buffer.data(), keeper_reports.get());
  }
  // The child is gone; its input is of no more use. Its outputs may still
  // hold what it wrote last, or stay open in a process it started.
  feed.fd.close();
  auto drain_until = Clock::now() + options.drain_timeout;
  while (out.fd.open() || err.fd.open()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_until - Clock::now());
    if (left.count() <= 0) {
      // Whatever is already in the pipes still counts.
      out.read_available(buffer.data());
      err.read_available(buffer.data());
      break;
    }
    pump(feed, out, err, std::min(left, options.poll_interval), buffer.data());
  }
  return result;
}

}  // namespace vellora
