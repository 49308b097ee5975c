/*
 * Turns failures reported by the system, SQLite, JSON and zip reading into AppError values, and
 * those values into JSON or plain text. System errors pass through IoKind first, so many errno
 * values end in a few codes, with the kind kept as a detail where the code alone says too little.
 * The with_detail functions take an error by value and hand it back with one more entry, so calls
 * can be nested. The only shared state is a constant table of code names and retry flags.
 */
#include "error/app_error.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <sqlite3.h>
#include <unicode/utf8.h>

namespace vellora {

namespace {

struct CodeInfo {
  std::string_view name;
  bool retryable;
};

// Indexed by the numeric value of ErrorCode, so the rows must stand in the enum's order; a row
// added or moved on one side only would shift the names and flags of the codes after it.
constexpr CodeInfo kCodes[] = {
    {"E_INPUT", false},
    {"E_ID", false},
    {"E_NOT_FOUND", false},
    {"E_CORRUPT", false},
    {"E_VERSION", false},
    {"E_TOO_LARGE", false},
    {"E_IO", true},
    {"E_FULL", true},
    {"E_BUSY", true},
    {"E_TOKEN", false},
    {"E_CONSENT", false},
    {"E_NO_KEY", false},
    {"E_SECRET_STORE", false},
    {"E_UNSUPPORTED", false},
    {"E_LANG_UNAVAILABLE", false},
    {"E_NETWORK", true},
    {"E_TIMEOUT", true},
    {"E_PROVIDER", true},
    {"E_QUOTA", false},
};

// Takes the retry flag from the caller instead of the table. A flag changed in kCodes therefore
// reaches app_error_new, but not the errors in this file that pass a literal true or false.
AppError make(ErrorCode code, bool retryable, std::string message) {
  return AppError{code, std::move(message), retryable, {}};
}

}  // namespace

std::string_view error_code_name(ErrorCode code) { return kCodes[static_cast<int>(code)].name; }
bool error_code_retryable(ErrorCode code) { return kCodes[static_cast<int>(code)].retryable; }

AppError app_error_new(ErrorCode code, std::string message) {
  return make(code, error_code_retryable(code), std::move(message));
}
AppError app_error_input(std::string message) { return make(ErrorCode::Input, false, std::move(message)); }
AppError app_error_corrupt(std::string message) { return make(ErrorCode::Corrupt, false, std::move(message)); }

// Keeps only what follows the last slash or backslash, so a path loses its folders:
// "/home/lan/notes.db" becomes "notes.db". Text ending in a separator becomes empty, and any text
// with a slash in it is cut the same way, path or not.
std::string reduce_detail_text(std::string_view value) {
  auto slash = value.find_last_of("/\\");
  if (slash != std::string_view::npos) value = value.substr(slash + 1);
  // The first 120 code points, never splitting a sequence. error/ sits
  // below util/ (whose files report AppErrors), so it walks the text with
  // ICU itself rather than through util/text.h.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
  const auto length = static_cast<std::int32_t>(value.size());
  std::int32_t end = 0;
  // The limit counts code points, not bytes: 120 letters of three bytes each keep 360 bytes.
  // U8_NEXT moves `end` past a whole sequence, and past ill-formed bytes too, so the loop always
  // advances.
  for (int n = 0; n < 120 && end < length; ++n) {
    UChar32 c = 0;
    U8_NEXT(bytes, end, length, c);
  }
  return std::string(value.substr(0, static_cast<std::size_t>(end)));
}

// A key that is already present has its value replaced, here and in the other with_detail
// functions.
AppError with_detail(AppError e, std::string key, std::string value) {
  e.detail.insert_or_assign(std::move(key), reduce_detail_text(value));
  return e;
}
AppError with_detail_str(AppError e, std::string key, std::string_view value) {
  e.detail.insert_or_assign(std::move(key), reduce_detail_text(value));
  return e;
}
// Stored as given, even when NaN or infinite; serialize_app_error deals with those.
AppError with_detail_number(AppError e, std::string key, double value) {
  e.detail.insert_or_assign(std::move(key), value);
  return e;
}
AppError with_detail_flag(AppError e, std::string key, bool value) {
  e.detail.insert_or_assign(std::move(key), value);
  return e;
}

std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "NotFound";
    case IoKind::PermissionDenied: return "PermissionDenied";
    case IoKind::AlreadyExists: return "AlreadyExists";
    case IoKind::StorageFull: return "StorageFull";
    case IoKind::InvalidInput: return "InvalidInput";
    case IoKind::InvalidData: return "InvalidData";
    case IoKind::TimedOut: return "TimedOut";
    case IoKind::WriteZero: return "WriteZero";
    case IoKind::UnexpectedEof: return "UnexpectedEof";
    case IoKind::Interrupted: return "Interrupted";
    case IoKind::NotADirectory: return "NotADirectory";
    case IoKind::IsADirectory: return "IsADirectory";
    case IoKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoKind::CrossesDevices: return "CrossesDevices";
    case IoKind::ResourceBusy: return "ResourceBusy";
    case IoKind::ExecutableFileBusy: return "ExecutableFileBusy";
    case IoKind::BrokenPipe: return "BrokenPipe";
    case IoKind::WouldBlock: return "WouldBlock";
    case IoKind::InvalidFilename: return "InvalidFilename";
    case IoKind::FileTooLarge: return "FileTooLarge";
    case IoKind::FilesystemLoop: return "FilesystemLoop";
    case IoKind::OutOfMemory: return "OutOfMemory";
    case IoKind::ConnectionRefused: return "ConnectionRefused";
    case IoKind::ConnectionReset: return "ConnectionReset";
    case IoKind::Unsupported: return "Unsupported";
    case IoKind::Other: return "Other";
    case IoKind::Uncategorized: return "Uncategorized";
  }
  // Reached only by a value that matches no enumerator above. The switch has no default, so a
  // compiler that checks enum switches can point out a kind added without a name.
  return "Uncategorized";
}

// Several kinds, such as InvalidData, WriteZero and UnexpectedEof, have no errno here and come
// only from callers that name them directly.
IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case ENOSPC:
    case EDQUOT: return IoKind::StorageFull;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINTR: return IoKind::Interrupted;
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case EXDEV: return IoKind::CrossesDevices;
    case EBUSY: return IoKind::ResourceBusy;
    case ETXTBSY: return IoKind::ExecutableFileBusy;
    case EPIPE: return IoKind::BrokenPipe;
    // On Linux EWOULDBLOCK is the same number as EAGAIN, so this label covers both; a second one
    // would not compile.
    case EAGAIN: return IoKind::WouldBlock;
    case ENAMETOOLONG: return IoKind::InvalidFilename;
    case EFBIG: return IoKind::FileTooLarge;
    case ELOOP: return IoKind::FilesystemLoop;
    case ENOMEM: return IoKind::OutOfMemory;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::Unsupported;
    default: return IoKind::Uncategorized;
  }
}

// A full disk and a missing file have codes of their own and carry no detail. The rest share the
// Io code and are told apart by "kind": EROFS, for instance, arrives as ReadOnlyFilesystem and
// gives Io with kind "ReadOnlyFilesystem".
AppError error_from_io(IoKind kind) {
  switch (kind) {
    case IoKind::StorageFull: return make(ErrorCode::Full, true, "Ổ đĩa đã đầy, chưa lưu được dữ liệu");
    case IoKind::NotFound: return make(ErrorCode::NotFound, false, "Không tìm thấy tệp");
    case IoKind::PermissionDenied:
      // The detail is the fixed word "permission", not the name io_kind_name would give.
      return with_detail_str(make(ErrorCode::Io, true, "Không có quyền ghi hoặc đọc tệp"), "kind", "permission");
    default: return with_detail_str(make(ErrorCode::Io, true, "Lỗi đọc ghi tệp"), "kind", io_kind_name(kind));
  }
}

AppError error_from_io(std::error_code ec) {
  // Only these two categories hold errno numbers on Linux. The same number in another category
  // means something else, so its value is not looked at and the kind becomes Other.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return error_from_errno(ec.value());
  }
  return error_from_io(IoKind::Other);
}

AppError error_from_errno(int err) { return error_from_io(io_kind_from_errno(err)); }

AppError error_from_sqlite(int result_code) {
  // The low byte is the primary result code; extended codes add their variant above it.
  // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xFF is 19, SQLITE_CONSTRAINT. Without the mask,
  // extended codes would fall to the default.
  switch (result_code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return make(ErrorCode::Busy, true, "Cơ sở dữ liệu đang bận");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return make(ErrorCode::Corrupt, false, "Tệp chỉ mục thư viện bị hỏng");
    case SQLITE_FULL: return make(ErrorCode::Full, true, "Ổ đĩa đã đầy");
    case SQLITE_CONSTRAINT: return make(ErrorCode::Input, false, "Dữ liệu vi phạm ràng buộc thư viện");
    default: return error_sqlite_wrapper();
  }
}

AppError error_sqlite_no_row() { return make(ErrorCode::NotFound, false, "Không tìm thấy bản ghi"); }
AppError error_sqlite_wrapper() { return make(ErrorCode::Io, true, "Lỗi cơ sở dữ liệu thư viện"); }

// The line goes in as a double, the one numeric type with_detail_number takes.
AppError error_from_json(std::size_t line) {
  return with_detail_number(make(ErrorCode::Corrupt, false, "Dữ liệu JSON không hợp lệ"), "line",
                            static_cast<double>(line));
}

AppError error_from_zip_archive() { return make(ErrorCode::Corrupt, false, "Gói sao lưu bị hỏng"); }

nlohmann::json serialize_error_code(ErrorCode code) { return std::string(error_code_name(code)); }

// The "detail" member is left out altogether when there are no entries, so a reader must not count
// on it being there.
nlohmann::json serialize_app_error(const AppError& e) {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = serialize_error_code(e.code);
  out["message"] = e.message;
  out["retryable"] = e.retryable;
  if (!e.detail.empty()) {
    nlohmann::json detail = nlohmann::json::object();
    for (const auto& [key, value] : e.detail) {
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, double>) {
              // JSON has no NaN or infinity, so such a number is written as null while its key
              // stays.
              detail[key] = std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
            } else {
              detail[key] = v;
            }
          },
          value);
    }
    out["detail"] = std::move(detail);
  }
  return out;
}

// Leaves out the details and the retry flag; serialize_app_error is the form that carries them.
std::string app_error_display(const AppError& e) { return std::string(error_code_name(e.code)) + ": " + e.message; }

}  // namespace vellora
