/*
 * Fills buffers from getrandom and renders such bytes as hex text.
 */
#include "util/random.h"

#include <cerrno>
#include <sys/random.h>

#include "util/text.h"

namespace vellora {

bool random_bytes(unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // A call may fill only part of the range or be interrupted by a signal; the loop then asks for
    // the rest.
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (!random_bytes(bytes.data(), n)) return std::nullopt;
  return to_hex(bytes.data(), n);
}

}  // namespace vellora
