/*
 * Checks how errors are built, given details and turned into JSON, and how errno values, SQLite
 * result codes and JSON parse failures map to them. Each test makes an error through one of the
 * free functions, then compares its code, message, retryable flag or detail map. Details are read
 * back with std::get, so a value stored as another type throws and fails the test. The tests share
 * no state and can run in any order.
 */
#include "error/app_error.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vellora;

// Both separators count, whichever system the test runs on: the Windows path and the /home path
// each come down to "lesson.json". A value ending in a slash has nothing after it, so "folder/"
// becomes an empty string.
TEST(AppError, DetailTextIsReducedToLastPathPartAnd120CodePoints) {
  struct Case {
    std::string value;
    std::string expected;
  } cases[] = {
      {R"(C:\Users\Lan\AppData\Roaming\net.ormivale.vellora.desktop\lessons\les_1\lesson.json)", "lesson.json"},
      {"/home/lan/.local/share/x/lesson.json", "lesson.json"},
      {"folder/", ""},
      {std::string(200, 'a'), std::string(120, 'a')},
      {"no slash at all", "no slash at all"},
  };
  for (const auto& c : cases) {
    auto e = with_detail(app_error_input("x"), "path", c.value);
    EXPECT_EQ(std::get<std::string>(e.detail.at("path")), c.expected) << c.value;
  }
  // 120 accented letters are 240 bytes but 120 characters: kept whole.
  std::string accented;
  for (int i = 0; i < 120; ++i) accented += "ệ";
  // One letter over the limit: the cut must drop that whole letter and give back exactly the first
  // 120.
  std::string longer = accented + "ệ";
  EXPECT_EQ(std::get<std::string>(with_detail_str(app_error_input("x"), "k", accented).detail.at("k")), accented);
  EXPECT_EQ(std::get<std::string>(with_detail_str(app_error_input("x"), "k", longer).detail.at("k")), accented);
}

TEST(AppError, ObjectCarriesDetailOnlyWhenPresent) {
  auto e = app_error_new(ErrorCode::Busy, "Thư viện đang bận, hãy thử lại");
  EXPECT_EQ(serialize_app_error(e).dump(),
            R"({"code":"E_BUSY","message":"Thư viện đang bận, hãy thử lại","retryable":true})");
  // Details are added out of alphabetical order, yet the dump below lists bad, hasPrev, line,
  // because the JSON object sorts its keys. The number 3 is held as a double and prints as 3.0;
  // NaN has no JSON form and prints as null.
  e = with_detail_flag(std::move(e), "hasPrev", true);
  e = with_detail_number(std::move(e), "line", 3);
  e = with_detail_number(std::move(e), "bad", std::nan(""));
  EXPECT_EQ(
      serialize_app_error(e).dump(),
      R"({"code":"E_BUSY","detail":{"bad":null,"hasPrev":true,"line":3.0},"message":"Thư viện đang bận, hãy thử lại","retryable":true})");
  // A key added twice keeps the newer value.
  e = with_detail_flag(std::move(e), "hasPrev", false);
  EXPECT_EQ(std::get<bool>(e.detail.at("hasPrev")), false);
  EXPECT_EQ(app_error_display(e), "E_BUSY: Thư viện đang bận, hãy thử lại");
}

TEST(AppError, RetryableDefaultsFollowTheCode) {
  const std::set<ErrorCode> retryable = {ErrorCode::Io,      ErrorCode::Full,    ErrorCode::Busy,
                                         ErrorCode::Network, ErrorCode::Timeout, ErrorCode::Provider};
  // Walks the enum by value from 0 to Quota, so a code placed after Quota would not be checked
  // here. A new retryable code must also join the set above.
  for (int c = 0; c <= static_cast<int>(ErrorCode::Quota); ++c) {
    auto code = static_cast<ErrorCode>(c);
    EXPECT_EQ(app_error_new(code, "m").retryable, retryable.contains(code)) << error_code_name(code);
  }
  EXPECT_EQ(serialize_error_code(ErrorCode::LangUnavailable), "E_LANG_UNAVAILABLE");
}

TEST(AppError, ErrnoTable) {
  struct Case {
    int err;
    ErrorCode code;
    const char* message;
    const char* kind;  // nullptr: no detail
  } cases[] = {
      {ENOSPC, ErrorCode::Full, "Ổ đĩa đã đầy, chưa lưu được dữ liệu", nullptr},
      {EDQUOT, ErrorCode::Full, "Ổ đĩa đã đầy, chưa lưu được dữ liệu", nullptr},
      {ENOENT, ErrorCode::NotFound, "Không tìm thấy tệp", nullptr},
      {EACCES, ErrorCode::Io, "Không có quyền ghi hoặc đọc tệp", "permission"},
      {EPERM, ErrorCode::Io, "Không có quyền ghi hoặc đọc tệp", "permission"},
      {EEXIST, ErrorCode::Io, "Lỗi đọc ghi tệp", "AlreadyExists"},
      {EISDIR, ErrorCode::Io, "Lỗi đọc ghi tệp", "IsADirectory"},
      {EPROTO, ErrorCode::Io, "Lỗi đọc ghi tệp", "Uncategorized"},
      // The Windows numbers for a full disk mean other things here.
      {39, ErrorCode::Io, "Lỗi đọc ghi tệp", "DirectoryNotEmpty"},
  };
  for (const auto& c : cases) {
    auto e = error_from_errno(c.err);
    EXPECT_EQ(e.code, c.code) << c.err;
    EXPECT_EQ(e.message, c.message) << c.err;
    // Among the codes in this table, only NotFound is not worth retrying.
    EXPECT_EQ(e.retryable, c.code != ErrorCode::NotFound) << c.err;
    if (c.kind) {
      EXPECT_EQ(std::get<std::string>(e.detail.at("kind")), c.kind) << c.err;
    } else {
      // Full and NotFound say enough by themselves, so no kind may be attached.
      EXPECT_TRUE(e.detail.empty()) << c.err;
    }
  }
  EXPECT_EQ(std::get<std::string>(error_from_io(IoKind::UnexpectedEof).detail.at("kind")), "UnexpectedEof");
}

// On Linux every write to /dev/full fails with ENOSPC, which gives a real full-disk error without
// filling a disk.
TEST(AppError, RealWriteToDevFullIsDiskFull) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char byte = 'x';
  ssize_t n = ::write(fd, &byte, 1);
  // Saved before close, which may overwrite errno. The assertion on n waits until after close,
  // since a failed ASSERT leaves the test at once and would leak the descriptor.
  int err = errno;
  ::close(fd);
  ASSERT_LT(n, 0);
  auto e = error_from_errno(err);
  EXPECT_EQ(e.code, ErrorCode::Full);
  EXPECT_TRUE(e.retryable);
  EXPECT_TRUE(e.detail.empty());
}

TEST(AppError, SqliteAndJsonConversions) {
  EXPECT_EQ(error_from_sqlite(5).code, ErrorCode::Busy);  // SQLITE_BUSY
  EXPECT_EQ(error_from_sqlite(6).code, ErrorCode::Busy);  // SQLITE_LOCKED
  EXPECT_EQ(error_from_sqlite(11).code, ErrorCode::Corrupt);
  EXPECT_EQ(error_from_sqlite(26).message, "Tệp chỉ mục thư viện bị hỏng");
  EXPECT_EQ(error_from_sqlite(13).message, "Ổ đĩa đã đầy");
  // An extended code keeps its primary code in the low byte: 19 | (7 << 8) is 1811, and 1811 &
  // 0xff is 19 again, a constraint failure.
  EXPECT_EQ(error_from_sqlite(19 | (7 << 8)).code, ErrorCode::Input);  // extended constraint code
  EXPECT_EQ(error_from_sqlite(1).message, "Lỗi cơ sở dữ liệu thư viện");
  EXPECT_EQ(error_sqlite_no_row().message, "Không tìm thấy bản ghi");
  auto j = error_from_json(4);
  EXPECT_EQ(j.code, ErrorCode::Corrupt);
  EXPECT_EQ(std::get<double>(j.detail.at("line")), 4.0);
}
