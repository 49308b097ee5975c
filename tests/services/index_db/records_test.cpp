/*
 * Checks how index records cross their three borders: ids coming in, SQL rows mapped to structs,
 * and JSON written and read back. Row tests open an in-memory index, step a statement onto a row
 * and hand it to the mapper, so no files are involved. Failed ids and rows are compared by error
 * code and message, while the JSON readers report plain strings, matched whole or by a fragment.
 */
#include "services/index_db/records.h"

#include <gtest/gtest.h>

#include "services/index_db/index_db.h"
#include "util/strict_json.h"

using namespace vellora;

TEST(ValidateId, Table) {
  // The cases sit on both sides of the length limit: 128 characters pass, 129 fail, and so does an
  // empty id. The last one passes an explicit length of 3, since a plain literal would end at the
  // NUL and become the valid id "a".
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"a", true},
      {"les_0123456789abcdef0123", true},
      {std::string(128, '-'), true},
      {std::string(64, '_') + std::string(64, '-'), true},
      {"", false},
      {std::string(129, 'a'), false},
      {"a b", false},
      {"a/b", false},
      {"..", false},
      {"a.json", false},
      {"bài", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto r = validate_id(c.id);
    EXPECT_EQ(r.has_value(), c.ok) << c.id;
    if (!r) {
      EXPECT_EQ(r.error().code, ErrorCode::Id);
      EXPECT_EQ(r.error().message, "Mã không hợp lệ");
      EXPECT_FALSE(r.error().retryable);
    }
  }
}

TEST(Records, LessonRowRoundTripsThroughJson) {
  auto db = index_open_in_memory();
  ASSERT_TRUE(db);
  // Columns left out here, such as paper_preset and page_count, take their table defaults, which
  // the JSON below then shows as "white" and 1.
  ASSERT_TRUE(
      db->exec("INSERT INTO lessons_index (id, title, board_mode, checksum_sha256, is_pinned, created_at_ms, "
               "updated_at_ms) VALUES ('les_1', 'Bài 1', 'paged', 'c0ffee', 1, 10, 20)"));
  auto st = db->prepare("SELECT " + std::string(kLessonMetaColumns) + " FROM lessons_index");
  ASSERT_TRUE(*st->step());
  auto meta = map_lesson_row(*st);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_pinned);
  EXPECT_FALSE(meta->is_trashed);
  // Comparing the dumped text also fixes the key order and that unset optionals are written as
  // null.
  EXPECT_EQ(lesson_meta_json(*meta).dump(),
            R"({"id":"les_1","folderId":null,"title":"Bài 1","boardMode":"paged","paperPreset":"white",)"
            R"("pageCount":1,"strokeCount":0,"assetBytes":0,"checksumSha256":"c0ffee","isPinned":true,)"
            R"("isTrashed":false,"trashedAtMs":null,"purgeAfterMs":null,"createdAtMs":10,"updatedAtMs":20})");
  // The default json type sorts its keys, so this also shows that reading does not depend on the
  // written order.
  auto back = read_lesson_meta(nlohmann::json::parse(lesson_meta_json(*meta).dump(2)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *meta);
}

TEST(Records, NullWhereTextIsRequiredFailsTheRow) {
  auto db = index_open_in_memory();
  ASSERT_TRUE(db);
  // Constants stand in for a folder row; the first NULL falls where the id belongs.
  auto st = db->prepare("SELECT NULL, NULL, 'n', 1, NULL, 0, 0");
  ASSERT_TRUE(*st->step());
  auto folder = map_folder_row(*st);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, ErrorCode::Io);
  EXPECT_EQ(folder.error().message, "Lỗi cơ sở dữ liệu thư viện");
}

TEST(Records, ReadingBackupRecords) {
  // The optional folderId, trashedAtMs and purgeAfterMs are absent and one key is unknown; neither
  // stops the read.
  nlohmann::json lesson = {{"id", "les_1"},     {"title", "T"},       {"boardMode", "paged"}, {"paperPreset", "white"},
                           {"pageCount", 1},    {"strokeCount", 0},   {"assetBytes", 0},      {"checksumSha256", "x"},
                           {"isPinned", false}, {"isTrashed", false}, {"createdAtMs", 1},     {"updatedAtMs", 2},
                           {"somethingNew", 42}};
  auto ok = read_lesson_meta(lesson);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->folder_id);

  auto no_checksum = lesson;
  no_checksum.erase("checksumSha256");
  EXPECT_EQ(read_lesson_meta(no_checksum).error(), "missing field `checksumSha256`");

  // Only depth is wrong: a string where a number is needed.
  nlohmann::json folder = {{"id", "f"}, {"name", "n"}, {"depth", "1"}, {"sortOrder", 0}, {"updatedAtMs", 0}};
  EXPECT_NE(read_folder(folder).error().find("invalid type"), std::string::npos);
  EXPECT_NE(read_folder(nlohmann::json::array({"f", nullptr, "n"})).error().find("struct Folder with 7 elements"),
            std::string::npos);
  EXPECT_NE(read_lesson_meta(nlohmann::json("x")).error().find("struct LessonMeta"), std::string::npos);
  // An array is read by position and needs all seven elements; depth is the fourth, here 2.
  auto as_array = read_folder(nlohmann::json::array({"f", nullptr, "n", 2, nullptr, 3, 4}));
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->depth, 2);

  // A key given twice is refused by the reader that backup restore uses.
  auto dup =
      read_json(R"({"id":"f","id":"g","name":"n","depth":1,"sortOrder":0,"updatedAtMs":0})", DuplicateKeys::Refuse);
  EXPECT_FALSE(dup);
}
