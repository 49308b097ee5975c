// The crash tests' child (tools/crash_child), started with its standard
// output on a pipe that the test reads line by line.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace vellora::test {

struct CrashChild {
  pid_t pid = 0;
  int out = -1;  // the child's standard output
  int in = -1;   // its standard input, when asked for
};

// `args` follow the program's name. Without `with_input` the child shares
// this process's standard input.
inline CrashChild spawn_crash_child(std::vector<std::string> args, bool with_input = false) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int input[2] = {-1, -1};
  if (with_input) {
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  if (with_input) posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  args.insert(args.begin(), VELLORA_CRASH_CHILD_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CrashChild child;
  EXPECT_EQ(posix_spawn(&child.pid, VELLORA_CRASH_CHILD_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  if (with_input) {
    close(input[0]);
    child.in = input[1];
  }
  return child;
}

}  // namespace vellora::test
