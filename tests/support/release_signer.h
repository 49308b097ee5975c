/*
 * Generates an Ed25519 key pair in memory and signs text with it, giving the signature raw or as
 * unpadded base64url. The constructor makes the key, and the public key in hex and both forms of
 * signature come from that one key, so a verifier needs the public key of the same object that
 * signed. The key is freed with the object. Failing to make the key or to sign throws
 * std::runtime_error.
 */
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellora::test {

// A release signing key made afresh for each test run: the tests sign
// manifests the way the release signer does, and no private key is ever
// stored anywhere.
class ReleaseSigner {
 public:
  ReleaseSigner() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
      throw std::runtime_error("no Ed25519 key");
    key_.reset(raw);
  }

  std::string public_hex() const {
    unsigned char pub[32];
    size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_.get(), pub, &len);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : pub) {
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    return hex;
  }

  // The 64 raw signature bytes.
  std::string sign_raw(std::string_view text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string sig(64, '\0');
    size_t len = sig.size();
    // No digest is named because Ed25519 does its own hashing and takes the whole text in one
    // call.
    if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
      throw std::runtime_error("cannot sign");
    return sig;
  }

  // The signature as the manifest carries it.
  std::string sign(std::string_view text) const { return base64url(sign_raw(text)); }

  static std::string base64url(std::string_view raw) {
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes: 64
    // bytes need 89, of which 88 are text and 86 remain without the padding.
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace vellora::test
