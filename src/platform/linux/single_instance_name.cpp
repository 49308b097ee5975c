#include "platform/single_instance_name.h"

#include <openssl/sha.h>

#include "platform/known_folders.h"
#include "util/text.h"

namespace vellora {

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

}  // namespace vellora
