#include "services/files/picture_check.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "services/assets/picture_decoder.h"
#include "services/files/picked_files.h"
#include "util/text.h"

namespace vellora {

namespace {

constexpr std::string_view kFormats = "ảnh PNG, JPEG, GIF hoặc WebP đọc được.";

constexpr std::string_view kTooLarge = " quá lớn để kiểm tra: đọc nó cần hơn 512 MB bộ nhớ.";
static_assert(kMaxPictureReadMemory == std::uint64_t{512} << 20, "the message names the limit");

// Why the bytes of the file at `from` are refused, with its name.
AppError refused_file(PictureRead read, const std::filesystem::path& from) {
  std::string name = picked_display_name(from);
  std::string message = read == PictureRead::OverMemoryLimit ? "Ảnh “" + name + "”" + std::string(kTooLarge)
                                                             : "Tệp “" + name + "” không phải " + std::string(kFormats);
  return with_detail_str(app_error_input(std::move(message)), "name", name);
}

// What the reads running at once may hold between them: the memory their
// decoders will take, known from each picture's header before it is read.
// Reading one at the limits holds hundreds of megabytes for seconds, and a
// drop or a paste brings many at once: five together took the process to
// 1.85 GB, and a school laptop has 4 GB. Most pictures need a few rows
// (a screenshot, a 70 MB PNG, a phone's photograph): they are read at once,
// however many there are, and the reads that hold much (a progressive JPEG's
// coefficients, a lossless WebP's pixels) share what is left. Of the
// budget, the large reads together never hold the part kept for small
// ones, so a small picture never waits behind large ones.
constexpr std::uint64_t kReadsMemory = std::uint64_t{768} << 20;
constexpr std::uint64_t kKeptForSmallReads = std::uint64_t{64} << 20;
constexpr std::uint64_t kSmallRead = kKeptForSmallReads / 2;
static_assert(kMaxPictureReadMemory <= kReadsMemory - kKeptForSmallReads, "one read at the limit must fit");

class ReadsMemory {
 public:
  void take(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    bool large = bytes > kSmallRead;
    freed_.wait(lock, [&] {
      return held_ + bytes <= kReadsMemory && (!large || held_by_large_ + bytes <= kReadsMemory - kKeptForSmallReads);
    });
    held_ += bytes;
    if (large) held_by_large_ += bytes;
  }
  void give_back(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      held_ -= bytes;
      if (bytes > kSmallRead) held_by_large_ -= bytes;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t held_ = 0, held_by_large_ = 0;
};

ReadsMemory reads_memory;

PictureRead read_in_turn(std::string_view bytes) {
  std::uint64_t memory = picture_read_memory(bytes);
  if (memory > kMaxPictureReadMemory) return PictureRead::OverMemoryLimit;
  reads_memory.take(memory);
  struct GiveBack {
    std::uint64_t memory;
    ~GiveBack() { reads_memory.give_back(memory); }
  } give_back{memory};
  return read_picture(bytes);
}

}  // namespace

bool is_picture_extension(std::string_view ext) {
  static const auto filter = file_dialog_filters("image");
  if (!filter) return false;
  std::string lower = lower_ascii(ext);
  for (const auto& candidate : filter->extensions)
    if (candidate == lower) return true;
  return false;
}

Status check_picture_file(std::string_view bytes, const std::filesystem::path& from) {
  auto read = read_in_turn(bytes);
  if (read == PictureRead::Picture) return {};
  return fail(refused_file(read, from));
}

Status check_picture_bytes(std::string_view bytes) {
  auto read = read_in_turn(bytes);
  if (read == PictureRead::Picture) return {};
  if (read == PictureRead::OverMemoryLimit) return fail(app_error_input("Ảnh này" + std::string(kTooLarge)));
  return fail(app_error_input("Nội dung này không phải " + std::string(kFormats)));
}

Status check_picture_head(std::string_view head, const std::filesystem::path& from) {
  auto header = read_in_turn(head);
  if (header == PictureRead::Picture || (header == PictureRead::CutShort && head.size() == kPictureHeadBytes))
    return {};
  return fail(refused_file(header, from));
}

bool is_stored_picture_extension(std::string_view ext) {
  // The names the web engines' own pickers give pictures.
  static constexpr std::string_view kNames[] = {"png",  "apng", "jpg",  "jpeg", "jpe",  "jfif", "pjpeg", "pjp",
                                                "gif",  "webp", "bmp",  "dib",  "svg",  "svgz", "ico",   "cur",
                                                "avif", "tif",  "tiff", "xbm",  "heic", "heif"};
  std::string lower = lower_ascii(ext);
  return std::ranges::find(kNames, std::string_view(lower)) != std::end(kNames);
}

Status check_stored_picture(std::string_view bytes, std::string_view ext) {
  if (!is_stored_picture_extension(ext)) return {};
  return check_picture_bytes(bytes);
}

}  // namespace vellora
