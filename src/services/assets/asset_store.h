// The asset store: content that enters a lesson as bytes (pictures, videos,
// PDF pages, slide images, 3-D models) lives in the lesson folder's
// "assets" folder as "<sha256>.<ext>", named by the SHA-256 of its bytes.
//
// Promises:
//  - a file present under its final name is never rewritten or removed here;
//    storing content that is already present writes nothing;
//  - a file appears under its final name only whole and flushed (temporary
//    "<sha256>.<ext>.tmp", fsync, rename, folder fsync);
//  - stores into the same target path through one store are serialised, so
//    two stores of the same content never share the temporary file at once;
//    no other lock is taken and no lock of the application is needed (the
//    application builds one store);
//  - the caller passes the lesson folder; nothing here knows lesson ids.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/assets/asset_ref.h"
#include "services/config/config.h"

namespace vellora {

Status asset_check_hash(std::string_view hash);
Status asset_check_ext(std::string_view ext);
// <lesson folder>/assets/<hash>.<ext>; the extension is used as given.
Result<std::filesystem::path> asset_file_path(const std::filesystem::path& lesson_dir, std::string_view hash,
                                              std::string_view ext);

std::string_view asset_mime_for_ext(std::string_view ext);
std::string_view asset_ext_for_mime(std::string_view mime);

// RFC 4648 base64 with the standard alphabet and "=" fill, nothing else
// (no white space, no stray bits); anything else gives nothing.
std::optional<std::string> decode_base64_strict(std::string_view text);

struct DataUrl {
  std::string mime;
  std::string bytes;
};
// A "data:<mime>[;…];base64,<payload>" address with a strict RFC 4648
// payload; anything else gives nothing.
std::optional<DataUrl> asset_data_url(std::string_view text);

class AssetStore {
 public:
  explicit AssetStore(const Config& config);
  AssetStore(const AssetStore&) = delete;
  AssetStore& operator=(const AssetStore&) = delete;

  std::uint64_t max_bytes() const { return max_bytes_; }
  // The refusal of content over the limit, also for callers that measure a
  // file before they read it.
  AppError too_large() const;

  // `check`, when given, judges the bytes beside the hashing and the write
  // (on a thread of its own): the file gets its name only once the check
  // has passed, and a refusal returns the check's failure with nothing
  // stored. A picture's check costs as much as the rest together.
  Result<AssetRef> put(const std::filesystem::path& lesson_dir, std::string_view bytes, std::string_view ext,
                       const std::function<Status()>& check = {});

  // Removes the files this store wrote that no file of their lesson folder
  // names (its saves, current and previous, and any copy set aside):
  // content stored for a notebook but never saved in it, such as pictures
  // still coming in when the teacher closed anyway. A file that was there
  // before this store was made is never looked at. Call it once no command
  // runs; gives how many files it removed.
  std::size_t drop_unsaved();

 private:
  // The store itself; `checked` is asked before the file gets its name.
  Result<AssetRef> store(const std::filesystem::path& lesson_dir, std::string_view bytes, std::string_view ext,
                         const std::function<Status()>& checked);
  // Stores into one target path take the same stripe; different paths
  // rarely share one, and then merely wait for each other.
  std::mutex& target_lock(const std::filesystem::path& target);

  const std::uint64_t max_bytes_;
  std::array<std::mutex, 64> stripes_;
  std::mutex written_lock_;
  std::vector<std::filesystem::path> written_;  // by put, for drop_unsaved
};

// Takes away what imports killed in the lesson left in its "assets"
// folder, whatever they were writing, once in the process: the first store
// into the folder does it too, but a lesson may be opened, or be given a
// picture it already holds, with nothing written there.
void remove_asset_leftovers(const std::filesystem::path& lesson_dir);

// Sum of the sizes of the regular files directly inside "assets"; 0 when
// the folder cannot be listed.
std::uint64_t lesson_assets_size(const std::filesystem::path& lesson_dir);

nlohmann::ordered_json asset_ref_to_json_value(const AssetRef& ref);

}  // namespace vellora
