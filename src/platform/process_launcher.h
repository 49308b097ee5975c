// Starting programs that outlive the command that starts them: a verified
// installer, or the opener of a web page.
//
// A launch hands the program its argv directly (never a shell), with the
// program's environment, working folder and standard streams inherited,
// and then waits a bounded time for its exit status. An opener such as
// xdg-open returns once it has handed its argument to a program of the
// desktop, and says by a status other than 0 that nothing took it; a
// program still running at the bound (an installer that opened its own
// window, an opener that runs a browser in the foreground) counts as
// having taken it, and is reaped in the background when it ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "error/app_error.h"
#include "util/closing_flag.h"

namespace vellora {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // argv[0] is the program: a path, or a bare name looked up on PATH. Fails
  // when the program cannot be started, or when it ends within `wait` by a
  // signal or with a status other than 0 (the `exitCode` detail).
  virtual Status launch(const std::vector<std::string>& argv, std::chrono::milliseconds wait) = 0;
};

// posix_spawn in a session of its own; the child is reaped in the
// background so it never lingers as a zombie. The core's closing ends a
// wait early, the program counted as started.
class PosixProcessLauncher final : public ProcessLauncher {
 public:
  explicit PosixProcessLauncher(ClosingWatch closing = {}) : closing_(std::move(closing)) {}
  Status launch(const std::vector<std::string>& argv, std::chrono::milliseconds wait) override;

 private:
  ClosingWatch closing_;
};

// The kinds of installer (by file extension, as `installer_extension` names
// them) that this platform can install: on Linux a Debian package, handed
// to the desktop's package installer.
std::vector<std::string> runnable_installer_kinds();

// Hands a web address to the desktop's default browser.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open(const std::string& url) = 0;
};

// "xdg-open" with the address as its one argument, through a launcher that
// waits up to `wait` to hear whether a browser took it.
class XdgUrlOpener final : public UrlOpener {
 public:
  XdgUrlOpener(std::shared_ptr<ProcessLauncher> launcher, std::chrono::milliseconds wait)
      : launcher_(std::move(launcher)), wait_(wait) {}
  Status open(const std::string& url) override { return launcher_->launch({"xdg-open", url}, wait_); }

 private:
  std::shared_ptr<ProcessLauncher> launcher_;
  std::chrono::milliseconds wait_;
};

}  // namespace vellora
