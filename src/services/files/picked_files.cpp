#include "services/files/picked_files.h"

#include <array>

#include <nlohmann/json.hpp>

#include "platform/save_name.h"
#include "services/files/picture_check.h"
#include "util/atomic_file.h"
#include "util/json_fields.h"
#include "util/read_file.h"
#include "util/text.h"

namespace vellora {

namespace {

struct KindRow {
  std::string_view kind;
  std::string_view filter_name;
  std::array<std::string_view, 7> extensions;  // the first empty one ends the list
  std::string_view open_title;
  std::string_view save_title;  // empty for a kind that is never saved
};

// The first extension of a kind is the one a save reports.
constexpr KindRow kKinds[] = {
    {"pdf", "PDF", {"pdf"}, "Mở tệp PDF", "Lưu sổ dạng PDF"},
    {"png", "Ảnh PNG", {"png"}, "Mở ảnh PNG", "Lưu trang dạng ảnh PNG"},
    {"image", "Ảnh", {"png", "jpg", "jpeg", "gif", "webp"}, "Chèn ảnh", ""},
    {"video", "Video", {"mp4", "webm"}, "Chèn video", ""},
    {"backup", "Sao lưu Vellora", {"vellorabackup"}, "Mở bản sao lưu", "Lưu bản sao lưu"},
    {"model3d", "Mô hình 3D", {"glb", "gltf", "obj", "usd", "usdz", "usdc", "usda"}, "Chèn mô hình 3D", ""},
    {"presentation", "Trình chiếu", {"pptx", "key"}, "Nhập bài trình chiếu", ""},
};

const KindRow* find_kind(std::string_view kind) {
  for (const auto& row : kKinds)
    if (row.kind == kind) return &row;
  return nullptr;
}

// Decodes one UTF-8 sequence at `i`; its length, or 1 for an invalid byte.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  return i + n <= text.size() ? n : 1;
}

// A file named as a picture begins like one; its whole content is checked
// again when it is stored.
bool begins_like_its_name(const std::filesystem::path& path) {
  if (!is_picture_extension(picked_extension(path).value_or(""))) return true;
  auto head = read_file_head(path, kPictureHeadBytes);
  return head && check_picture_head(*head, path);
}

// A refusal of the picked file that names it, as the teacher knows it.
AppError named_refusal(std::string_view before, const std::filesystem::path& path, std::string_view after) {
  std::string name = picked_display_name(path);
  return with_detail_str(app_error_input(std::string(before) + name + std::string(after)), "name", name);
}

}  // namespace

std::string picked_display_name(const std::filesystem::path& path) { return shown_file_name(path); }

Result<FileDialogFilter> file_dialog_filters(std::string_view kind, FileDialogUse use) {
  const KindRow* row = find_kind(kind);
  if (!row) return fail(app_error_input("Loại tệp không được hỗ trợ"));
  FileDialogFilter filter{std::string(row->filter_name), {}, {}, {}};
  for (auto ext : row->extensions)
    if (!ext.empty()) filter.extensions.emplace_back(ext);
  bool save = use == FileDialogUse::Save && !row->save_title.empty();
  filter.title = save ? row->save_title : row->open_title;
  return filter;
}

std::string sanitize_file_name(std::string_view text, std::size_t max_chars) {
  static constexpr std::string_view kForbidden = "/\\:*?\"<>|";
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
    std::size_t n = sequence_length(text, i);
    if (!(n == 1 && kForbidden.find(text[i]) != std::string_view::npos)) {
      out.append(text.substr(i, n));
      ++kept;
    }
    i += n;
  }
  return out;
}

std::optional<std::string> picked_extension(const std::filesystem::path& path) {
  // path::extension() gives nothing for "..", for a name without a dot and
  // for one whose only dot leads, and "." for a name ending in a dot.
  std::string ext = path.filename().extension().string();
  if (ext.empty() || !is_valid_utf8(ext)) return std::nullopt;
  return lower_ascii(std::string_view(ext).substr(1));
}

nlohmann::ordered_json picked_file_to_json_value(const PickedFile& file) {
  using P = PickedFile;
  static constexpr auto fields = json_fields(json_field("token", &P::token), json_field("name", &P::name),
                                             json_field("ext", &P::ext), json_field("size", &P::size));
  return write_json_fields(file, fields);
}

Result<std::optional<std::filesystem::path>> PickedFiles::show_open(std::string_view kind) {
  auto filter = file_dialog_filters(kind, FileDialogUse::Open);
  if (!filter) return fail(filter.error());
  filter->folder = folders_.folder_for(kind);
  auto answer = dialogs_.pick_open(*filter);
  if (!answer) return std::optional<std::filesystem::path>{};
  if (!answer->local_path) return fail(app_error_new(ErrorCode::Unsupported, "Không mở được tệp đã chọn"));
  folders_.remember(kind, *answer->local_path);
  return answer->local_path;
}

Result<std::optional<std::filesystem::path>> PickedFiles::show_save(std::string_view kind,
                                                                    std::string_view default_name) {
  auto filter = file_dialog_filters(kind, FileDialogUse::Save);
  if (!filter) return fail(filter.error());
  filter->folder = folders_.folder_for(kind);
  auto answer = dialogs_.pick_save(*filter, sanitize_file_name(default_name, name_max_chars_));
  if (!answer) return std::optional<std::filesystem::path>{};
  if (!answer->local_path) return fail(app_error_new(ErrorCode::Unsupported, "Không ghi được vào vị trí đã chọn"));
  // The desktop's dialog has already added the extension (and asked about
  // the file of that name); a dialog that has not, gets it here.
  auto path = with_filter_extension(*answer->local_path, *filter);
  folders_.remember(kind, path);
  return std::optional(std::move(path));
}

Result<PickedFile> PickedFiles::opened(const std::filesystem::path& path, std::string_view kind) {
  auto filter = file_dialog_filters(kind);
  if (!filter) return fail(filter.error());
  std::string ext = picked_extension(path).value_or("");
  bool allowed = false;
  for (const auto& candidate : filter->extensions) allowed = allowed || candidate == ext;
  if (!allowed) return fail(named_refusal("Đuôi tệp “", path, "” không khớp loại đã chọn"));
  // Measured as every reader of it will open it: a folder, a FIFO, a
  // device (a link to /dev/zero) or a link loop under a file's name has no
  // bytes to take, and is refused here by its name, for good.
  auto opened = open_regular_file(path);
  if (!opened) return fail(opened.error());
  auto token = tokens_.issue_file_token(path, false);
  if (!token) return fail(token.error());
  return PickedFile{std::move(*token), picked_display_name(path), ext, opened->size};
}

Result<PickedFile> PickedFiles::saved(const std::filesystem::path& path, std::string_view kind) {
  auto filter = file_dialog_filters(kind);
  if (!filter) return fail(filter.error());
  auto token = tokens_.issue_file_token(path, true);
  if (!token) return fail(token.error());
  return PickedFile{std::move(*token), picked_display_name(path), filter->extensions.front(), 0};
}

Result<PickedContent> PickedFiles::read(std::string_view token, std::uint64_t max_bytes, const AppError& too_large) {
  auto path = tokens_.take_file_token(token, false);
  if (!path) return fail(path.error());
  auto bytes = read_file_capped(*path, max_bytes, too_large);
  if (!bytes) return fail(bytes.error());
  return PickedContent{std::move(*path), std::move(*bytes)};
}

Result<std::string> PickedFiles::read_picked(std::string_view token) {
  auto max_mb = max_read_bytes_ >> 20;
  auto too_large = with_detail_number(app_error_new(ErrorCode::TooLarge, "Tệp vượt " + std::to_string(max_mb) + " MB"),
                                      "maxMb", static_cast<double>(max_mb));
  auto content = read(token, max_read_bytes_, too_large);
  if (!content) return fail(content.error());
  return std::move(content->bytes);
}

Status PickedFiles::write_picked(std::string_view token, const Result<std::string_view>& body) {
  auto path = tokens_.take_file_token(token, true);
  if (!path) return fail(path.error());
  if (!body) return fail(body.error());
  // The place is in the teacher's folders, which other accounts may be
  // able to write to: nothing already there may choose where the bytes go.
  return write_file_atomic_fresh_temp(*path, *body);
}

void PickedFiles::offer_dropped(std::vector<std::filesystem::path> paths) {
  auto dropped = dropped_.lock();
  if (dropped) **dropped = std::move(paths);
}

Result<DroppedFiles> PickedFiles::take_dropped(std::string_view kind) {
  if (auto filter = file_dialog_filters(kind); !filter) return fail(filter.error());
  std::vector<std::filesystem::path> paths;
  {
    auto dropped = dropped_.lock();
    if (!dropped) return fail(dropped.error());
    paths.swap(**dropped);
  }
  DroppedFiles out;
  for (const auto& path : paths) {
    // Only regular files: a folder or a device dragged along is not a picture.
    std::error_code ec;
    bool taken = std::filesystem::is_regular_file(path, ec) && begins_like_its_name(path);
    auto picked = taken ? opened(path, kind) : fail(app_error_input(""));
    if (picked) {
      out.files.push_back(std::move(*picked));
    } else {
      ++out.refused;
      out.refused_names.push_back(picked_display_name(path));
    }
  }
  return out;
}

}  // namespace vellora
