// The name that one running program claims for its data folder, and its
// claim.
//
// The name is an abstract Unix socket: it leaves no file anywhere and goes
// with the process, but it has no owner and no permissions, and it is easy
// to guess. So a launch hands over only to a holder that runs as this user
// (the kernel's SO_PEERCRED, as the holder was when it began to listen),
// and the holder acts only on launches of its own user. A name held by
// another account is left alone: the launch runs without the hand-over,
// and the data folder's own lock still keeps two programs off one folder.
#pragma once

#include <filesystem>
#include <string>

#include "util/unique_fd.h"

namespace vellora {

// "net.ormivale.vellora.desktop/" and 32 hexadecimal digits of the SHA-256
// of the folder's path with every link resolved, so that every way of
// naming one folder (a linked XDG_DATA_HOME, "..", a relative path) gives
// one name. Parts of the path that do not exist yet are taken as written.
std::string single_instance_name(const std::filesystem::path& data_dir);

struct SingleInstanceClaim {
  enum class Outcome {
    Claimed,          // `listener` listens on the name now
    HandedOver,       // a program of this user holds it and has been told
    HeldByOtherUser,  // someone else's socket holds it: told nothing
    NoAnswer,         // its holder went, or cannot take a connection now
  };
  Outcome outcome = Outcome::NoAnswer;
  UniqueFd listener;  // close-on-exec; only with Claimed
};

// Listens on `name`, or, when it is taken, connects to its holder: the
// connection is the hand-over, and carries nothing. Never waits for a
// holder that does not accept.
SingleInstanceClaim claim_single_instance_name(const std::string& name);

// Whether the process at the other end of the connected Unix socket `fd`
// runs as this process's user; false when that cannot be told.
bool peer_is_this_user(int fd);

}  // namespace vellora
