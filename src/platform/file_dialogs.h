// The native open and save dialogs, seen by the core. A call blocks until the
// user answers; it may come from any thread, the desktop implementation shows
// the dialog on the UI thread and hands the answer back.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellora {

// One dialog's filter: the name the dialog shows and the extensions it lets
// through (lower case, without the dot, in the order given); with the
// dialog's title and the folder it opens in (the toolkit's own choice when
// there is none).
struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  std::string title;
  std::optional<std::filesystem::path> folder;
};

// What the user chose. `local_path` is empty when the choice names no local
// file (a remote location the dialog offered).
struct FileDialogAnswer {
  std::optional<std::filesystem::path> local_path;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Nothing when the user cancelled.
  virtual std::optional<FileDialogAnswer> pick_open(const FileDialogFilter& filter) = 0;
  virtual std::optional<FileDialogAnswer> pick_save(const FileDialogFilter& filter,
                                                    const std::string& suggested_name) = 0;
};

// Answers every dialog, open or save, with the next scripted path; once the
// script is used up every dialog counts as cancelled. For tests and for the
// command-line tool, which has no window to show a dialog in.
class ScriptedFileDialogs final : public FileDialogs {
 public:
  ScriptedFileDialogs() = default;
  explicit ScriptedFileDialogs(std::vector<std::filesystem::path> picks) : picks_(picks.begin(), picks.end()) {}

  void push(std::filesystem::path pick) {
    std::lock_guard lock(mutex_);
    picks_.push_back(std::move(pick));
  }
  // The filter and suggestion of the last dialog, so tests can see what was asked.
  std::optional<FileDialogFilter> last_filter() const {
    std::lock_guard lock(mutex_);
    return last_filter_;
  }
  std::optional<std::string> last_suggested_name() const {
    std::lock_guard lock(mutex_);
    return last_suggested_name_;
  }
  int dialogs_shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  std::optional<FileDialogAnswer> pick_open(const FileDialogFilter& filter) override {
    return next(filter, std::nullopt);
  }
  std::optional<FileDialogAnswer> pick_save(const FileDialogFilter& filter,
                                            const std::string& suggested_name) override {
    return next(filter, suggested_name);
  }

 private:
  std::optional<FileDialogAnswer> next(const FileDialogFilter& filter, std::optional<std::string> suggested) {
    std::lock_guard lock(mutex_);
    ++shown_;
    last_filter_ = filter;
    last_suggested_name_ = std::move(suggested);
    if (picks_.empty()) return std::nullopt;
    FileDialogAnswer answer{picks_.front()};
    picks_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<std::filesystem::path> picks_;
  std::optional<FileDialogFilter> last_filter_;
  std::optional<std::string> last_suggested_name_;
  int shown_ = 0;
};

}  // namespace vellora
