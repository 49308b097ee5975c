/*
 * Checks the command log by its bytes on disk: the tests write lines through a CommandLog on a
 * temporary folder, or call rotate_logs directly, and then read the files back. Several plant
 * app.log or its numbered older copies first, because what a write does depends on what it finds
 * there. A log that has reached the size limit moves to app.1.log and the older ones shift up by
 * one number. No result of the logging calls is looked at, so success and failure alike are judged
 * by the files.
 */
#include "services/state/command_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <utility>

#include "support/fifo_wait.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

TEST(CommandLog, WritesExactBytes) {
  TempDir dir;
  CommandLog log(dir / "logs");
  log.log_command(1700000000123, "lesson_save", "OK", 12);
  // The space, the quote and the non-ASCII letter are dropped from the name, not escaped, so it is
  // stored as "lessonsave". A negative time is written as it is.
  log.log_command(-5, "lesson save\"ệ", "E_BUSY", 0);
  // A name is cut to 48 characters. The duration is the largest unsigned 64-bit value, which would
  // come out wrong if it passed through a signed integer or a double.
  log.log_command(1, std::string(60, 'a'), "OK", 18446744073709551615ull);
  EXPECT_EQ(read_text(dir / "logs/app.log"),
            "{\"ts\":1700000000123,\"cmd\":\"lesson_save\",\"code\":\"OK\",\"ms\":12}\n"
            "{\"ts\":-5,\"cmd\":\"lessonsave\",\"code\":\"E_BUSY\",\"ms\":0}\n"
            "{\"ts\":1,\"cmd\":\"" +
                std::string(48, 'a') + "\",\"code\":\"OK\",\"ms\":18446744073709551615}\n");
}

// A repair's line keeps the log's promises (one line, pure ASCII, valid
// JSON) whatever the path it names holds; a missing I/O kind is left out.
TEST(CommandLog, UnfinishedRepairLinesStayPureAsciiJson) {
  TempDir dir;
  CommandLog log(dir / "logs");
  log.log_unfinished_repair(7, "finish_interrupted_restore", "E_IO", "IsADirectory", "lessons/.restore/ready/les_1");
  // The path loses its non-ASCII letter, space, quotes and line break but keeps its slash, so the
  // expected text is "lessons/bi1x".
  log.log_unfinished_repair(8, "finish_interrupted_restore", "E_NOT_FOUND", "", "lessons/bài \"1\"\nx");
  EXPECT_EQ(read_text(dir / "logs/app.log"),
            "{\"ts\":7,\"cmd\":\"finish_interrupted_restore\",\"code\":\"E_IO\",\"kind\":\"IsADirectory\","
            "\"kept\":\"lessons/.restore/ready/les_1\"}\n"
            "{\"ts\":8,\"cmd\":\"finish_interrupted_restore\",\"code\":\"E_NOT_FOUND\",\"kept\":\"lessons/bi1x\"}\n");
}

// A FIFO at the log's name, which no one reads, is no log: each line,
// whichever kind, is skipped at once, where a plain open would wait for a
// reader for ever and hold the command it records. The FIFO stays.
TEST(CommandLog, AFifoAtTheLogsNameIsSkippedWithoutWaitingForAReader) {
  TempDir dir;
  const fs::path fifo = dir / "logs/app.log";
  // mkfifo creates no parent folders, so the logs folder has to be there first.
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CommandLog log(dir / "logs");
  const std::pair<const char*, std::function<void()>> lines[] = {
      {"a command's line", [&] { log.log_command(1, "lesson_save", "OK", 2); }},
      {"a repair's line", [&] { log.log_unfinished_repair(3, "finish_interrupted_restore", "E_IO", "", "lessons"); }},
  };
  for (const auto& [what, line] : lines) {
    ASSERT_TRUE(test::returns_without_waiting_at(fifo, line)) << what << " waited for a reader of the FIFO " << fifo;
    // symlink_status looks at the entry itself and opens nothing, so this check cannot block on
    // the FIFO.
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo) << what;
  }
}

TEST(CommandLog, RotatesAtOneMebibyte) {
  TempDir dir;
  CommandLog log(dir / "logs");
  // The size is compared before the new line is added: 1,048,575 bytes is one short of the limit,
  // so the line is appended and the file grows past 1 MiB without rotating.
  write_text(dir / "logs/app.log", std::string(1'048'575, 'x'));
  log.log_command(1, "a_cmd", "OK", 1);
  EXPECT_FALSE(fs::exists(dir / "logs/app.1.log"));
  EXPECT_GT(fs::file_size(dir / "logs/app.log"), 1'048'575u);

  // Exactly 1,048,576 bytes is at the limit, so the next line rotates first and starts a new log.
  write_text(dir / "logs/app.log", std::string(1'048'576, 'y'));
  log.log_command(2, "b_cmd", "OK", 2);
  EXPECT_EQ(fs::file_size(dir / "logs/app.1.log"), 1'048'576u);
  EXPECT_EQ(read_text(dir / "logs/app.log"), "{\"ts\":2,\"cmd\":\"b_cmd\",\"code\":\"OK\",\"ms\":2}\n");
}

TEST(CommandLog, RotationKeepsFiveOlderLogs) {
  TempDir dir;
  CommandLog log(dir / "logs");
  // Each older log holds its own number, which lets the shift be followed: "old1" must end in
  // app.2.log and "old4" in app.5.log, while "old5" is dropped.
  for (int n = 1; n <= 5; ++n) write_text(dir / ("logs/app." + std::to_string(n) + ".log"), "old" + std::to_string(n));
  write_text(dir / "logs/app.log", std::string(CommandLog::kRotateAtBytes, 'z'));
  log.log_command(3, "c_cmd", "OK", 3);
  EXPECT_EQ(fs::file_size(dir / "logs/app.1.log"), CommandLog::kRotateAtBytes);
  for (int n = 2; n <= 5; ++n)
    EXPECT_EQ(read_text(dir / ("logs/app." + std::to_string(n) + ".log")), "old" + std::to_string(n - 1));
  EXPECT_FALSE(fs::exists(dir / "logs/app.6.log"));
  EXPECT_EQ(read_text(dir / "logs/app.log"), "{\"ts\":3,\"cmd\":\"c_cmd\",\"code\":\"OK\",\"ms\":3}\n");
}

TEST(CommandLog, RotationCarriesGapsAlong) {
  TempDir dir;
  write_text(dir / "logs/app.1.log", "one");
  write_text(dir / "logs/app.3.log", "three");
  write_text(dir / "logs/app.log", "cur");
  // Called directly, rotation ignores the size, so even a three-byte log moves. A missing number
  // moves up like a file would: with no app.2.log before, there is no app.3.log after.
  rotate_logs(dir / "logs");
  EXPECT_EQ(read_text(dir / "logs/app.1.log"), "cur");
  EXPECT_EQ(read_text(dir / "logs/app.2.log"), "one");
  EXPECT_FALSE(fs::exists(dir / "logs/app.3.log"));
  EXPECT_EQ(read_text(dir / "logs/app.4.log"), "three");
}

TEST(CommandLog, QuietWhenDisabledOrBlocked) {
  TempDir dir;
  CommandLog log(dir / "logs");
  log.disable();
  log.log_command(1, "a_cmd", "OK", 1);
  // The second write finds the folder in place, so a missing app.log can then only come from the
  // log being disabled.
  fs::create_directories(dir / "logs");
  log.log_command(1, "a_cmd", "OK", 1);
  EXPECT_FALSE(fs::exists(dir / "logs/app.log"));

  // "logs" is a file: nothing is written and nothing fails.
  write_text(dir / "other/logs", "not a folder");
  CommandLog blocked(dir / "other/logs");
  blocked.log_command(1, "a_cmd", "OK", 1);
  EXPECT_EQ(read_text(dir / "other/logs"), "not a folder");
}
