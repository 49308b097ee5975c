// AppError: the one error value of every command and service.
//
// Promises:
//  - the JSON form (`serialize_app_error`) has the keys "code", "message",
//    "retryable" and, only when the detail map is not empty, "detail";
//  - text detail values are reduced to what follows their last slash or
//    backslash and to at most 120 code points, so a path never leaks whole;
//  - the conversions never fail.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

namespace vellora {

enum class ErrorCode : std::uint8_t {
  Input,
  Id,
  NotFound,
  Corrupt,
  Version,
  TooLarge,
  Io,
  Full,
  Busy,
  Token,
  Consent,
  NoKey,
  SecretStore,
  Unsupported,
  LangUnavailable,
  Network,
  Timeout,
  Provider,
  Quota,
};

std::string_view error_code_name(ErrorCode code);
bool error_code_retryable(ErrorCode code);

using DetailValue = std::variant<std::string, double, bool>;

struct AppError {
  ErrorCode code = ErrorCode::Io;
  std::string message;
  bool retryable = true;
  std::map<std::string, DetailValue> detail;  // std::map keeps byte order of keys

  bool operator==(const AppError&) const = default;
};

template <typename T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

AppError app_error_new(ErrorCode code, std::string message);
AppError app_error_input(std::string message);
AppError app_error_corrupt(std::string message);

AppError with_detail(AppError e, std::string key, std::string value);
AppError with_detail_str(AppError e, std::string key, std::string_view value);
AppError with_detail_number(AppError e, std::string key, double value);
AppError with_detail_flag(AppError e, std::string key, bool value);

// The reduction applied to every text detail value.
std::string reduce_detail_text(std::string_view value);

// I/O error kinds, named as the "kind" detail spells them.
enum class IoKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  StorageFull,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  UnexpectedEof,
  Interrupted,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  CrossesDevices,
  ResourceBusy,
  ExecutableFileBusy,
  BrokenPipe,
  WouldBlock,
  InvalidFilename,
  FileTooLarge,
  FilesystemLoop,
  OutOfMemory,
  ConnectionRefused,
  ConnectionReset,
  Unsupported,
  Other,
  Uncategorized,
};

std::string_view io_kind_name(IoKind kind);
IoKind io_kind_from_errno(int err);

AppError error_from_io(IoKind kind);
AppError error_from_io(std::error_code ec);
AppError error_from_errno(int err);

// SQLite failures: a primary or extended result code, a missing row, or a
// failure of the wrapper itself (column conversion, bad parameter).
AppError error_from_sqlite(int result_code);
AppError error_sqlite_no_row();
AppError error_sqlite_wrapper();

AppError error_from_json(std::size_t line);
AppError error_from_zip_archive();

nlohmann::json serialize_error_code(ErrorCode code);
nlohmann::json serialize_app_error(const AppError& e);
std::string app_error_display(const AppError& e);

}  // namespace vellora
