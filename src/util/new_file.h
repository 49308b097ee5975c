// A file made under a name nobody had: a given stem, six random letters or
// digits, a given suffix. It is created exclusively and never through a
// link (O_CREAT | O_EXCL | O_NOFOLLOW), so whatever already sits in the
// folder (a link another account planted, a FIFO, a file of the teacher's
// that happens to bear a temporary-looking name) is never opened, emptied
// or consumed. Writers that work in a folder Vellora does not own make
// their temporary files this way.
//
// Promises:
//  - `create` opens nothing that existed before the call; a taken name is
//    retried under a new random part;
//  - the file comes held locked (flock) for as long as its descriptor, or a
//    copy of it, is open, and still under its name: a clean-up in another
//    process never takes it for a leftover, even one that comes between
//    its creation and its lock;
//  - `remove_if_ours` takes away only the file `create` made: in a folder
//    another account can write to, the name may since have been given to
//    something else, which is left alone.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "util/unique_fd.h"

namespace vellora {

class NewFile {
 public:
  // The failure is the errno of the refused creation (or of the random
  // source).
  static std::expected<NewFile, int> create(const std::filesystem::path& dir, std::string_view stem,
                                            std::string_view suffix, mode_t mode);

  const std::filesystem::path& path() const { return path_; }
  UniqueFd& fd() { return fd_; }
  void remove_if_ours() const;

 private:
  NewFile(UniqueFd fd, std::filesystem::path path, dev_t dev, ino_t ino)
      : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino) {}
  UniqueFd fd_;
  std::filesystem::path path_;
  dev_t dev_;
  ino_t ino_;
};

// Whether `name` is one `NewFile::create` gives for that stem and suffix:
// the way a leftover of a process that was killed is told from anything
// else in the folder.
bool is_new_file_name(std::string_view name, std::string_view stem, std::string_view suffix);

// Takes away, from the folder `dir`, what `create` made there for that stem
// and suffix and a killed process left: regular files of this user under
// such a name, which no writer holds locked (flock) as it writes. Links,
// folders, FIFOs, another account's files and every other name are left,
// looked at without following a link and removed by name within the folder
// as it was opened, so nothing reached through a link is ever removed.
void remove_new_file_leftovers(const std::filesystem::path& dir, std::string_view stem, std::string_view suffix);

// Whether `name` is one `create` gives for that suffix and a stem that ends
// in a dot ("<name>." of the file it stands in for), whatever that stem.
bool is_new_file_name_of_any_stem(std::string_view name, std::string_view suffix);

// The same clean-up for every stem that ends in a dot: in a folder whose
// every file Vellora made, what any writer killed there left, whatever it
// was writing.
void remove_new_file_leftovers_of_any_stem(const std::filesystem::path& dir, std::string_view suffix);

}  // namespace vellora
