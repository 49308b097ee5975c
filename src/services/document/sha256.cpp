#include "services/document/sha256.h"

#include <openssl/evp.h>

#include "util/panic.h"
#include "util/text.h"

namespace vellora {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    panic("SHA-256 is unavailable");
  }
  return to_hex(digest, len);
}

}  // namespace vellora
