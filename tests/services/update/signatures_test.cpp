/*
 * Checks how update signatures are built and verified, using a key from ReleaseSigner. The
 * expected texts are spelled out by hand and signed, and the verify functions rebuild them from
 * the manifest fields, so a change in layout or normalisation shows up as a mismatch. Control and
 * artifact texts start with different tags, which keeps a signature made for one from passing for
 * the other. Failures are compared by message, because the message tells which of the ordered
 * checks stopped the call.
 */
#include "services/update/signatures.h"

#include <gtest/gtest.h>

#include "services/document/sha256.h"
#include "support/release_signer.h"

using namespace vellora;
using vellora::test::ReleaseSigner;

namespace {

class UpdateSignatures : public ::testing::Test {
 protected:
  // Declared first because signing and key are initialised from it, and members are initialised in
  // declaration order.
  ReleaseSigner signer;
  UpdateSigning signing{signer.public_hex(), "VELLORA-CTL1", "VELLORA-ART1"};
  UpdatePublicKey key = *parse_update_public_key(signer.public_hex());

  std::string control_message(const UpdateManifest& m) {
    auto s = verify_control_signature(signing, m, key);
    return s ? "ok" : s.error().message;
  }
  // A null with_key means the fixture's own key. Refusals must also be Corrupt and not retryable,
  // which is checked here for all artifact cases.
  std::string artifact_message(std::string_view version, const PlatformArtifact& a,
                               const UpdatePublicKey* with_key = nullptr) {
    auto s = verify_artifact_signature(signing, version, "windows-x86_64", a, with_key ? *with_key : key);
    if (!s) {
      EXPECT_EQ(s.error().code, ErrorCode::Corrupt);
      EXPECT_FALSE(s.error().retryable);
    }
    return s ? "ok" : s.error().message;
  }
  // version_line enters the signed text as it stands, so callers pass the normalised form, 2.1.0
  // and not v2.1.0. The address and the size are outside the signed text.
  PlatformArtifact signed_artifact(std::string_view version_line, const std::string& bytes) {
    std::string digest = sha256_hex(bytes);
    return {"https://h/x.msi", digest,
            signer.sign("VELLORA-ART1\n" + std::string(version_line) + "\nwindows-x86_64\n" + digest), std::nullopt};
  }
};

TEST_F(UpdateSignatures, ControlTextLayout) {
  UpdateManifest m;
  m.version = " v2.1.0 ";
  // The three newlines after the version separate an absent minimum, banner and flag list. An
  // empty field keeps its line, so a value cannot slide from one field into another.
  EXPECT_EQ(control_signing_text(signing, m), "VELLORA-CTL1\n2.1.0\n\n\n");
  m.version = "vV2";
  m.min_supported_version = " V2.0 ";
  m.maintenance_banner = "  Bảo trì tối nay\n";
  m.feature_flags = {{"z", true}, {"a", false}, {"ai.enabled-2_x", true}};
  // Both leading letters of vV2 are dropped, and the banner's trailing newline is trimmed before
  // the newline rule applies. Flags follow the map's byte order, so a comes before ai.enabled-2_x.
  EXPECT_EQ(control_signing_text(signing, m),
            "VELLORA-CTL1\n2\n2.0\nBảo trì tối nay\na=false,ai.enabled-2_x=true,z=true");
  // The signed text carries the banner whole; the cut to 280 characters belongs to the reported
  // check result.
  std::string long_banner(400, 'b');
  m.maintenance_banner = long_banner;
  EXPECT_NE(control_signing_text(signing, m)->find(long_banner), std::string::npos);

  auto refused = [&](auto change) {
    UpdateManifest bad;
    bad.version = "2.1.0";
    change(bad);
    return !control_signing_text(signing, bad);
  };
  EXPECT_TRUE(refused([](UpdateManifest& b) { b.maintenance_banner = "a\nb"; }));
  EXPECT_TRUE(refused([](UpdateManifest& b) { b.maintenance_banner = "a\rb"; }));
  EXPECT_TRUE(refused([](UpdateManifest& b) { b.min_supported_version = "1\n2"; }));
  EXPECT_TRUE(refused([](UpdateManifest& b) { b.version = "2\n1"; }));
  EXPECT_TRUE(refused([](UpdateManifest& b) { b.feature_flags = {{"", true}}; }));
  EXPECT_TRUE(refused([](UpdateManifest& b) { b.feature_flags = {{std::string(65, 'a'), true}}; }));
  EXPECT_TRUE(refused([](UpdateManifest& b) { b.feature_flags = {{"a b", true}}; }));
  EXPECT_TRUE(refused([](UpdateManifest& b) { b.feature_flags = {{"ổ", true}}; }));
  EXPECT_FALSE(refused([](UpdateManifest& b) { b.feature_flags = {{std::string(64, 'a'), true}}; }));
}

TEST_F(UpdateSignatures, ControlSignatureChecksInOrder) {
  UpdateManifest m;
  m.version = "2.1.0";
  m.feature_flags = {{"ai_enabled", true}};
  std::string text = "VELLORA-CTL1\n2.1.0\n\n\nai_enabled=true";
  std::string raw = signer.sign_raw(text);
  std::string good = ReleaseSigner::base64url(raw);
  // 64 signature bytes are 512 bits, which at 6 bits a character takes 86 characters without
  // padding.
  ASSERT_EQ(good.size(), 86u);

  // Format and length are separate failures. 85 characters leave one over after 21 groups of four,
  // which encodes no whole byte, so the format is wrong; 63 bytes make 84 well-formed characters,
  // so only the length is.
  struct Case {
    std::optional<std::string> field;
    const char* message;
  } cases[] = {
      {good, "ok"},
      {"  " + good + "\n", "ok"},
      {std::nullopt, "Manifest thiếu chữ ký trường điều khiển"},
      {"   ", "Manifest thiếu chữ ký trường điều khiển"},
      {good + "==", "Chữ ký trường điều khiển sai định dạng"},
      {good.substr(0, 40) + " " + good.substr(40), "Chữ ký trường điều khiển sai định dạng"},
      {good.substr(0, 85), "Chữ ký trường điều khiển sai định dạng"},
      {ReleaseSigner::base64url(raw.substr(0, 63)), "Chữ ký trường điều khiển sai độ dài"},
      {ReleaseSigner::base64url(raw + "x"), "Chữ ký trường điều khiển sai độ dài"},
      {signer.sign(text + "x"), "Chữ ký Ed25519 của trường điều khiển không khớp"},
      // The artifact tag over the same lines: the domains never mix.
      {signer.sign("VELLORA-ART1\n2.1.0\n\n\nai_enabled=true"), "Chữ ký Ed25519 của trường điều khiển không khớp"},
  };
  for (const auto& c : cases) {
    m.control_signature = c.field;
    EXPECT_EQ(control_message(m), c.message) << (c.field ? *c.field : "(none)");
  }
  // The standard alphabet, or a stray low bit in the last character.
  m.control_signature = "+" + good.substr(1);
  EXPECT_EQ(control_message(m), "Chữ ký trường điều khiển sai định dạng");
  m.control_signature = "/" + good.substr(1);
  EXPECT_EQ(control_message(m), "Chữ ký trường điều khiển sai định dạng");
  // The last of the 86 characters carries two data bits and four that must be zero, so a canonical
  // signature can end only in A, Q, g or w.
  m.control_signature = good.substr(0, 85) + "R";  // 'R' = 17: a low bit set
  EXPECT_EQ(control_message(m), "Chữ ký trường điều khiển sai định dạng");
  m.control_signature = good;
  m.maintenance_banner = "a\nb";
  EXPECT_EQ(control_message(m), "Trường điều khiển chứa ký tự không hợp lệ");
}

TEST_F(UpdateSignatures, SameVersionSpellingsSignAlike) {
  auto a = signed_artifact("2.1.0", "installer");
  for (const char* version : {"2.1.0", " v2.1.0 ", "V2.1.0"}) EXPECT_EQ(artifact_message(version, a), "ok") << version;
  EXPECT_EQ(artifact_message("2.1.1", a),
            "Thông tin gói cập nhật không mang chữ ký hợp lệ của Vellora, nên chưa thể cập nhật");
}

TEST_F(UpdateSignatures, ArtifactChecksInOrder) {
  auto a = signed_artifact("2.1.0", "installer");
  auto upper = a;
  // The signed text holds the digest in lower case, so an upper-case one passes only if it is
  // folded before the text is rebuilt.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(artifact_message("2.1.0", upper), "ok");

  // The first row breaks both fields, with a 63-digit digest and the signature "!". Its message is
  // about the digest, so the digest is checked before the signature. In the fifth row 84
  // characters decode to 63 bytes, hence the length message.
  struct Case {
    std::string sha256;
    std::string signature;
    const char* message;
  } cases[] = {
      {a.sha256.substr(1), "!", "Thông tin gói cập nhật bị sai định dạng, nên chưa thể cập nhật"},
      {a.sha256 + "0", a.signature, "Thông tin gói cập nhật bị sai định dạng, nên chưa thể cập nhật"},
      {"g" + a.sha256.substr(1), a.signature, "Thông tin gói cập nhật bị sai định dạng, nên chưa thể cập nhật"},
      {a.sha256, a.signature + "=", "Chữ ký bản cập nhật sai định dạng"},
      {a.sha256, a.signature.substr(0, 84), "Chữ ký bản cập nhật sai độ dài"},
      {a.sha256, signer.sign("VELLORA-CTL1\n2.1.0\nwindows-x86_64\n" + a.sha256),
       "Thông tin gói cập nhật không mang chữ ký hợp lệ của Vellora, nên chưa thể cập nhật"},
  };
  for (const auto& c : cases) {
    PlatformArtifact bad = a;
    bad.sha256 = c.sha256;
    bad.signature = c.signature;
    EXPECT_EQ(artifact_message("2.1.0", bad), c.message) << c.sha256 << " " << c.signature;
  }
}

TEST_F(UpdateSignatures, ScalarAtOrAboveTheGroupOrderIsRefused) {
  auto a = signed_artifact("2.1.0", "installer");
  // An Ed25519 signature is 32 bytes of R followed by the 32-byte scalar S, least significant byte
  // first.
  std::string raw = *decode_base64url_strict(a.signature);
  // S + L verifies in a verifier that forgets the range check.
  static constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                               0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds kOrder to S byte by byte and passes the carry upward: 0xff + 0xed is 0x1ec, so 0xec is
  // stored and 1 is carried.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = static_cast<unsigned char>(raw[32 + i]) + kOrder[i] + carry;
    raw[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // S is below L, and L is a little over 2^252, so the sum fits in 32 bytes. A carry out would
  // mean the bytes no longer hold S + L.
  ASSERT_EQ(carry, 0u);
  a.signature = ReleaseSigner::base64url(raw);
  EXPECT_EQ(artifact_message("2.1.0", a),
            "Thông tin gói cập nhật không mang chữ ký hợp lệ của Vellora, nên chưa thể cập nhật");
}

TEST_F(UpdateSignatures, PublicKeyTextAndPoint) {
  std::string hex = signer.public_hex();
  std::string upper;
  for (char c : hex) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Surrounding whitespace and letter case do not matter, but the text must be exactly 64 hex
  // digits: 63, 65 or a "g" is refused.
  EXPECT_EQ(parse_update_public_key(" " + upper + "\n"), key);
  EXPECT_FALSE(parse_update_public_key(hex.substr(1)));
  EXPECT_FALSE(parse_update_public_key("g" + hex.substr(1)));
  EXPECT_FALSE(parse_update_public_key(hex + "0"));

  // y = 2 gives x^2 = 3 / (4d + 1), which has no root: not a curve point.
  UpdatePublicKey bad{};
  bad[0] = 2;
  auto a = signed_artifact("2.1.0", "installer");
  EXPECT_EQ(artifact_message("2.1.0", a, &bad), "Khoá công khai cập nhật không hợp lệ");
  UpdateManifest m;
  m.version = "2.1.0";
  m.control_signature = signer.sign("VELLORA-CTL1\n2.1.0\n\n\n");
  EXPECT_EQ(verify_control_signature(signing, m, bad).error().message, "Khoá công khai cập nhật không hợp lệ");
  // y >= p is no canonical encoding.
  UpdatePublicKey high;
  high.fill(0xFF);
  // With the sign bit clear and all other bits set, y is 2^255 - 1, above p = 2^255 - 19.
  high[31] = 0x7F;
  EXPECT_EQ(artifact_message("2.1.0", a, &high), "Khoá công khai cập nhật không hợp lệ");
  // The identity point (y = 1) is a point; only the signature then fails.
  UpdatePublicKey identity{};
  identity[0] = 1;
  EXPECT_EQ(artifact_message("2.1.0", a, &identity),
            "Thông tin gói cập nhật không mang chữ ký hợp lệ của Vellora, nên chưa thể cập nhật");
  // x = 0 with the sign bit set is refused.
  identity[31] = 0x80;
  EXPECT_EQ(artifact_message("2.1.0", a, &identity), "Khoá công khai cập nhật không hợp lệ");
}

TEST_F(UpdateSignatures, InstallerBytesMustMatchTheSignedDigest) {
  auto a = signed_artifact("2.1.0", "installer");
  a.size_bytes = 1;  // plays no part
  EXPECT_TRUE(verify_installer_hash(signing, "2.1.0", "windows-x86_64", a, "installer", key));
  auto changed = verify_installer_hash(signing, "2.1.0", "windows-x86_64", a, "installes", key);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message,
            "Gói cập nhật tải về khác với bản Vellora đã ký (có thể tệp bị hỏng khi tải), nên Vellora không cài gói "
            "này. Hãy thử lại.");
  // The bytes still match the digest, but the signature is over other text, so a matching hash
  // alone is not enough to pass.
  auto unsigned_one = a;
  unsigned_one.signature = signer.sign("other");
  EXPECT_EQ(verify_installer_hash(signing, "2.1.0", "windows-x86_64", unsigned_one, "installer", key).error().message,
            "Thông tin gói cập nhật không mang chữ ký hợp lệ của Vellora, nên chưa thể cập nhật");
}

TEST_F(UpdateSignatures, PlatformLookupIsExact) {
  std::map<std::string, PlatformArtifact> platforms{{"linux-x86_64", {"u", "h", "s", std::nullopt}},
                                                    {"Linux-x86_64", {"v", "h", "s", std::nullopt}},
                                                    {"windows-x86_64", {"w", "h", "s", std::nullopt}}};
  // The lookup compares keys and does not judge the entry: the digest "h" would fail verification,
  // yet the entry is returned.
  ASSERT_NE(find_platform_artifact(platforms), nullptr);
  EXPECT_EQ(find_platform_artifact(platforms)->url, "u");
  platforms.erase("linux-x86_64");
  EXPECT_EQ(find_platform_artifact(platforms), nullptr);
}

}  // namespace
