#include "services/pptx/presentation_import.h"

#include <map>

#include <nlohmann/json.hpp>

#include "services/assets/asset_store.h"
#include "services/files/picture_check.h"
#include "services/lesson_store/lesson_store.h"
#include "util/read_file.h"

namespace vellora {

namespace {

AppError unreadable_presentation() {
  return app_error_new(ErrorCode::Input, "Tệp trình chiếu không đọc được. Với Keynote, hãy xuất sang PDF hoặc PPTX.");
}

struct StoredSlides {
  nlohmann::ordered_json slides;
  std::uint64_t dropped_pictures = 0;  // left out of their slides: the picture check refused them
};

// Each picture goes from its package entry straight into the asset store,
// one at a time, through the check every stored picture passes; one shown
// on several slides is read, checked and stored once. A picture the check
// refuses is left out of its slides and counted, and the rest come in.
Result<StoredSlides> store_slides(PresentationPackage& package, AssetStore& assets,
                                  const std::filesystem::path& lesson_dir, const std::vector<PackageSlide>& slides) {
  std::map<std::string, std::optional<nlohmann::ordered_json>, std::less<>> stored;
  StoredSlides out{nlohmann::ordered_json::array()};
  for (const auto& slide : slides) {
    auto images = nlohmann::ordered_json::array();
    for (const auto& picture : slide.pictures) {
      auto known = stored.find(picture.entry);
      if (known == stored.end()) {
        std::optional<nlohmann::ordered_json> ref_json;
        if (auto bytes = package.picture_bytes(picture)) {
          const std::string_view ext = asset_ext_for_mime(picture.mime);
          bool refused = false;
          auto check = [&] {
            Status st = check_stored_picture(*bytes, ext);
            refused = !st;
            return st;
          };
          auto ref = assets.put(lesson_dir, *bytes, ext, check);
          if (ref) ref_json = asset_ref_to_json_value(*ref);
          else if (refused) ++out.dropped_pictures;
          else return fail(ref.error());
        }
        known = stored.emplace(picture.entry, std::move(ref_json)).first;
      }
      if (known->second) images.push_back(*known->second);
    }
    nlohmann::ordered_json j;
    j["index"] = slide.index;
    j["title"] = slide.title;
    j["paragraphs"] = slide.paragraphs;
    j["images"] = std::move(images);
    out.slides.push_back(std::move(j));
  }
  return out;
}

}  // namespace

Result<std::string> PresentationImporter::import_presentation(std::string_view lesson_id,
                                                              std::string_view token) const {
  auto path = tokens_.take_file_token(token, false);
  if (!path) return fail(path.error());
  // Measured before a byte is read; the package is then read entry by entry
  // from the file, never held whole.
  auto file = open_regular_file(*path);
  if (!file) return fail(file.error());
  if (file->size > limits_.max_file_bytes)
    return fail(app_error_new(ErrorCode::TooLarge, "Tệp trình chiếu vượt 100 MB"));
  auto package = PresentationPackage::open(std::move(file->fd), limits_.reader);
  if (!package) return fail(unreadable_presentation());
  auto content = package->read();
  if (!content) return fail(unreadable_presentation());
  auto lesson_dir = lessons_.lesson_dir(lesson_id);
  if (!lesson_dir) return fail(lesson_dir.error());

  nlohmann::ordered_json result;
  if (auto* slides = std::get_if<std::vector<PackageSlide>>(&*content)) {
    auto stored = store_slides(*package, assets_, *lesson_dir, *slides);
    if (!stored) return fail(stored.error());
    result["kind"] = "slides";
    result["slides"] = std::move(stored->slides);
    result["droppedPictures"] = stored->dropped_pictures;
  } else {
    auto ref = assets_.put(*lesson_dir, std::get<PackagePreviewPdf>(*content).bytes, "pdf");
    if (!ref) return fail(ref.error());
    result["kind"] = "previewPdf";
    result["asset"] = asset_ref_to_json_value(*ref);
  }
  return result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vellora
