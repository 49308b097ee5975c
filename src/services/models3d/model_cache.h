// The 3-D model cache: OBJ files of dataset models and of picked USD files,
// all directly in one folder that this service owns and creates when first
// needed.
//
// Files: "<id>.obj" a converted dataset model, kept for good once it is
// larger than 64 bytes (a smaller one is taken for a failed earlier result
// and replaced); "<id>.usd" the download, removed after a failed download and
// after the conversion; "<id>_tmp.obj" the conversion output, renamed to
// "<id>.obj" (a failed conversion removes it); "local_<name>.obj" the
// conversion of a picked file, made in ".converting/local_<name>.obj" and
// renamed over the one before only once it succeeded.
//
// Promises:
//  - a cached model is answered from one metadata query, with no request;
//  - only the converter's finished output replaces "<id>.obj" or
//    "local_<name>.obj", so a failed download or conversion leaves the
//    earlier file as it was;
//  - work on one cache file is serialised: a second fetch of a model waits
//    for the first and then finds it cached; work on different files runs
//    side by side. That per-file lock is the only lock here, it is taken
//    alone, and no lock of the application is needed;
//  - failures are message texts (with how the converter failed, for a
//    picked file); the commands decide what the user sees.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "services/models3d/keyed_locks.h"
#include "services/models3d/usd_convert.h"
#include "util/closing_flag.h"

namespace vellora {

// The OBJ path as text, or the message of the failure.
using ModelResult = std::expected<std::string, std::string>;

// A picked file's conversion that failed: its message, and how the
// converter failed when that is what went wrong, or the answer every
// reader of a picked file gives when it holds no file to convert.
struct LocalModelFailure {
  std::string message;
  std::optional<ConvertError> conversion;
  std::optional<AppError> unreadable = {};
};
using LocalModelResult = std::expected<std::string, LocalModelFailure>;

struct ModelDownloadSettings {
  // Scheme and host the dataset's files are fetched from.
  std::string dataset_origin = "https://huggingface.co";
  // One deadline for the whole request: resolving, connecting, redirects
  // and the whole body.
  std::chrono::milliseconds deadline{60'000};
  std::chrono::milliseconds connect_timeout{30'000};
  int max_redirects = 5;
  // The core's closing ends a running download.
  ClosingWatch closing;
};

// Removes what a process ended midway left in the cache folder: downloads
// ("<id>.usd") and picked files' conversions (".converting/local_<name>.obj").
// Only while no fetch or conversion runs: at start-up, once the data folder
// is held.
void remove_unfinished_model_work(const std::filesystem::path& cache_dir);

// The address of a model's "geometries.usd" on the dataset host.
std::string model_download_url(std::string_view origin, std::string_view id);

class ModelCache {
 public:
  ModelCache(std::filesystem::path cache_dir, ModelDownloadSettings download, UsdConverter converter);

  const std::filesystem::path& dir() const { return dir_; }
  std::vector<std::string> list_cached() const;
  // Blocks for the download and the conversion: run it as a blocking job.
  ModelResult fetch_model(std::string_view id);
  // Converts a picked USD file into "local_<name>.obj"; blocks likewise.
  LocalModelResult convert_local_usd(const std::filesystem::path& picked);

  // Callers working on or waiting for one cache file ("<id>.obj").
  std::size_t callers_on(std::string_view cache_file) const { return locks_.users(cache_file); }

 private:
  std::optional<std::string> create_dir() const;
  // Nothing when the body is stored at `target`, else the inner message.
  std::optional<std::string> download(const std::string& url, const std::filesystem::path& target) const;

  const std::filesystem::path dir_;
  const ModelDownloadSettings download_;
  const UsdConverter converter_;
  KeyedLocks locks_;
};

}  // namespace vellora
