// Every record that leaves the core as JSON, byte for byte: the front end,
// the command-line tool and stored files rely on these exact texts.
#include <gtest/gtest.h>

#include "services/assets/asset_store.h"
#include "services/index_db/records.h"
#include "services/lesson_store/lesson_store.h"
#include "services/library/library.h"
#include "services/telemetry/crash_summary.h"

using namespace vellora;

namespace {

// The values are given by position, so a field added or moved in the struct shifts those after it.
// The numbers all differ, so a swap between two of them shows in the output. The purge time lies
// 2,592,000,000 ms, or 30 days, after the trashing, and the last two values cover a negative time
// and the largest signed one.
const LessonMeta kFullLesson{"les_1",  "fld_2", "Bài \"1\"", "paged",       "grid",        3,   40,       5000,
                             "c0ffee", true,    true,        1700000000000, 1702592000000, -10, INT64_MAX};
// The empty optionals must be written as null, not left out.
const LessonMeta kBareLesson{"les_2", std::nullopt, "",    "infinite",   "white",      1, 0, 0,
                             "",      false,        false, std::nullopt, std::nullopt, 0, 0};
const Folder kFullFolder{"fld_2", "fld_1", "Toán", 2, "blue", -1, 99};
// A folder at the top: no parent and no colour, both written as null.
const Folder kBareFolder{"fld_1", std::nullopt, "Gốc", 1, std::nullopt, 0, 0};
const CrashSummary kPanic{5, "core_panic", "2.0.0-beta.2", "windows", "a.rs:1", "boom"};

}  // namespace

TEST(RecordJson, WritesTheSameBytesAsEver) {
  // The size is the largest unsigned 64-bit value. It has to appear with every digit, which a
  // detour through a signed number or a double would spoil.
  LessonVersionInfo current{1700000000000, 2, 7, UINT64_MAX, "ab"};
  struct Case {
    std::string written;
    std::string expected;
  } cases[] = {
      {lesson_meta_json(kFullLesson).dump(),
       R"({"id":"les_1","folderId":"fld_2","title":"Bài \"1\"","boardMode":"paged","paperPreset":"grid",)"
       R"("pageCount":3,"strokeCount":40,"assetBytes":5000,"checksumSha256":"c0ffee","isPinned":true,)"
       R"("isTrashed":true,"trashedAtMs":1700000000000,"purgeAfterMs":1702592000000,"createdAtMs":-10,)"
       R"("updatedAtMs":9223372036854775807})"},
      {lesson_meta_json(kBareLesson).dump(),
       R"({"id":"les_2","folderId":null,"title":"","boardMode":"infinite","paperPreset":"white","pageCount":1,)"
       R"("strokeCount":0,"assetBytes":0,"checksumSha256":"","isPinned":false,"isTrashed":false,"trashedAtMs":null,)"
       R"("purgeAfterMs":null,"createdAtMs":0,"updatedAtMs":0})"},
      {folder_json(kFullFolder).dump(),
       R"({"id":"fld_2","parentId":"fld_1","name":"Toán","depth":2,"colorToken":"blue","sortOrder":-1,"updatedAtMs":99})"},
      {folder_json(kBareFolder).dump(),
       R"({"id":"fld_1","parentId":null,"name":"Gốc","depth":1,"colorToken":null,"sortOrder":0,"updatedAtMs":0})"},
      {asset_ref_to_json_value(AssetRef{"00ff", "jpg", "image/jpeg", UINT64_MAX}).dump(),
       R"({"assetHash":"00ff","ext":"jpg","mime":"image/jpeg","bytes":18446744073709551615})"},
      {lesson_save_result_json(LessonSaveResult{"beef", -1, 12}).dump(),
       R"({"checksumSha256":"beef","savedAtMs":-1,"strokeCount":12})"},
      {lesson_version_info_json(current).dump(),
       R"({"updatedAtMs":1700000000000,"pageCount":2,"strokeCount":7,"sizeBytes":18446744073709551615,)"
       R"("checksumSha256":"ab"})"},
      {lesson_history_json(LessonHistory{current, std::nullopt, true}).dump(),
       R"({"current":{"updatedAtMs":1700000000000,"pageCount":2,"strokeCount":7,"sizeBytes":18446744073709551615,)"
       R"("checksumSha256":"ab"},"previous":null,"hasV1Backup":true})"},
      {lesson_history_json(LessonHistory{}).dump(), R"({"current":null,"previous":null,"hasV1Backup":false})"},
      {crash_summary_reply_form(kPanic),
       R"({"timestampMs":5,"source":"core_panic","appVersion":"2.0.0-beta.2","platform":"windows",)"
       R"("location":"a.rs:1","message":"boom"})"},
  };
  // Strings are compared, not parsed JSON, so the order of keys, the spacing and the escaping
  // count too. A field moved in a writer fails here although its meaning is unchanged.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(RecordJson, ReadableRecordsReadBackWhatTheyWrite) {
  for (const auto& lesson : {kFullLesson, kBareLesson}) {
    // Goes through text and back, as a stored record would, instead of handing the JSON value
    // straight to the reader.
    auto back = read_lesson_meta(nlohmann::json::parse(lesson_meta_json(lesson).dump()));
    ASSERT_TRUE(back) << back.error();
    // Compares the whole record. The bare lesson shows that null is read back as an empty
    // optional, and the full one that the largest signed time survives.
    EXPECT_EQ(*back, lesson);
  }
  for (const auto& folder : {kFullFolder, kBareFolder}) {
    auto back = read_folder(nlohmann::json::parse(folder_json(folder).dump()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, folder);
  }
  // A crash summary has two written forms, one for replies and one for files. The same parser must
  // accept both and give back an equal record, so a change to either form has to keep it readable.
  EXPECT_EQ(parse_crash_summary(crash_summary_reply_form(kPanic)), kPanic);
  EXPECT_EQ(parse_crash_summary(crash_summary_file_form(kPanic)), kPanic);
}
