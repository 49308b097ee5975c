#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vellora::test {

// A program started beside the test, its standard output (and its standard
// error, when asked; else the test's own) on pipes whose reading ends the
// test holds; `pid` is -1 when it could not be started. The test waits for
// it and closes the ends.
struct PipedProgram {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

inline PipedProgram start_piped(std::vector<std::string> args, bool with_err = true) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (with_err) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!with_err) ::close(err_pipe[0]);
  return {pid, out_pipe[0], with_err ? err_pipe[0] : -1};
}

}  // namespace vellora::test
