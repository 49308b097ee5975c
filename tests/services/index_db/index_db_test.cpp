#include "services/index_db/index_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "support/fifo_wait.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;

namespace {

std::int64_t count(IndexDb& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st);
  EXPECT_TRUE(*st->step());
  return *st->integer(0);
}

Status exec(IndexDb& db, const std::string& sql) { return db.exec(sql); }

constexpr const char* kLesson =
    "INSERT INTO lessons_index (id, folder_id, title, board_mode, checksum_sha256, created_at_ms, updated_at_ms) "
    "VALUES ('les_1', %s, 'Bài 1', 'paged', 'abc', 1, 1)";

std::string lesson_in(const std::string& folder) {
  char buf[512];
  std::snprintf(buf, sizeof buf, kLesson, folder.c_str());
  return buf;
}

}  // namespace

TEST(IndexDb, FreshOpenCreatesSchemaOnceAndReopenChangesNothing) {
  TempDir dir;
  auto path = dir / "nested/data/index.sqlite";
  std::int64_t applied = 0;
  {
    auto db = index_open(path);
    ASSERT_TRUE(db) << db.error().message;
    for (const char* table : kIndexTables) {
      EXPECT_EQ(count(*db, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + table + "'"), 1) << table;
    }
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 8);
    auto row = db->prepare("SELECT version, name, applied_at_ms FROM schema_migrations");
    ASSERT_TRUE(*row->step());
    EXPECT_EQ(*row->integer(0), 1);
    EXPECT_EQ(*row->text(1), "0001_init_vellora_v2");
    applied = *row->integer(2);
    EXPECT_EQ(applied % 1000, 0);
    EXPECT_FALSE(*row->step());
    ASSERT_TRUE(exec(*db, "INSERT INTO app_kv (k, v, updated_at_ms) VALUES ('telemetry.enabled', '1', 5)"));
  }
  auto again = index_open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(count(*again, "SELECT count(*) FROM schema_migrations"), 1);
  EXPECT_EQ(count(*again, "SELECT applied_at_ms FROM schema_migrations"), applied);
  EXPECT_EQ(count(*again, "SELECT count(*) FROM app_kv"), 1);
  EXPECT_EQ(count(*again, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(*again, "PRAGMA secure_delete"), 1);
  EXPECT_EQ(count(*again, "PRAGMA synchronous"), 1);  // NORMAL
  auto mode = again->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(*mode->text(0), "wal");
}

// The connection holds the file alone, so the log's index is kept on the
// heap: no "-shm" file is mapped into memory, where a disk too full to back
// a page of it would end the process with SIGBUS instead of an error.
TEST(IndexDb, TheFileIsHeldAloneWithTheLogIndexInMemory) {
  TempDir dir;
  auto path = dir / "index.sqlite";
  for (int open = 0; open < 2; ++open) {
    auto db = index_open(path);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(exec(*db, "INSERT INTO app_kv (k, v, updated_at_ms) VALUES ('k" + std::to_string(open) + "', 'v', 1)"));
    auto mode = db->prepare("PRAGMA locking_mode");
    ASSERT_TRUE(*mode->step());
    EXPECT_EQ(*mode->text(0), "exclusive");
    EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm")) << "open " << open;
    EXPECT_EQ(count(*db, "SELECT count(*) FROM app_kv"), open + 1);
  }
}

TEST(IndexDb, GarbageFileIsCorruptAndLeftAlone) {
  TempDir dir;
  auto path = dir / "index.sqlite";
  std::string garbage(8192, 'G');
  test::write_text(path, garbage);
  auto db = index_open(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().code, ErrorCode::Corrupt);
  EXPECT_EQ(db.error().message, "Tệp chỉ mục thư viện bị hỏng");
  EXPECT_EQ(test::read_text(path), garbage);
}

// SQLite's own opens never wait on what is no file. A FIFO in place of the
// index (put there after any check a caller made) would hold the read-only
// second try, or the first read, until some process wrote to it; a link to
// a device would be read as one. Each fails the open at once instead, and
// stays as it was.
TEST(IndexDb, AFifoOrADeviceInPlaceOfTheIndexFailsTheOpenAtOnce) {
  for (const char* what : {"fifo", "device"}) {
    SCOPED_TRACE(what);
    TempDir dir;
    auto path = dir / "index.sqlite";
    if (std::string(what) == "fifo") ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else std::filesystem::create_symlink("/dev/zero", path);
    std::optional<Result<IndexDb>> opened;
    ASSERT_TRUE(test::returns_without_waiting_at(path, [&] { opened = index_open(path); }))
        << "the open waited at " << path;
    auto& db = *opened;
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().code, ErrorCode::Io) << db.error().message;
    EXPECT_EQ(std::filesystem::symlink_status(path).type(),
              std::string(what) == "fifo" ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
  }
}

// The same holds for the index's log and journal: a FIFO there never holds
// the open (which then takes the file as one that cannot change), and
// stays as it was.
TEST(IndexDb, AFifoInPlaceOfTheLogOrJournalNeverHoldsTheOpen) {
  for (const char* side : {"-wal", "-journal"}) {
    SCOPED_TRACE(side);
    TempDir dir;
    auto path = dir / "index.sqlite";
    {
      auto db = index_open(path);
      ASSERT_TRUE(db);
      ASSERT_TRUE(exec(*db, lesson_in("NULL")));
    }
    const std::string fifo = path.string() + side;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::optional<Result<IndexDb>> opened;
    ASSERT_TRUE(test::returns_without_waiting_at(fifo, [&] { opened = index_open(path); }))
        << "the open waited at " << fifo;
    auto& db = *opened;
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(count(*db, "SELECT count(*) FROM lessons_index"), 1);
    EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
  }
}

// The index's rule is the index's own: the platform VFS, which every other
// SQLite user in the process (the web view's databases among them) opens
// its files through, stays the default, and each of its system calls stays
// SQLite's own.
TEST(IndexDb, TheIndexsRuleLeavesThePlatformVfsAsItWas) {
  sqlite3_vfs* platform = sqlite3_vfs_find(nullptr);
  ASSERT_NE(platform, nullptr);
  TempDir dir;
  auto db = index_open(dir / "index.sqlite");
  ASSERT_TRUE(db);
  EXPECT_EQ(sqlite3_vfs_find(nullptr), platform);
  std::vector<std::pair<std::string, sqlite3_syscall_ptr>> calls;
  for (const char* name = platform->xNextSystemCall(platform, nullptr); name;
       name = platform->xNextSystemCall(platform, name)) {
    calls.emplace_back(name, platform->xGetSystemCall(platform, name));
  }
  ASSERT_FALSE(calls.empty());
  // Every call put back to SQLite's own: none was another.
  ASSERT_EQ(platform->xSetSystemCall(platform, nullptr, nullptr), SQLITE_OK);
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(platform->xGetSystemCall(platform, name.c_str()), call) << name;
  }
  EXPECT_EQ(count(*db, "SELECT count(*) FROM lessons_index"), 0);
}

TEST(IndexDb, ConstraintsAndCascades) {
  auto db = index_open_in_memory();
  ASSERT_TRUE(db);
  // A lesson in a folder that does not exist.
  auto orphan = exec(*db, lesson_in("'fld_missing'"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().code, ErrorCode::Input);
  EXPECT_EQ(orphan.error().message, "Dữ liệu vi phạm ràng buộc thư viện");

  ASSERT_TRUE(exec(*db,
                   "INSERT INTO folders (id, parent_id, name, depth, created_at_ms, updated_at_ms) VALUES "
                   "('f1', NULL, 'Toán', 1, 1, 1), ('f2', 'f1', 'Đại số', 2, 1, 1)"));
  ASSERT_TRUE(exec(*db, lesson_in("'f2'")));
  ASSERT_TRUE(exec(*db, "INSERT INTO asset_refs VALUES ('les_1', '" + std::string(64, 'a') +
                            "', 'png', 'image', 'image/png', 10, 1)"));
  ASSERT_TRUE(exec(*db,
                   "INSERT INTO ai_analyses (id, lesson_id, page_id, action_kind, input_hash, provider, "
                   "model_name, response_md, created_at_ms) VALUES ('a1', 'les_1', 'p1', 'explain', '" +
                       std::string(64, 'b') + "', 'openai_byok', 'm', 'r', 1)"));

  // Deleting the top folder removes the subtree and moves the lesson to the root.
  ASSERT_TRUE(exec(*db, "DELETE FROM folders WHERE id = 'f1'"));
  EXPECT_EQ(count(*db, "SELECT count(*) FROM folders"), 0);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM lessons_index WHERE folder_id IS NULL AND updated_at_ms = 1"), 1);

  // Trash consistency.
  auto half_trashed = exec(*db, "UPDATE lessons_index SET is_trashed = 1, trashed_at_ms = 5 WHERE id = 'les_1'");
  ASSERT_FALSE(half_trashed);
  EXPECT_EQ(half_trashed.error().code, ErrorCode::Input);

  ASSERT_TRUE(exec(*db, "DELETE FROM lessons_index WHERE id = 'les_1'"));
  EXPECT_EQ(count(*db, "SELECT count(*) FROM asset_refs"), 0);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM ai_analyses"), 0);
}

TEST(IndexDb, FullTextTableFoldsDiacritics) {
  auto db = index_open_in_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      exec(*db, "INSERT INTO lessons_fts (lesson_id, title, text_preview) VALUES ('les_1', 'Hình học', 'tam giác')"));
  EXPECT_EQ(count(*db, "SELECT count(*) FROM lessons_fts WHERE lessons_fts MATCH 'hinh'"), 1);
}

// A disk that refuses the index's side files still lets the file be read:
// a "-shm" file that cannot grow (a full disk) is done without, and side
// files that cannot be made at all (a folder that cannot be written) leave
// the file open for reading only.
TEST(IndexDb, SideFilesThatCannotBeWrittenStillLetTheFileBeRead) {
  namespace fs = std::filesystem;
  struct Case {
    const char* fault;
    void (*inject)(const fs::path& index);
    bool writable;
  };
  const std::vector<Case> cases = {
      {"-shm on a full disk", [](const fs::path& index) { fs::create_symlink("/dev/full", index.string() + "-shm"); },
       true},
      {"no side file can be made",
       [](const fs::path& index) {
         fs::create_directory(index.string() + "-shm");
         fs::create_directory(index.string() + "-wal");
       },
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "index.sqlite";
    {
      auto db = index_open(path);
      ASSERT_TRUE(db);
      ASSERT_TRUE(exec(*db, lesson_in("NULL")));
    }
    c.inject(path);
    auto db = index_open(path);
    ASSERT_TRUE(db) << c.fault << ": " << db.error().message;
    EXPECT_EQ(count(*db, "SELECT count(*) FROM lessons_index WHERE title = 'Bài 1'"), 1) << c.fault;
    auto written = exec(*db, "UPDATE lessons_index SET title = 'Bài 2'");
    EXPECT_EQ(written.has_value(), c.writable) << c.fault;
    EXPECT_EQ(count(*db, "SELECT count(*) FROM lessons_index WHERE title = 'Bài 2'"), c.writable ? 1 : 0) << c.fault;
  }
}
