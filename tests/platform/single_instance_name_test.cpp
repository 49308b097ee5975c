#include "platform/single_instance_name.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "support/temp_dir.h"

using namespace vellora;
namespace fs = std::filesystem;

// Every way of naming one data folder claims the same name, so a second
// launch through a linked XDG_DATA_HOME hands over instead of starting a
// second program on the same files.
TEST(SingleInstanceName, EveryPathToOneFolderGivesOneName) {
  vellora::test::TempDir dir;
  const fs::path real_home = dir / "real-share";
  const fs::path data = real_home / "net.ormivale.vellora.desktop";
  fs::create_directories(data);
  fs::create_directory_symlink(real_home, dir / "linked-share");
  fs::create_directory_symlink(data, dir / "linked-data");
  fs::create_directories(dir / "other");

  const std::string name = single_instance_name(data);
  ASSERT_TRUE(name.starts_with("net.ormivale.vellora.desktop/"));
  EXPECT_EQ(name.size(), std::string("net.ormivale.vellora.desktop/").size() + 32);

  const std::vector<fs::path> same = {
      dir / "linked-share/net.ormivale.vellora.desktop",
      dir / "linked-data",
      dir / "other/../real-share/net.ormivale.vellora.desktop",
      fs::path(data.string() + "/"),
      fs::relative(data, fs::current_path()),
  };
  for (const auto& path : same) EXPECT_EQ(single_instance_name(path), name) << path;

  // A folder that does not exist yet (the first launch) resolves through
  // the links of its existing parents too.
  EXPECT_EQ(single_instance_name(dir / "linked-share/new-folder"), single_instance_name(real_home / "new-folder"));
  EXPECT_NE(single_instance_name(real_home / "new-folder"), name);
  EXPECT_NE(single_instance_name(dir / "other"), name);
}

namespace {

using Outcome = SingleInstanceClaim::Outcome;

// The abstract address a name is claimed under, built before a fork so the
// child only makes async-signal-safe calls.
struct AbstractAddress {
  explicit AbstractAddress(const std::string& name) {
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  }
  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&address); }
  sockaddr_un address{};
  socklen_t length = 0;
};

}  // namespace

// A launch of the same user finds the first one listening, hands over to it,
// and the first sees the launch as its own user's; once the first has gone,
// the next launch claims the name.
TEST(SingleInstanceName, ALaunchHandsOverToAHolderOfItsOwnUser) {
  vellora::test::TempDir dir;
  const std::string name = single_instance_name(dir / "data");

  auto first = claim_single_instance_name(name);
  ASSERT_EQ(first.outcome, Outcome::Claimed);
  ASSERT_TRUE(first.listener.valid());
  auto second = claim_single_instance_name(name);
  EXPECT_EQ(second.outcome, Outcome::HandedOver);
  EXPECT_FALSE(second.listener.valid());
  UniqueFd launch(::accept4(first.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(launch.valid());
  EXPECT_TRUE(peer_is_this_user(launch.get()));

  first.listener = UniqueFd();
  EXPECT_EQ(claim_single_instance_name(name).outcome, Outcome::Claimed);
}

// A launch tells the holder its own version, so that an older program still
// running learns that a newer one is installed; a launch of an older
// program sends nothing, and the holder then only comes forward. What is
// read is taken for a version only when it is one.
TEST(SingleInstanceName, ALaunchTellsTheHolderItsVersion) {
  vellora::test::TempDir dir;
  const std::string name = single_instance_name(dir / "data");
  auto holder = claim_single_instance_name(name);
  ASSERT_EQ(holder.outcome, Outcome::Claimed);
  auto received = [&] {
    UniqueFd launch(::accept4(holder.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string bytes(kHandoverGreetingMaxBytes, '\0');
    std::size_t got = 0;
    for (ssize_t n; launch.valid() && got < bytes.size() &&
                    (n = ::read(launch.get(), bytes.data() + got, bytes.size() - got)) > 0;)
      got += static_cast<std::size_t>(n);
    bytes.resize(got);
    return bytes;
  };

  EXPECT_EQ(claim_single_instance_name(name, handover_greeting("2.1.0-beta.1")).outcome, Outcome::HandedOver);
  EXPECT_EQ(handover_version(received()), "2.1.0-beta.1");
  EXPECT_EQ(claim_single_instance_name(name).outcome, Outcome::HandedOver);
  EXPECT_EQ(received(), "");
  EXPECT_EQ(handover_version(""), std::nullopt);

  for (std::string_view foreign : {"vellora-launch 2.1.0", "vellora-launch \n", "vellora-launch 2.1;rm -rf ~\n",
                                   "present 2.1.0\n", "vellora-launch 2.1.0\nmore\n"})
    EXPECT_EQ(handover_version(foreign), std::nullopt) << foreign;
  EXPECT_EQ(handover_version(handover_greeting(std::string(65, '9'))), std::nullopt);
}

// The name of a data folder is easy to guess and has no owner. Another
// account that listens on it first is never handed over to, so the
// teacher's launch goes on to its own window; and a connection from another
// account to the teacher's program is not a launch of the teacher's.
TEST(SingleInstanceName, AnotherAccountsListenerIsNeverHandedOver) {
  constexpr uid_t kOtherUser = 65534;
  vellora::test::TempDir dir;
  const std::string squatted = single_instance_name(dir / "teacher");
  const std::string own = single_instance_name(dir / "own");
  const AbstractAddress squat_at(squatted), own_at(own);

  int status[2], control[2];
  ASSERT_EQ(::pipe2(status, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other account: takes the teacher's name first, then, told to go,
    // connects to the name the teacher's program holds.
    ::close(status[0]);
    ::close(control[1]);
    auto say = [&](char c) { (void)!::write(status[1], &c, 1); };
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
      say('x');
      ::_exit(0);
    }
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 || ::bind(listener, squat_at.raw(), squat_at.length) != 0 || ::listen(listener, 8) != 0) {
      say('b');
      ::_exit(0);
    }
    say('r');
    char go;
    if (::read(control[0], &go, 1) != 1) ::_exit(0);
    int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    say(client >= 0 && ::connect(client, own_at.raw(), own_at.length) == 0 ? 'c' : 'n');
    while (::read(control[0], &go, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(status[1]);
  ::close(control[0]);
  UniqueFd status_in(status[0]), control_out(control[1]);
  auto heard = [&] {
    char c = 0;
    return ::read(status_in.get(), &c, 1) == 1 ? c : '?';
  };
  auto end_child = [&] {
    control_out = UniqueFd();
    int st = 0;
    ::waitpid(child, &st, 0);
  };

  const char ready = heard();
  if (ready == 'x') {
    end_child();
    GTEST_SKIP() << "no second user id can be taken here (setuid " << kOtherUser << " refused)";
  }
  ASSERT_EQ(ready, 'r') << "the other account could not listen on the name";

  auto launch = claim_single_instance_name(squatted);
  EXPECT_EQ(launch.outcome, Outcome::HeldByOtherUser);
  EXPECT_FALSE(launch.listener.valid());

  auto held = claim_single_instance_name(own);
  ASSERT_EQ(held.outcome, Outcome::Claimed);
  ASSERT_EQ(::write(control_out.get(), "g", 1), 1);
  ASSERT_EQ(heard(), 'c');
  UniqueFd stranger(::accept4(held.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(stranger.valid());
  EXPECT_FALSE(peer_is_this_user(stranger.get()));
  end_child();
}
