/*
 * Checks the small tables of the index database by calling their functions and comparing results,
 * stored rows and error values. Fixture tests share the handle from db(), read rows back through
 * scalar() and text(), and build input with the helpers below, whose defaults are accepted so that
 * a test can spoil one field at a time. Asset rows need their lesson to exist first, so tests that
 * add assets begin with a lesson. The last test uses no fixture and runs the calls on a fresh
 * in-memory index.
 */
#include <gtest/gtest.h>

#include "services/index_db/asset_refs.h"
#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "services/index_db/maintenance.h"
#include "services/index_db/rosters.h"
#include "services/index_db/settings.h"
#include "services/index_db/telemetry_queue.h"
#include "support/index_fixture.h"

using namespace vellora;
using vellora::test::make_lesson;

namespace {

using IndexSmallTables = vellora::test::IndexTest;

// The first field is 64 copies of fill, so the letter alone decides whether two assets are the
// same. The size of 123 is read back by the MIME test.
AssetRef asset(char fill, std::string mime) { return AssetRef{std::string(64, fill), "bin", std::move(mime), 123}; }

// Every default passes index_insert_telemetry. The time of 1000 lies below the cutoff of 2000 that
// the pruning step uses.
TelemetryRecord event(std::string id, std::string name = "app_install") {
  return TelemetryRecord{std::move(id), std::move(name), "0123456789abcdef", "windows", "2.0.0", "{}", 1000};
}

// EXPECT_TRUE is used because the ASSERT macros need a function that returns void. A failed list
// is therefore recorded as a failure and gives an empty vector, and the check below keeps it from
// being dereferenced.
std::vector<std::string> names(const Result<std::vector<RosterEntry>>& list) {
  EXPECT_TRUE(list);
  std::vector<std::string> out;
  if (list) {
    for (const auto& e : *list) out.push_back(e.display_name);
  }
  return out;
}

}  // namespace

TEST_F(IndexSmallTables, KeyValueSettings) {
  auto absent = kv_get(db(), "telemetry.enabled");
  ASSERT_TRUE(absent);
  // A key that was never written is a success holding nullopt, not an error, so callers must test
  // both levels.
  EXPECT_EQ(*absent, std::nullopt);
  ASSERT_TRUE(kv_set(db(), "telemetry.enabled", "true", 100));
  ASSERT_TRUE(kv_set(db(), "telemetry.enabled", "false", 200));
  EXPECT_EQ(kv_get(db(), "telemetry.enabled").value(), "false");
  // A second write to the same key replaces value and time in place. These queries have no WHERE
  // clause, so they must run before another key is added.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_kv"), 1);
  EXPECT_EQ(scalar("SELECT updated_at_ms FROM app_kv"), 200);
  ASSERT_TRUE(kv_set(db(), "remote.maintenance_banner", "Bảo trì lúc 22:00", 300));
  EXPECT_EQ(kv_get(db(), "remote.maintenance_banner").value(), "Bảo trì lúc 22:00");
  ASSERT_TRUE(kv_delete(db(), "telemetry.enabled"));
  // Deleting an unknown key succeeds too.
  ASSERT_TRUE(kv_delete(db(), "never.written"));
  EXPECT_EQ(kv_get(db(), "telemetry.enabled").value(), std::nullopt);
}

TEST_F(IndexSmallTables, AssetKindFollowsTheMimeType) {
  // The last four cases fix the fallback: an empty type, "image" without its slash and
  // "application/pdfx" all become "slide", so neither a bare family name nor a longer subtype
  // counts as a match.
  struct Case {
    const char* mime;
    const char* kind;
  } cases[] = {
      {"image/png", "image"}, {"application/pdf", "pdf"},    {"model/gltf-binary", "model3d"},
      {"video/mp4", "video"}, {"text/html", "slide"},        {"", "slide"},
      {"image", "slide"},     {"application/pdfx", "slide"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_kind_for_mime(c.mime), c.kind) << c.mime;

  ASSERT_TRUE(index_upsert_lesson(db(), make_lesson("les_1", "Bài"), ""));
  char fill = 'a';
  for (const auto& c : cases) {
    // Skips the empty type, which is added by itself after the loop. The other seven cases take
    // the letters a to g, leaving h for it; a repeated letter would be treated as the same asset
    // and add no row.
    if (std::string_view(c.mime).size() < 2) continue;
    ASSERT_TRUE(index_add_asset_ref(db(), "les_1", asset(fill++, c.mime), 7));
  }
  ASSERT_TRUE(index_add_asset_ref(db(), "les_1", asset(fill, ""), 7));
  EXPECT_EQ(text("SELECT kind FROM asset_refs WHERE mime_type = 'model/gltf-binary'"), "model3d");
  EXPECT_EQ(text("SELECT kind FROM asset_refs WHERE mime_type = ''"), "slide");
  EXPECT_EQ(scalar("SELECT size_bytes FROM asset_refs WHERE mime_type = 'image/png'"), 123);
}

TEST_F(IndexSmallTables, SameAssetTwiceKeepsTheFirstRow) {
  ASSERT_TRUE(index_upsert_lesson(db(), make_lesson("les_1", "Bài"), ""));
  ASSERT_TRUE(index_add_asset_ref(db(), "les_1", asset('a', "image/png"), 1));
  // The repeated add reports success but changes nothing: the creation time stays 1 rather than
  // becoming 2.
  ASSERT_TRUE(index_add_asset_ref(db(), "les_1", asset('a', "image/png"), 2));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM asset_refs"), 1);
  EXPECT_EQ(scalar("SELECT created_at_ms FROM asset_refs"), 1);
  // An asset whose lesson has no row is refused as bad input.
  auto orphan = index_add_asset_ref(db(), "les_missing", asset('b', "image/png"), 3);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().code, ErrorCode::Input);
}

TEST_F(IndexSmallTables, RosterNamesAreTrimmedAndLimited) {
  ASSERT_TRUE(index_add_roster_name(db(), "st_1", "6A", "  Nguyễn Văn An ", 10));
  // A label that is blank after trimming falls back to the class "Mac dinh", where the name is
  // found below.
  ASSERT_TRUE(index_add_roster_name(db(), "st_2", "   ", "Trần Thị Bình", 11));
  auto list = index_list_roster(db(), "6A");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<RosterEntry>{{"st_1", "6A", "Nguyễn Văn An", 0, std::nullopt}}));
  EXPECT_EQ(names(index_list_roster(db(), "Mac dinh")), std::vector<std::string>{"Trần Thị Bình"});
  // Only adding trims the label. Listing compares it as given, so " 6A" finds nobody although "6A"
  // has a pupil.
  EXPECT_EQ(names(index_list_roster(db(), " 6A")), std::vector<std::string>{});
  EXPECT_EQ(scalar("SELECT sync_eligible FROM classroom_rosters WHERE id = 'st_1'"), 0);

  // The letter takes two bytes in UTF-8, so this name has 60 characters in 120 bytes. Its
  // acceptance shows that the limit counts characters.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "ư";
  EXPECT_TRUE(index_add_roster_name(db(), "st_60", "6A", sixty, 12));
  // The two sides of the limit: one name is empty once trimmed, the other has 61 characters.
  for (const std::string& bad : {std::string(" \t "), sixty + "a"}) {
    auto refused = index_add_roster_name(db(), "st_bad", "6A", bad, 13);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Input);
    EXPECT_EQ(refused.error().message, "Tên học sinh phải từ 1 đến 60 ký tự");
    EXPECT_FALSE(refused.error().retryable);
  }
  // A malformed id has an error code of its own, while an id already in use, as in the next case,
  // is reported as Input.
  auto bad_id = index_add_roster_name(db(), "st 1", "6A", "An", 14);
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().code, ErrorCode::Id);
  auto taken = index_add_roster_name(db(), "st_1", "6A", "An", 15);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, ErrorCode::Input);
  auto long_label = index_add_roster_name(db(), "st_9", std::string(81, 'x'), "An", 16);
  ASSERT_FALSE(long_label);
  EXPECT_EQ(long_label.error().code, ErrorCode::Input);
}

TEST_F(IndexSmallTables, AClassHoldsAtMostOneHundredNames) {
  // One transaction holds all hundred inserts, so SQLite commits once instead of after each name.
  ASSERT_TRUE(db().exec("BEGIN"));
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(index_add_roster_name(db(), "st_" + std::to_string(i), "7B", "Học sinh " + std::to_string(i), i));
  }
  ASSERT_TRUE(db().exec("COMMIT"));
  auto full = index_add_roster_name(db(), "st_100", "7B", "Học sinh 100", 100);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ErrorCode::Input);
  EXPECT_EQ(full.error().message, "Mỗi lớp tối đa 100 tên");
  EXPECT_FALSE(full.error().retryable);
  // The label is trimmed before it is counted.
  EXPECT_FALSE(index_add_roster_name(db(), "st_101", " 7B ", "Học sinh 100", 100));
  // The limit is per class. The id st_100 is still free because the refused add above left no row.
  EXPECT_TRUE(index_add_roster_name(db(), "st_100", "7C", "Học sinh 100", 100));
  EXPECT_EQ(index_list_roster(db(), "7B").value().size(), 100u);
}

// Rows go in against the expected order. "Một" has time 1 and comes first despite the highest id;
// the other two share time 5, so st_b ("Hai") precedes st_c ("Ba").
TEST_F(IndexSmallTables, RosterListsInOrderOfCreationThenId) {
  ASSERT_TRUE(index_add_roster_name(db(), "st_c", "8A", "Ba", 5));
  ASSERT_TRUE(index_add_roster_name(db(), "st_b", "8A", "Hai", 5));
  ASSERT_TRUE(index_add_roster_name(db(), "st_z", "8A", "Một", 1));
  EXPECT_EQ(names(index_list_roster(db(), "8A")), (std::vector<std::string>{"Một", "Hai", "Ba"}));
}

TEST_F(IndexSmallTables, RosterPicksRemovalsAndClearing) {
  ASSERT_TRUE(index_add_roster_name(db(), "st_1", "8A", "An", 1));
  ASSERT_TRUE(index_add_roster_name(db(), "st_2", "8A", "Bình", 2));
  ASSERT_TRUE(index_roster_mark_picked(db(), "st_1", 50));
  ASSERT_TRUE(index_roster_mark_picked(db(), "st_1", 60));
  auto list = index_list_roster(db(), "8A");
  ASSERT_TRUE(list);
  // st_1 was created first, so it is at the front. Each mark adds one to the count, and the later
  // time, 60, replaces 50.
  EXPECT_EQ(list->front().pick_count, 2);
  EXPECT_EQ(list->front().last_picked_ms, 60);
  ASSERT_TRUE(index_remove_roster_name(db(), "st_1"));
  EXPECT_EQ(names(index_list_roster(db(), "8A")), std::vector<std::string>{"Bình"});
  ASSERT_TRUE(index_clear_rosters(db()));
  EXPECT_EQ(index_count_rows(db(), "classroom_rosters").value(), 0);
}

TEST_F(IndexSmallTables, TelemetryQueue) {
  EXPECT_FALSE(index_count_event(db(), "app_install").value());
  EXPECT_EQ(index_telemetry_counts(db()).value(), (TelemetryCounts{0, 0}));
  ASSERT_TRUE(index_insert_telemetry(db(), event("ev_1")));
  EXPECT_TRUE(index_count_event(db(), "app_install").value());
  EXPECT_FALSE(index_count_event(db(), "pdf_export_done").value());
  EXPECT_EQ(index_telemetry_counts(db()).value(), (TelemetryCounts{1, 0}));
  // Marks the only queued event as sent. With ev_2 added afterwards the counts become one waiting
  // and one sent, in that order.
  ASSERT_TRUE(db().exec("UPDATE telemetry_queue SET sent_at_ms = 5"));
  ASSERT_TRUE(index_insert_telemetry(db(), event("ev_2", "first_stroke_aha")));
  EXPECT_EQ(index_telemetry_counts(db()).value(), (TelemetryCounts{1, 1}));

  auto bad_name = event("ev_3", "page_view");
  auto bad_platform = event("ev_4");
  bad_platform.platform = "linux";
  auto short_id = event("ev_5");
  short_id.anon_install_id = "short";
  // Each of the three records differs from an accepted one in a single field, so each refusal can
  // be put down to that field.
  for (const auto& bad : {bad_name, bad_platform, short_id}) {
    auto refused = index_insert_telemetry(db(), bad);
    ASSERT_FALSE(refused) << bad.event_id;
    EXPECT_EQ(refused.error().code, ErrorCode::Input);
  }

  auto late = event("ev_late", "pdf_export_done");
  late.occurred_at_ms = 2000;
  ASSERT_TRUE(index_insert_telemetry(db(), late));
  // Events before the cutoff go, whether sent (ev_1) or still waiting (ev_2), both at 1000. The
  // one at exactly 2000 stays, so the cutoff itself is not pruned.
  ASSERT_TRUE(index_prune_telemetry(db(), 2000));
  EXPECT_EQ(index_count_rows(db(), "telemetry_queue").value(), 1);
  EXPECT_TRUE(index_count_event(db(), "pdf_export_done").value());
}

TEST_F(IndexSmallTables, CountRowsTakesOnlyListedTableNames) {
  ASSERT_TRUE(kv_set(db(), "a", "1", 1));
  EXPECT_EQ(index_count_rows(db(), "app_kv").value(), 1);
  // Counting starts after the valid calls, so the zero at the end covers the refused names alone:
  // they are turned down before any SQL runs. Names must match exactly, including case and
  // trailing spaces.
  count_statements();
  for (std::string_view bad : {"schema_migrations", "app_kv ", "app_kv; DROP TABLE app_kv", "APP_KV",
                               "lessons_index WHERE 0", "", "sqlite_master"}) {
    auto refused = index_count_rows(db(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code, ErrorCode::Input);
    EXPECT_EQ(refused.error().message, "Bảng không hợp lệ");
    EXPECT_FALSE(refused.error().retryable);
  }
  EXPECT_EQ(statements(), 0);
}

TEST_F(IndexSmallTables, WipeAllEmptiesEveryDataTableAndKeepsTheMigration) {
  ASSERT_TRUE(index_upsert_lesson(db(), make_lesson("les_1", "Bài"), "nội dung"));
  ASSERT_TRUE(index_add_asset_ref(db(), "les_1", asset('a', "image/png"), 1));
  // This row is written with plain SQL. It refers to les_1, which was added above.
  ASSERT_TRUE(
      db().exec("INSERT INTO ai_analyses (id, lesson_id, page_id, action_kind, input_hash, provider, "
                "model_name, response_md, created_at_ms) VALUES ('an_1', 'les_1', 'p1', 'quiz', '" +
                std::string(64, 'c') + "', 'openai_byok', 'm', 'r', 1)"));
  ASSERT_TRUE(index_create_folder(db(), "fld_a", std::nullopt, "Toán", 1));
  ASSERT_TRUE(index_add_roster_name(db(), "st_1", "6A", "An", 1));
  ASSERT_TRUE(index_insert_telemetry(db(), event("ev_1")));
  ASSERT_TRUE(kv_set(db(), "k", "v", 1));

  auto before = index_table_counts(db());
  ASSERT_TRUE(before);
  std::vector<std::pair<std::string, std::int64_t>> expected;
  // Every table in kIndexDataTables must hold exactly one row here, and the counts must come back
  // in the order of that list. A table added to the list needs a row in this test as well.
  for (auto table : kIndexDataTables) expected.emplace_back(std::string(table), 1);
  EXPECT_EQ(*before, expected);

  ASSERT_TRUE(index_wipe_all(db()));
  auto after = index_table_counts(db());
  ASSERT_TRUE(after);
  for (auto& [table, n] : expected) n = 0;
  EXPECT_EQ(*after, expected);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations"), 1);
  // Still a working index afterwards.
  ASSERT_TRUE(index_upsert_lesson(db(), make_lesson("les_2", "Bài"), ""));
}

TEST_F(IndexSmallTables, CheckpointVacuumLeavesDeletedNamesNowhereOnDisk) {
  ASSERT_TRUE(index_add_roster_name(db(), "st_1", "6A", "Zyxwvutsrq Secretname", 1));
  ASSERT_TRUE(index_clear_rosters(db()));
  // Deleting rows can leave their bytes in free pages and in the write-ahead log, so the raw files
  // are searched only after this call.
  ASSERT_TRUE(index_checkpoint_vacuum(db()));
  for (const char* file : {"index.sqlite", "index.sqlite-wal"}) {
    auto bytes = vellora::test::read_text(dir_ / file);
    EXPECT_EQ(bytes.find("Secretname"), std::string::npos) << file;
  }
}

TEST_F(IndexSmallTables, CheckpointVacuumFailureIsBusy) {
  // VACUUM cannot run inside an open transaction.
  ASSERT_TRUE(db().exec("BEGIN"));
  auto failed = index_checkpoint_vacuum(db());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Busy);
  // Unlike the refused inputs above, this failure is marked as worth retrying, since it passes
  // once the transaction ends.
  EXPECT_TRUE(failed.error().retryable);
  EXPECT_EQ(failed.error().message, "Chưa dọn được dấu vết trong cơ sở dữ liệu");
  // SQLite refuses a ROLLBACK when no transaction is open, so its success also shows that the
  // failed call left the transaction in place.
  ASSERT_TRUE(db().exec("ROLLBACK"));
}

// Reads give empty or zero results rather than errors on an index without rows, and wiping or
// vacuuming it succeeds.
TEST(IndexSmallTablesInMemory, EveryQueryRunsOnAnEmptyIndex) {
  auto db = index_open_in_memory();
  ASSERT_TRUE(db);
  EXPECT_EQ(kv_get(*db, "k").value(), std::nullopt);
  EXPECT_TRUE(index_list_roster(*db, "Mac dinh").value().empty());
  EXPECT_FALSE(index_count_event(*db, "app_install").value());
  EXPECT_EQ(index_telemetry_counts(*db).value(), (TelemetryCounts{0, 0}));
  auto counts = index_table_counts(*db);
  ASSERT_TRUE(counts);
  for (const auto& [table, n] : *counts) EXPECT_EQ(n, 0) << table;
  EXPECT_TRUE(index_wipe_all(*db));
  EXPECT_TRUE(index_checkpoint_vacuum(*db));
}
