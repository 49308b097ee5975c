#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vellora::test {

// A shell script made executable: the fake programs of the process tests.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return path;
}

// What a command line did: its exit status (-1 when a signal ended it) and
// what it wrote on its standard output and its standard error.
struct ShellRun {
  int status;
  std::string out;
  std::string err;
};

// Runs COMMAND under sh, its two streams kept in FOLDER's "out.txt" and
// "err.txt" (the last run's, for a test that fails to be looked at).
inline ShellRun run_shell(const std::string& command, const std::filesystem::path& folder) {
  auto out = folder / "out.txt", err = folder / "err.txt";
  int rc = std::system(("{ " + command + "\n} >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_text(out), read_text(err)};
}

// A named pipe through which a fake program tells the test it has reached a
// point: `read_all` blocks until the program has opened it and closed it
// again, so the test waits on the event itself, never on a clock.
class Signal {
 public:
  explicit Signal(std::filesystem::path path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0600); }
  const std::filesystem::path& path() const { return path_; }
  std::string read_all() const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }

 private:
  std::filesystem::path path_;
};

// True once the process is gone or only a zombie waiting for its parent.
inline bool process_ended(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// True once no live process of the group is left.
inline bool process_group_ended(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat = read_text(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    // After the name: state, parent, group.
    char state = 0;
    long parent = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z') return false;
  }
  return true;
}

}  // namespace vellora::test
