#include "services/pptx/presentation_import.h"

#include <nlohmann/json.hpp>

#include "services/assets/asset_store.h"
#include "services/lesson_store/lesson_store.h"
#include "util/read_file.h"

namespace vellora {

namespace {

AppError unreadable_presentation() {
  return app_error_new(ErrorCode::Input, "Tệp trình chiếu không đọc được. Với Keynote, hãy xuất sang PDF hoặc PPTX.");
}

Result<nlohmann::ordered_json> store_slides(AssetStore& assets, const std::filesystem::path& lesson_dir,
                                            const std::vector<ParsedSlide>& slides) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& slide : slides) {
    auto images = nlohmann::ordered_json::array();
    for (const auto& url : slide.images) {
      auto decoded = asset_data_url(url);
      if (!decoded) continue;
      auto ref = assets.put(lesson_dir, decoded->bytes, asset_ext_for_mime(decoded->mime));
      if (!ref) return fail(ref.error());
      images.push_back(asset_ref_to_json_value(*ref));
    }
    nlohmann::ordered_json j;
    j["index"] = slide.index;
    j["title"] = slide.title;
    j["paragraphs"] = slide.paragraphs;
    j["images"] = std::move(images);
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

Result<std::string> decode_keynote_preview(std::string_view base64) {
  auto bytes = decode_base64_strict(base64);
  if (!bytes) return fail(app_error_new(ErrorCode::Corrupt, "Bản xem trước Keynote hỏng"));
  return std::move(*bytes);
}

Result<std::string> PresentationImporter::import_presentation(std::string_view lesson_id,
                                                              std::string_view token) const {
  auto path = tokens_.take_file_token(token, false);
  if (!path) return fail(path.error());
  auto package = read_file_capped(*path, limits_.max_file_bytes,
                                  app_error_new(ErrorCode::TooLarge, "Tệp trình chiếu vượt 100 MB"));
  if (!package) return fail(package.error());
  auto parsed = reader_.import_presentation_file(*package);
  if (!parsed) return fail(unreadable_presentation());
  auto lesson_dir = lessons_.lesson_dir(lesson_id);
  if (!lesson_dir) return fail(lesson_dir.error());

  nlohmann::ordered_json result;
  if (auto* slides = std::get_if<std::vector<ParsedSlide>>(&*parsed)) {
    auto stored = store_slides(assets_, *lesson_dir, *slides);
    if (!stored) return fail(stored.error());
    result["kind"] = "slides";
    result["slides"] = std::move(*stored);
  } else {
    auto pdf = decode_keynote_preview(std::get<PreviewPdf>(*parsed).base64);
    if (!pdf) return fail(pdf.error());
    auto ref = assets_.put(*lesson_dir, *pdf, "pdf");
    if (!ref) return fail(ref.error());
    result["kind"] = "previewPdf";
    result["asset"] = asset_ref_to_json_value(*ref);
  }
  return result.dump();
}

}  // namespace vellora
