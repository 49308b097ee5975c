/*
 * Rebuilds the texts the release signer signed and checks the manifest's Ed25519 signatures over
 * them. Control fields and installer descriptions follow the same pattern: normalise the fields,
 * decode the signature, insist on 64 bytes, check that the key is a curve point, and only then
 * verify. verify_installer_hash runs the artifact check again before it compares the bytes, so a
 * matching hash under a bad signature still fails. No state is kept between calls, and refusals
 * reach the caller as an empty optional or a corrupt-data error.
 */
#include "services/update/signatures.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "services/assets/asset_store.h"
#include "services/document/sha256.h"
#include "services/update/version.h"
#include "util/text.h"

namespace vellora {

namespace {

AppError corrupt(const char* message) { return app_error_corrupt(message); }

// Signed fields are joined by line breaks, so a break inside one could make two different
// manifests yield the same signed text.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Leaves out ',' and '=', which separate flags in the signed text: a name like "a=true,b" would
// otherwise read as two flags. The limit of 64 counts bytes.
bool flag_name_allowed(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BnCtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
BnPtr bn() { return BnPtr(BN_new(), &BN_free); }

// RFC 8032 5.1.3: the encoding is a point when y < p and x^2 = (y^2 - 1) /
// (d y^2 + 1) has a root, with x = 0 only under a clear sign bit. The root
// itself is not needed, only whether the quotient is a square.
bool is_curve_point(const UpdatePublicKey& key) {
  unsigned char be[32];
  // The key is little-endian and BN_bin2bn reads big-endian, so the bytes are reversed. The top
  // bit of key[31] then sits in be[0]; it is the sign of x and must be cleared before the rest is
  // read as y.
  for (int i = 0; i < 32; ++i) be[i] = key[31 - i];
  bool sign = (be[0] & 0x80) != 0;
  be[0] &= 0x7F;
  BnCtxPtr ctx(BN_CTX_new(), &BN_CTX_free);
  auto p = bn(), y = bn(), d = bn(), t = bn(), u = bn(), v = bn(), w = bn(), e = bn();
  if (!ctx || !p || !y || !d || !t || !u || !v || !w || !e) return false;
  // p = 2^255 - 19
  BN_one(p.get());
  BN_lshift(p.get(), p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_bin2bn(be, 32, y.get());
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = -121665 / 121666
  BN_set_word(t.get(), 121666);
  if (!BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get())) return false;
  // p - 121665 stands for -121665, so d is computed without a negative operand.
  BN_copy(d.get(), p.get());
  BN_sub_word(d.get(), 121665);
  BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
  BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());  // y^2
  BN_copy(u.get(), t.get());
  BN_add(u.get(), u.get(), p.get());
  BN_sub_word(u.get(), 1);
  BN_nnmod(u.get(), u.get(), p.get(), ctx.get());  // y^2 - 1
  BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
  BN_add_word(v.get(), 1);
  BN_nnmod(v.get(), v.get(), p.get(), ctx.get());  // d y^2 + 1, never 0: d is no square
  // A zero numerator means x = 0 (y is 1 or p - 1). It has to be settled here, because Euler's
  // criterion below yields 0 for it, not 1.
  if (BN_is_zero(u.get())) return !sign;
  if (!BN_mod_inverse(w.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(w.get(), w.get(), u.get(), p.get(), ctx.get());
  // Euler's criterion: w^((p-1)/2) = 1 for a nonzero square.
  BN_copy(e.get(), p.get());
  BN_sub_word(e.get(), 1);
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
  return BN_is_one(t.get());
}

// S, the second half of a signature, read little-endian, is below the group
// order L = 2^252 + 27742317777372353535851937790883648493.
bool scalar_below_order(const std::string& signature) {
  static constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // Both numbers are little-endian, so the walk starts at the most significant byte and the first
  // difference decides. S equal to L falls through to false. The signature must already be known
  // to hold 64 bytes.
  for (int i = 31; i >= 0; --i) {
    auto s = static_cast<unsigned char>(signature[32 + static_cast<std::size_t>(i)]);
    if (s != kOrder[i]) return s < kOrder[i];
  }
  return false;
}

bool ed25519_verify(const UpdatePublicKey& key, const std::string& signature, std::string_view text) {
  if (!scalar_below_order(signature)) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !md) return false;
  // Ed25519 does its own hashing, hence the null digest here and the one-shot call below. That
  // call can return 0 or a negative value on failure, so only 1 counts as a match.
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// The trimmed, small-letter digest, or none when it is not 64 hex digits.
std::optional<std::string> normalised_digest(std::string_view sha256) {
  std::string digest = lower_ascii(trim_white_space(sha256));
  if (digest.size() != 64) return std::nullopt;
  for (char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return digest;
}

}  // namespace

std::optional<std::string> decode_base64url_strict(std::string_view text) {
  // One character left over carries 6 bits, less than a byte, so no encoding has that length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard(text);
  for (char& c : standard) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (!plain) return std::nullopt;
  }
  // A 64-byte signature is 86 characters and 86 % 4 = 2, so two '=' are added. The outer % 4 adds
  // none when the length is already a multiple of 4.
  standard.append((4 - standard.size() % 4) % 4, '=');
  // The standard decoder checks that the unused low bits are zero.
  return decode_base64_strict(standard);
}

std::optional<UpdatePublicKey> parse_update_public_key(std::string_view hex) {
  hex = trim_white_space(hex);
  if (hex.size() != 64) return std::nullopt;
  UpdatePublicKey key{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_digit_value(hex[2 * i]);
    int lo = hex_digit_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return key;
}

const PlatformArtifact* find_platform_artifact(const std::map<std::string, PlatformArtifact>& platforms,
                                               std::string_view platform_key) {
  auto it = platforms.find(std::string(platform_key));
  return it == platforms.end() ? nullptr : &it->second;
}

// Absent fields still take an empty line, so each value keeps its place. Version "v2.1.0" with no
// minimum or banner and flags b off, a on gives the tag, "2.1.0", two empty lines and
// "a=true,b=false". The map's byte order makes the flag line independent of the order in the
// manifest.
std::optional<std::string> control_signing_text(const UpdateSigning& signing, const UpdateManifest& m) {
  std::string_view version = strip_version_prefix(m.version);
  std::string_view minimum = m.min_supported_version ? strip_version_prefix(*m.min_supported_version) : "";
  std::string_view banner = m.maintenance_banner ? trim_white_space(*m.maintenance_banner) : "";
  if (has_line_break(version) || has_line_break(minimum) || has_line_break(banner)) return std::nullopt;
  std::string flags;
  for (const auto& [name, on] : m.feature_flags) {
    if (!flag_name_allowed(name)) return std::nullopt;
    if (!flags.empty()) flags += ',';
    flags += name + (on ? "=true" : "=false");
  }
  std::string text = signing.control_tag;
  for (std::string_view line : {version, minimum, banner, std::string_view(flags)}) {
    text += '\n';
    text += line;
  }
  return text;
}

Status verify_control_signature(const UpdateSigning& signing, const UpdateManifest& m, const UpdatePublicKey& key) {
  std::string_view field = m.control_signature ? trim_white_space(*m.control_signature) : "";
  if (field.empty()) return fail(corrupt("Manifest thiếu chữ ký trường điều khiển"));
  auto signature = decode_base64url_strict(field);
  if (!signature) return fail(corrupt("Chữ ký trường điều khiển sai định dạng"));
  // Must come before ed25519_verify, whose scalar check reads bytes 32 to 63 without testing the
  // length.
  if (signature->size() != 64) return fail(corrupt("Chữ ký trường điều khiển sai độ dài"));
  auto text = control_signing_text(signing, m);
  if (!text) return fail(corrupt("Trường điều khiển chứa ký tự không hợp lệ"));
  if (!is_curve_point(key)) return fail(corrupt("Khoá công khai cập nhật không hợp lệ"));
  if (!ed25519_verify(key, *signature, *text)) return fail(corrupt("Chữ ký Ed25519 của trường điều khiển không khớp"));
  return {};
}

// The platform key is part of the signed text, so an entry signed for one platform fails under
// another. The digest goes in trimmed and lower-cased, which makes the letter case used in the
// manifest irrelevant.
Status verify_artifact_signature(const UpdateSigning& signing, std::string_view version, std::string_view platform_key,
                                 const PlatformArtifact& artifact, const UpdatePublicKey& key) {
  auto digest = normalised_digest(artifact.sha256);
  if (!digest) return fail(corrupt("Thông tin gói cập nhật bị sai định dạng, nên chưa thể cập nhật"));
  auto signature = decode_base64url_strict(trim_white_space(artifact.signature));
  if (!signature) return fail(corrupt("Chữ ký bản cập nhật sai định dạng"));
  if (signature->size() != 64) return fail(corrupt("Chữ ký bản cập nhật sai độ dài"));
  if (!is_curve_point(key)) return fail(corrupt("Khoá công khai cập nhật không hợp lệ"));
  std::string text = signing.artifact_tag + "\n" + std::string(strip_version_prefix(version)) + "\n" +
                     std::string(trim_white_space(platform_key)) + "\n" + *digest;
  if (!ed25519_verify(key, *signature, text))
    return fail(corrupt("Thông tin gói cập nhật không mang chữ ký hợp lệ của Vellora, nên chưa thể cập nhật"));
  return {};
}

Status verify_installer_hash(const UpdateSigning& signing, std::string_view version, std::string_view platform_key,
                             const PlatformArtifact& artifact, std::string_view bytes, const UpdatePublicKey& key) {
  if (auto ok = verify_artifact_signature(signing, version, platform_key, artifact, key); !ok) return ok;
  // The digest is known to parse here: the signature check above has already refused one that does
  // not.
  if (sha256_hex(bytes) != normalised_digest(artifact.sha256))
    return fail(
        corrupt("Gói cập nhật tải về khác với bản Vellora đã ký (có thể tệp bị hỏng khi tải), nên Vellora không cài "
                "gói này. Hãy thử lại."));
  return {};
}

}  // namespace vellora
