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

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
// connection is the hand-over, and carries `greeting` (see
// handover_greeting; nothing when empty). Never waits for a holder that
// does not accept or read.
SingleInstanceClaim claim_single_instance_name(const std::string& name, std::string_view greeting = {});

// What a launch tells the program it hands over to: its own version, so
// that an older program still running learns that a newer one is
// installed. One short line; a holder that reads nothing of it (an older
// program) only brings its window forward, as before.
std::string handover_greeting(std::string_view version);
// The launch's version in what it sent; none for a launch that sent
// nothing (an older program) or anything else.
std::optional<std::string> handover_version(std::string_view received);
// The most a holder reads of a greeting.
inline constexpr std::size_t kHandoverGreetingMaxBytes = 128;

// Whether the process at the other end of the connected Unix socket `fd`
// runs as this process's user; false when that cannot be told.
bool peer_is_this_user(int fd);

}  // namespace vellora
