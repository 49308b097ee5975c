/*
 * Stores lesson assets as files named by the hash of their content, so equal bytes with the same
 * extension share one file. `put` runs the caller's check beside `store`, which validates, hashes
 * and writes, and a refusal from the check decides the result. Each file actually written is
 * remembered in memory, and `drop_unsaved` later deletes those whose hash no file directly in the
 * lesson folder mentions. Striped locks guard the targets, and a separate lock guards the list of
 * written files. The rest converts between base64, data URLs, extensions and MIME types.
 */
#include "services/assets/asset_store.h"

#include <functional>
#include <future>
#include <map>
#include <optional>

#include <openssl/evp.h>

#include "services/document/sha256.h"
#include "util/atomic_file.h"
#include "util/json_fields.h"
#include "util/read_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

// '=' gives -1 like any other foreign character, which is how padding in the wrong place is
// caught.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// OpenSSL's block decoder accepts what RFC 4648 refuses (it ignores
// surrounding white space and cannot tell padding from zero bits), so the
// text is checked here first and then decoded by it.
std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  // For "AB=C" this counts one although the text does not end in '='; the loop below then reaches
  // the '=' at index 2 and refuses the text.
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    if (base64_value(static_cast<unsigned char>(text[i])) < 0) return std::nullopt;
  }
  // Leftover low bits of the last data character must be zero.
  if (pad > 0) {
    // "QQ==" passes, as 'Q' is 16 and 16 & 0xF is 0; "QR==" fails, as 'R' is 17 and leaves 1.
    // Without this, both would decode to the same byte.
    int last = base64_value(static_cast<unsigned char>(text[text.size() - pad - 1]));
    if ((pad == 1 && (last & 0x3) != 0) || (pad == 2 && (last & 0xF) != 0)) return std::nullopt;
  }
  // Room for three bytes per four characters, because the decoder writes padding out as zero
  // bytes. "QQ==" fills three bytes, and cutting off `pad` = 2 leaves the single byte "A".
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

// Upper-case digits are refused, so one content cannot have two spellings of its file name.
Status asset_check_hash(std::string_view hash) {
  bool ok = hash.size() == 64;
  for (char c : hash) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok) return fail(app_error_new(ErrorCode::Id, "Mã băm tài nguyên không hợp lệ"));
  return {};
}

// Letters of either case pass here; `store` lowers the extension before it calls this.
Status asset_check_ext(std::string_view ext) {
  bool ok = !ext.empty() && ext.size() <= 16;
  for (char c : ext) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  if (!ok) return fail(app_error_input("Đuôi tệp tài nguyên không hợp lệ"));
  return {};
}

// Both parts are checked before joining and can hold no separator or dot, so the path stays
// directly inside the lesson's "assets" folder.
Result<fs::path> asset_file_path(const fs::path& lesson_dir, std::string_view hash, std::string_view ext) {
  if (auto st = asset_check_hash(hash); !st) return fail(st.error());
  if (auto st = asset_check_ext(ext); !st) return fail(st.error());
  return lesson_dir / "assets" / (std::string(hash) + "." + std::string(ext));
}

std::string_view asset_mime_for_ext(std::string_view ext) {
  std::string e = lower_ascii(ext);
  if (e == "png") return "image/png";
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "gif") return "image/gif";
  if (e == "webp") return "image/webp";
  if (e == "svg") return "image/svg+xml";
  if (e == "pdf") return "application/pdf";
  if (e == "glb") return "model/gltf-binary";
  if (e == "obj") return "model/obj";
  if (e == "mp4") return "video/mp4";
  if (e == "webm") return "video/webm";
  return "application/octet-stream";
}

// Not an exact inverse of `asset_mime_for_ext`: "jpeg" maps to image/jpeg, which comes back as
// "jpg", and an unknown type becomes "bin".
std::string_view asset_ext_for_mime(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg" || mime == "image/jpg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/svg+xml") return "svg";
  if (mime == "application/pdf") return "pdf";
  if (mime == "model/gltf-binary") return "glb";
  if (mime == "model/obj") return "obj";
  if (mime == "video/mp4") return "mp4";
  if (mime == "video/webm") return "webm";
  return "bin";
}

// "data:image/png;base64,QQ==" gives the type "image/png" and the one byte "A". Parameters between
// the type and ";base64" are dropped, and a URL without base64 is refused.
std::optional<DataUrl> asset_data_url(std::string_view text) {
  if (!text.starts_with("data:")) return std::nullopt;
  std::string_view rest = text.substr(5);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = rest.substr(0, comma);
  std::string_view payload = rest.substr(comma + 1);
  if (header.find(";base64") == std::string_view::npos) return std::nullopt;
  auto bytes = decode_base64_strict(payload);
  if (!bytes) return std::nullopt;
  return DataUrl{std::string(header.substr(0, header.find(';'))), std::move(*bytes)};
}

AssetStore::AssetStore(const Config& config) : max_bytes_(config.asset_max_bytes) {}

// Equal paths hash to the same stripe and so exclude each other. Different paths may share one,
// which costs waiting only, as long as no caller holds two stripes at once.
std::mutex& AssetStore::target_lock(const fs::path& target) {
  return stripes_[std::hash<std::string>{}(target.native()) % stripes_.size()];
}

// Shifting by 20 bits gives whole units of 1,048,576 bytes, rounded down.
AppError AssetStore::too_large() const {
  auto max_mb = max_bytes_ >> 20;
  return with_detail_number(app_error_new(ErrorCode::TooLarge, "Tài nguyên vượt " + std::to_string(max_mb) + " MB"),
                            "maxMb", static_cast<double>(max_mb));
}

// The check runs on its own thread while this one hashes and writes. An empty `check` counts as
// agreement. Even on an early error the future is waited for, so the check does not outlive the
// call.
Result<AssetRef> AssetStore::put(const fs::path& lesson_dir, std::string_view bytes, std::string_view ext,
                                 const std::function<Status()>& check) {
  std::future<Status> checking;
  if (check) checking = std::async(std::launch::async, check);
  std::optional<Status> verdict;
  auto checked = [&]() -> Status {
    // `get` may be called only once on a future, so the verdict is kept; both the file writer and
    // the final test below may ask for it.
    if (!verdict) verdict = checking.valid() ? checking.get() : Status{};
    return *verdict;
  };
  auto ref = store(lesson_dir, bytes, ext, checked);
  // A refusal comes first, whatever else failed beside it.
  if (auto st = checked(); !st) return fail(st.error());
  return ref;
}

Result<AssetRef> AssetStore::store(const fs::path& lesson_dir, std::string_view bytes, std::string_view ext,
                                   const std::function<Status()>& checked) {
  if (bytes.size() > max_bytes_) return fail(too_large());
  // Lowered before the path is built, so "PNG" and "png" lead to the same file.
  std::string lower = lower_ascii(ext);
  if (auto st = asset_check_ext(lower); !st) return fail(st.error());
  std::string hash = sha256_hex(bytes);
  auto target = asset_file_path(lesson_dir, hash, lower);
  if (!target) return fail(target.error());

  remove_asset_leftovers(lesson_dir);
  // Held from the existence test through the write, so two threads storing the same asset through
  // this object cannot both find it missing.
  std::lock_guard lock(target_lock(*target));
  // The name is the content's hash, so a file already there is taken as the same bytes and is not
  // written again.
  if (!is_regular_file_at(*target)) {
    if (auto st = write_file_atomic(*target, bytes, checked); !st) return fail(st.error());
    std::lock_guard written(written_lock_);
    // A file found already present is not added here, which keeps assets from earlier work out of
    // reach of `drop_unsaved`.
    written_.push_back(*target);
  }
  return AssetRef{hash, lower, std::string(asset_mime_for_ext(lower)), bytes.size()};
}

namespace {

// The text of every file directly in a lesson folder, where an asset's
// hash is named by whatever refers to it; nothing when the folder cannot be
// read whole, so that nothing is removed on a guess.
std::optional<std::string> lesson_folder_text(const fs::path& lesson_dir) {
  std::string text;
  std::error_code ec;
  // A listing that fails ends its iterator with `ec` set, as the end of a
  // whole one does without.
  for (fs::directory_iterator it(lesson_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // Subfolders are passed over, "assets" among them, so the search covers only files that may
    // refer to an asset.
    if (!it->is_regular_file(entry_ec)) continue;
    auto bytes = read_file(it->path());
    if (!bytes) return std::nullopt;
    text += *bytes;
  }
  if (ec) return std::nullopt;
  return text;
}

}  // namespace

// Works on files this object wrote since the last call. Each is considered once: a file that is
// kept leaves the list too.
std::size_t AssetStore::drop_unsaved() {
  std::vector<fs::path> written;
  {
    std::lock_guard lock(written_lock_);
    // The swap empties the list under the lock, so the slow folder reading below does not hold up
    // threads that are storing.
    written.swap(written_);
  }
  std::map<fs::path, std::optional<std::string>> folders;
  std::size_t removed = 0;
  for (const auto& file : written) {
    // Two steps up from lesson/assets/hash.ext is the lesson folder, so this depends on the layout
    // made by `asset_file_path`.
    auto lesson_dir = file.parent_path().parent_path();
    // The folder's text is read once per call and reused for its other files; a failed read is
    // remembered as well.
    auto [folder, fresh] = folders.try_emplace(lesson_dir);
    if (fresh) folder->second = lesson_folder_text(lesson_dir);
    // The stem is the hash without its extension, so one mention keeps every file of that content.
    if (!folder->second || folder->second->find(file.stem().string()) != std::string::npos) continue;
    std::error_code ec;
    // `remove` returns false for a file already gone, so the count holds real deletions only.
    if (fs::remove(file, ec)) ++removed;
  }
  return removed;
}

void remove_asset_leftovers(const fs::path& lesson_dir) { remove_leftovers_once(lesson_dir / "assets"); }

// A missing "assets" folder counts as 0, and a listing that breaks off gives the sum reached so
// far.
std::uint64_t lesson_assets_size(const fs::path& lesson_dir) {
  std::error_code ec;
  fs::directory_iterator it(lesson_dir / "assets", ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // `is_regular_file` follows links, so links need their own test to be left out of the total.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

// The quoted names are the keys kept in lesson documents, so changing one would break the match
// with documents already stored.
nlohmann::ordered_json asset_ref_to_json_value(const AssetRef& ref) {
  using A = AssetRef;
  static constexpr auto fields = json_fields(json_field("assetHash", &A::asset_hash), json_field("ext", &A::ext),
                                             json_field("mime", &A::mime), json_field("bytes", &A::bytes));
  return write_json_fields(ref, fields);
}

}  // namespace vellora
