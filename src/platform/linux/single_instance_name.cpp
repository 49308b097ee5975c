#include "platform/single_instance_name.h"

#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/known_folders.h"
#include "util/text.h"

namespace vellora {

namespace {

// Room for launches that arrive together while the window is busy.
constexpr int kListenBacklog = 16;
constexpr std::string_view kHandoverGreetingPrefix = "vellora-launch ";
constexpr std::size_t kHandoverVersionMaxChars = 64;

// The abstract address of `name`: a leading zero byte and the name's bytes,
// with no padding, as GLib spells G_UNIX_SOCKET_ADDRESS_ABSTRACT.
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

UniqueFd stream_socket(int flags) { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0)); }

}  // namespace

std::string single_instance_name(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(data_dir, ec);
  if (ec) absolute = data_dir;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  std::string key = resolved.string();
  // A trailing separator names the same folder.
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  return std::string(kAppIdentifier) + "/" + to_hex(digest, 16);
}

std::string handover_greeting(std::string_view version) {
  return std::string(kHandoverGreetingPrefix) + std::string(version) + "\n";
}

std::optional<std::string> handover_version(std::string_view received) {
  if (!received.starts_with(kHandoverGreetingPrefix) || !received.ends_with('\n')) return std::nullopt;
  std::string_view version = received.substr(kHandoverGreetingPrefix.size());
  version.remove_suffix(1);
  // A version is short printable ASCII, and nothing else is taken for one.
  if (version.empty() || version.size() > kHandoverVersionMaxChars) return std::nullopt;
  for (char c : version)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') return std::nullopt;
  return std::string(version);
}

SingleInstanceClaim claim_single_instance_name(const std::string& name, std::string_view greeting) {
  using Outcome = SingleInstanceClaim::Outcome;
  sockaddr_un address;
  const socklen_t length = abstract_address(name, address);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);

  UniqueFd listener = stream_socket(0);
  if (listener.valid() && ::bind(listener.get(), raw, length) == 0 && ::listen(listener.get(), kListenBacklog) == 0) {
    return {Outcome::Claimed, std::move(listener)};
  }
  // The name is taken. Without O_NONBLOCK a holder whose queue is full and
  // who never accepts would hold the launch in connect for good.
  UniqueFd client = stream_socket(SOCK_NONBLOCK);
  if (!client.valid()) return {Outcome::NoAnswer, {}};
  int rc;
  do {
    rc = ::connect(client.get(), raw, length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {Outcome::NoAnswer, {}};
  if (!peer_is_this_user(client.get())) return {Outcome::HeldByOtherUser, {}};
  // A few bytes into a fresh socket's buffer: sent at once, or not at all
  // (then the holder only comes forward). Never a signal for a holder gone.
  if (!greeting.empty()) (void)::send(client.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL);
  return {Outcome::HandedOver, {}};
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
  return peer.uid == ::geteuid();
}

}  // namespace vellora
