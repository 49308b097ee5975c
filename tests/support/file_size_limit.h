// A disk that takes no more bytes, for this process: while a FileSizeLimit
// lives, a write that would make any file larger than the limit fails with
// EFBIG (the signal that would end the process is ignored meanwhile). For
// a test of what a failed write leaves, where no name can be blocked
// beforehand (a writer that makes its files under fresh names).
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace vellora::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

}  // namespace vellora::test
