/*
 * Computes SHA-256 through OpenSSL's EVP interface, in one call or piece by piece, as hexadecimal
 * text; a failing OpenSSL call panics, so no caller receives a wrong digest.
 */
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

namespace vellora {

struct Sha256Stream::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) {
  // The context may be null when allocation fails, so it is tested before its first use.
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) panic("SHA-256 is unavailable");
}

// Defined here because unique_ptr can only delete Context where its full type is known.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) != 1) panic("SHA-256 is unavailable");
}

std::string Sha256Stream::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md, digest, &len) != 1) panic("SHA-256 is unavailable");
  return to_hex(digest, len);
}

}  // namespace vellora
