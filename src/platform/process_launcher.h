// Starting programs that outlive the command that starts them: a verified
// installer, or the opener of a web page.
//
// A launch hands the program its argv directly (never a shell), with the
// program's environment, working folder and standard streams inherited,
// and does not wait for it. Only whether it could be started is reported.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "error/app_error.h"

namespace vellora {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // argv[0] is the program: a path, or a bare name looked up on PATH.
  virtual Status launch(const std::vector<std::string>& argv) = 0;
};

// posix_spawn in a session of its own; the child is reaped in the
// background so it never lingers as a zombie.
class PosixProcessLauncher final : public ProcessLauncher {
 public:
  Status launch(const std::vector<std::string>& argv) override;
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

// "xdg-open" with the address as its one argument, through a launcher.
class XdgUrlOpener final : public UrlOpener {
 public:
  explicit XdgUrlOpener(std::shared_ptr<ProcessLauncher> launcher) : launcher_(std::move(launcher)) {}
  Status open(const std::string& url) override { return launcher_->launch({"xdg-open", url}); }

 private:
  std::shared_ptr<ProcessLauncher> launcher_;
};

}  // namespace vellora
