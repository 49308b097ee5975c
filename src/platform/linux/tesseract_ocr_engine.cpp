// Tesseract behind OcrEngine.
//
// Tesseract is opened with dlopen rather than linked: it brings in libgomp,
// which reads OMP_THREAD_LIMIT once, when it is loaded, and the limit must be
// 1 (one recognition per pool thread; OpenMP's own threads only compete with
// the other jobs). Linked, libgomp would be loaded before main ever runs. The
// variable is set for the moment of loading and then put back, so the child
// processes the core starts do not inherit it.
//
// A loaded model costs a few hundred milliseconds and tens of megabytes, so
// models are kept in a pool: a recognition borrows an idle one or loads one
// more, and gives it back cleared. One Tesseract handle serves one thread at
// a time; loading is serialised, recognising is not.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include "platform/ocr_engine.h"
#include "util/png_header.h"

namespace vellora {

namespace {

struct TesseractLibrary {
  decltype(&TessBaseAPICreate) create;
  decltype(&TessBaseAPIDelete) destroy;
  decltype(&TessBaseAPISetVariable) set_variable;
  decltype(&TessBaseAPIInit2) init;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode;
  decltype(&TessBaseAPISetImage2) set_image;
  decltype(&TessBaseAPIRecognize) recognize;
  decltype(&TessBaseAPIGetIterator) get_iterator;
  decltype(&TessResultIteratorGetUTF8Text) line_text;
  decltype(&TessResultIteratorNext) next;
  decltype(&TessResultIteratorDelete) delete_iterator;
  decltype(&TessDeleteText) delete_text;
  decltype(&TessBaseAPIClear) clear;
};

template <class Fn>
bool resolve(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  return out != nullptr;
}

std::optional<TesseractLibrary> load_library() {
  const char* before = std::getenv("OMP_THREAD_LIMIT");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("OMP_THREAD_LIMIT", "1", 1);
  void* handle = dlopen(VELLORA_TESSERACT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (saved) {
    setenv("OMP_THREAD_LIMIT", saved->c_str(), 1);
  } else {
    unsetenv("OMP_THREAD_LIMIT");
  }
  if (!handle) return std::nullopt;
  // The library stays loaded for the life of the process: its static
  // objects outlive any engine.
  TesseractLibrary lib{};
  bool ok = resolve(handle, "TessBaseAPICreate", lib.create) && resolve(handle, "TessBaseAPIDelete", lib.destroy) &&
            resolve(handle, "TessBaseAPISetVariable", lib.set_variable) &&
            resolve(handle, "TessBaseAPIInit2", lib.init) &&
            resolve(handle, "TessBaseAPISetPageSegMode", lib.set_page_seg_mode) &&
            resolve(handle, "TessBaseAPISetImage2", lib.set_image) &&
            resolve(handle, "TessBaseAPIRecognize", lib.recognize) &&
            resolve(handle, "TessBaseAPIGetIterator", lib.get_iterator) &&
            resolve(handle, "TessResultIteratorGetUTF8Text", lib.line_text) &&
            resolve(handle, "TessResultIteratorNext", lib.next) &&
            resolve(handle, "TessResultIteratorDelete", lib.delete_iterator) &&
            resolve(handle, "TessDeleteText", lib.delete_text) && resolve(handle, "TessBaseAPIClear", lib.clear);
  if (!ok) return std::nullopt;
  // Leptonica reports every unreadable picture on standard error; the
  // failure reaches the caller anyway.
  setMsgSeverity(L_SEVERITY_NONE);
  return lib;
}

const TesseractLibrary* tesseract_library() {
  static const std::optional<TesseractLibrary> lib = load_library();
  return lib ? &*lib : nullptr;
}

struct ApiDeleter {
  void operator()(TessBaseAPI* api) const { tesseract_library()->destroy(api); }
};
using ApiPtr = std::unique_ptr<TessBaseAPI, ApiDeleter>;

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

using Failure = std::unexpected<std::string>;

struct DeclaredSize {
  std::uint64_t width = 0, height = 0;
};

// The size the picture declares: a PNG's from its own header, any other
// format's from Leptonica's header reader.
std::expected<DeclaredSize, std::string> declared_size(std::string_view image) {
  if (has_png_signature(image)) {
    auto size = png_declared_size(image);
    if (!size) return Failure("Phần đầu PNG hỏng");
    return DeclaredSize{size->width, size->height};
  }
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(image.data()), image.size(), &format, &w, &h, &bps, &spp,
                       &cmap) != 0 ||
      w <= 0 || h <= 0)
    return Failure("Không đọc được phần đầu ảnh");
  return DeclaredSize{static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)};
}

class TesseractOcrEngine final : public OcrEngine {
 public:
  explicit TesseractOcrEngine(TesseractOptions options) : options_(std::move(options)) {}

  bool vietnamese_supported() override {
    auto api = acquire();
    if (!api) return false;
    give_back(std::move(*api));
    return true;
  }

  std::expected<std::vector<std::string>, std::string> recognize_lines(std::string_view image) override {
    auto size = declared_size(image);
    if (!size) return Failure(size.error());
    if (size->width > options_.max_width || size->height > options_.max_height)
      return Failure("Ảnh quá lớn: " + std::to_string(size->width) + "x" + std::to_string(size->height));
    PixPtr read(pixReadMem(reinterpret_cast<const l_uint8*>(image.data()), image.size()));
    if (!read) return Failure("Không giải mã được ảnh");
    // Ink on a transparent canvas hides black under its clear pixels: laid
    // on white first, as Tesseract itself would.
    if (pixGetSpp(read.get()) == 4) read.reset(pixRemoveAlpha(read.get()));
    if (!read) return Failure("Không giải mã được ảnh");
    // Tesseract works on grey anyway; handing it 8 bits a pixel keeps its
    // own copies of a colour or 16-bit picture from costing four times more.
    PixPtr decoded(pixGetDepth(read.get()) == 8 && !pixGetColormap(read.get()) ? pixClone(read.get())
                                                                               : pixConvertTo8(read.get(), 0));
    read.reset();
    if (!decoded) return Failure("Không giải mã được ảnh");

    auto api = acquire();
    if (!api) return Failure(api.error());
    const auto& lib = *tesseract_library();
    lib.set_image(api->get(), decoded.get());
    std::vector<std::string> lines;
    bool recognised = lib.recognize(api->get(), nullptr) == 0;
    if (recognised) {
      if (TessResultIterator* it = lib.get_iterator(api->get())) {
        do {
          // A line whose text cannot be had is skipped.
          if (char* text = lib.line_text(it, tesseract::RIL_TEXTLINE)) {
            std::string line(text);
            lib.delete_text(text);
            // Tesseract ends every line with its separator.
            if (line.ends_with('\n')) line.pop_back();
            lines.push_back(std::move(line));
          }
        } while (lib.next(it, tesseract::RIL_TEXTLINE));
        lib.delete_iterator(it);
      }
    }
    lib.clear(api->get());
    give_back(std::move(*api));
    if (!recognised) return Failure("Tesseract không nhận dạng được ảnh");
    return lines;
  }

 private:
  std::expected<ApiPtr, std::string> acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        ApiPtr api = std::move(idle_.back());
        idle_.pop_back();
        return api;
      }
    }
    std::lock_guard loading(load_mutex_);
    const TesseractLibrary* lib = tesseract_library();
    if (!lib) return Failure(std::string(kOcrLangUnavailable));
    ApiPtr api(lib->create());
    if (!api) return Failure(std::string(kOcrLangUnavailable));
    // Tesseract's notes and warnings would otherwise go to standard error.
    lib->set_variable(api.get(), "debug_file", "/dev/null");
    std::string dir = options_.data_dir ? options_.data_dir->string() : std::string();
    if (lib->init(api.get(), options_.data_dir ? dir.c_str() : nullptr, "vie", tesseract::OEM_DEFAULT) != 0)
      return Failure(std::string(kOcrLangUnavailable));
    // Board regions may hold several lines anywhere in the picture.
    lib->set_page_seg_mode(api.get(), tesseract::PSM_AUTO);
    return api;
  }

  void give_back(ApiPtr api) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(api));
  }

  const TesseractOptions options_;
  std::mutex load_mutex_;
  std::mutex mutex_;  // guards idle_ only
  std::vector<ApiPtr> idle_;
};

}  // namespace

std::shared_ptr<OcrEngine> make_tesseract_ocr_engine(TesseractOptions options) {
  return std::make_shared<TesseractOcrEngine>(std::move(options));
}

}  // namespace vellora
