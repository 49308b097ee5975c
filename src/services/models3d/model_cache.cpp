#include "services/models3d/model_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "services/models3d/model_names.h"
#include "util/http_client.h"
#include "util/read_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

// An OBJ of this size or less is an empty or cut-off result, not a model.
constexpr std::uintmax_t kCachedObjMinBytes = 65;
// Where picked files are converted; a dot folder is never listed as a model.
constexpr std::string_view kConvertingDir = ".converting";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Names the folder: the teacher can only mend what they can find.
std::string cache_dir_failed(const fs::path& dir, const std::error_code& ec) {
  return "Không tạo được thư mục cache 3D " + utf8_lossy(dir.native()) + ": " + ec.message();
}

// The download's file, opened when the first byte is to be written, so an
// answer refused for its status never creates it.
class DownloadFile {
 public:
  explicit DownloadFile(const fs::path& path) : path_(path) {}
  ~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // Nothing, or the inner message of the failure.
  std::optional<std::string> open() {
    if (fd_ >= 0) return std::nullopt;
    // Whatever a killed download or anyone else left at the name (a FIFO
    // would hold the open, a link would lead the bytes elsewhere) is
    // replaced by a file made here.
    ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return "Không tạo được tệp tạm USD: " + errno_text(errno);
    return std::nullopt;
  }
  std::optional<std::string> write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return write_failed(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  std::optional<std::string> close() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return write_failed(errno);
    return std::nullopt;
  }
  static std::string write_failed(std::string_view why) { return "Lỗi ghi dữ liệu tải xuống: " + std::string(why); }

 private:
  static std::string write_failed(int err) { return write_failed(errno_text(err)); }

  const fs::path& path_;
  int fd_ = -1;
};

}  // namespace

std::string model_download_url(std::string_view origin, std::string_view id) {
  std::string url(origin);
  url += "/datasets/nvidia/simready-assets/resolve/main/";
  url += id;
  url += "/simready_usd/payloads/geometries.usd";
  return url;
}

void remove_unfinished_model_work(const fs::path& cache_dir) {
  const auto remove_named = [](const fs::path& dir, auto&& unfinished) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
      if (unfinished(it->path().filename().native())) fs::remove(it->path(), type_ec);
    }
  };
  remove_named(cache_dir, [](std::string_view name) {
    return name.ends_with(".usd") && !validate_model_id(name.substr(0, name.size() - 4));
  });
  remove_named(cache_dir / kConvertingDir, is_local_model_file_name);
}

ModelCache::ModelCache(fs::path cache_dir, ModelDownloadSettings download, UsdConverter converter)
    : dir_(std::move(cache_dir)), download_(std::move(download)), converter_(std::move(converter)) {}

std::vector<std::string> ModelCache::list_cached() const { return list_cached_models(dir_); }

std::optional<std::string> ModelCache::create_dir() const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return cache_dir_failed(dir_, ec);
  return std::nullopt;
}

std::optional<std::string> ModelCache::download(const std::string& url, const fs::path& target) const {
  http::Request request;
  request.url = url;
  request.total_timeout = download_.deadline;
  request.connect_timeout = download_.connect_timeout;
  request.redirects = http::Redirects::HttpsOnly;
  request.direct = true;
  request.max_redirects = download_.max_redirects;
  request.closing = download_.closing;
  // The deadline alone bounds a model's size.
  request.max_response_bytes = std::numeric_limits<std::int64_t>::max();
  bool head_arrived = false;
  request.accept_status = [&](long status) {
    head_arrived = true;
    return status < 400;
  };

  DownloadFile file(target);
  std::optional<std::string> sink_failure;
  auto outcome = http::perform(request, [&](std::string_view chunk) {
    sink_failure = file.open();
    if (!sink_failure) sink_failure = file.write(chunk);
    return !sink_failure;
  });
  if (sink_failure) return sink_failure;
  if (!outcome) {
    if (head_arrived) return DownloadFile::write_failed(outcome.error().message);
    return "Không tải được dữ liệu từ " + url + ": " + outcome.error().message;
  }
  if (outcome->status >= 400)
    return "Không tải được dữ liệu từ " + url + ": HTTP status " + std::to_string(outcome->status);
  // An empty body still leaves its (empty) file for the converter to refuse.
  if (auto failed = file.open()) return failed;
  return file.close();
}

ModelResult ModelCache::fetch_model(std::string_view id) {
  if (auto refused = validate_model_id(id)) return std::unexpected(*refused);
  if (auto failed = create_dir()) return std::unexpected(*failed);
  const std::string key = std::string(id) + ".obj";
  const fs::path obj = dir_ / key;
  auto guard = locks_.lock(key);

  std::error_code ec;
  auto size = fs::file_size(obj, ec);
  if (!ec && size >= kCachedObjMinBytes) return obj.string();

  const fs::path usd = dir_ / (std::string(id) + ".usd");
  const fs::path tmp = dir_ / (std::string(id) + "_tmp.obj");
  const std::string url = model_download_url(download_.dataset_origin, id);
  if (auto failed = download(url, usd)) {
    fs::remove(usd, ec);
    return std::unexpected("Không tải được geometries.usd của '" + std::string(id) + "' từ Hugging Face: " + *failed);
  }
  auto converted = converter_.convert_usd_to_obj(usd, tmp);
  fs::remove(usd, ec);
  if (!converted) return std::unexpected(convert_error_message(converted.error()));

  fs::rename(tmp, obj, ec);
  if (ec) return std::unexpected("Không lưu được tệp OBJ đã chuyển đổi: " + ec.message());
  return obj.string();
}

LocalModelResult ModelCache::convert_local_usd(const fs::path& picked) {
  auto failed_with = [](std::string message) { return std::unexpected(LocalModelFailure{std::move(message), {}}); };
  // The converter opens the file itself, with no regard for what it is: a
  // FIFO would hold it to its time limit. What is there now is judged as
  // every reader of a picked file judges it.
  if (auto st = check_regular_file(picked); !st)
    return std::unexpected(LocalModelFailure{st.error().message, {}, st.error()});
  if (auto failed = create_dir()) return failed_with(*failed);
  const std::string name = local_model_file_name(picked);
  const fs::path obj = dir_ / name;
  auto guard = locks_.lock(name);
  // Converted beside the cache, under the same name, so the model made
  // before stays until a new one is there to replace it.
  const fs::path work_dir = dir_ / kConvertingDir;
  std::error_code ec;
  fs::create_directories(work_dir, ec);
  if (ec) return failed_with(cache_dir_failed(work_dir, ec));
  const fs::path tmp = work_dir / name;
  auto converted = converter_.convert_usd_to_obj(picked, tmp);
  if (!converted)
    return std::unexpected(LocalModelFailure{convert_error_message(converted.error()), converted.error()});
  fs::rename(tmp, obj, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return failed_with("Không lưu được tệp OBJ đã chuyển đổi: " + ec.message());
  }
  return obj.string();
}

}  // namespace vellora
