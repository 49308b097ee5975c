/*
 * Exercises backup export and restore on real temporary data folders: a library is filled through
 * its own services, exported to a ZIP package or given a hand-made one, and its files and index
 * rows are then read back. Hand-made packages get a manifest computed from their entries, so a
 * case can spoil one thing and leave the rest consistent. A text snapshot of files and rows, taken
 * before a restore that must fail, is compared afterwards. The later tests plant what an
 * interrupted restore leaves behind, run the start-up steps on it, and then restore again to see
 * that nothing blocks it.
 */
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "services/backup/backup_format.h"
#include "services/backup/backup_service.h"
#include "services/document/sha256.h"
#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "services/index_db/search.h"
#include "services/state/startup_repairs.h"
#include "support/listing_fault.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#include "support/unfinished_backup.h"
#include "support/zip_writer.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

// The title is pasted into the JSON as it stands, so a caller that wants quotes in it must escape
// them first, as the fixture does with \"một\". The members are out of name order, which lets the
// round trip test see that a restore rewrites the text in canonical order.
std::string doc(const std::string& id, const std::string& title) {
  return R"({"schemaVersion":2,"title":")" + title + R"(","id":")" + id +
         R"(","pages":[{"id":"p1","strokes":[1,2],"paper":"grid"}]})";
}

// A real picture of its own for each name: a restore takes a picture only
// when it passes the picture check.
std::string picture_of(std::string_view name) {
  // The width is 1 plus a remainder, so it lies in 1 to 4096 and is never zero. The same name
  // gives the same picture within a run, which lets a test call this again to get the bytes it
  // expects; two names whose hashes share a remainder would share a picture.
  return test::black_png(static_cast<std::uint32_t>(1 + std::hash<std::string_view>{}(name) % 4096), 2);
}

// Assets are named by their content: the hex SHA-256 of the bytes, a dot and the extension. The
// extension keeps the case it is given, so "PNG" and "png" make two names for the same bytes.
std::string asset_name(std::string_view bytes, std::string_view ext) {
  return sha256_hex(bytes) + "." + std::string(ext);
}

// One library: its data folder, its index and the services on them.
struct Library {
  // The index is opened in the body, after the other members are built, because opening can fail
  // and the result has to be checked before it is moved into db. The check is an EXPECT since the
  // ASSERT macros return from the function, which a constructor does not allow.
  explicit Library(Config config = {}) : config(config) {
    auto opened = index_open(dir.path() / "index.sqlite");
    EXPECT_TRUE(opened);
    db.emplace(std::move(*opened));
  }
  // The order of these members matters. They are built from top to bottom, and the services take
  // dir, config and one another in their initialisers, so moving one above what it uses would hand
  // over an object that is not built yet. Destruction runs the other way, so db is destroyed
  // before dir.
  TempDir dir;
  Config config;
  std::optional<IndexDb> db;
  AssetStore assets{config};
  LessonStore lessons{dir.path(), assets, config};
  LibraryService library{lessons};
  BackupService backup{dir.path(), library, lessons, assets, BackupLimits::from(config)};

  // A failed ASSERT here leaves only this helper; the calling test runs on, with the failure
  // recorded.
  void save(const std::string& id, const std::string& title, std::optional<std::string> folder, std::int64_t now) {
    auto saved = library.save(*db, id, doc(id, title), folder, now);
    ASSERT_TRUE(saved) << saved.error().message;
  }
  // Returns the name the store reports instead of one built from the arguments, so callers such as
  // the fixture, which passes "BIN", find the file whatever the store does with the extension.
  std::string put_asset(const std::string& id, std::string_view bytes, std::string_view ext) {
    auto ref = assets.put(dir.path() / "lessons" / id, bytes, ext);
    EXPECT_TRUE(ref);
    return ref->asset_hash + "." + ref->ext;
  }
  // The first value() unwraps the query's outcome and the second the row, which may be absent. Use
  // it only where the lesson must exist; a test that has to check for absence calls
  // index_get_lesson itself.
  LessonMeta row(const std::string& id) { return index_get_lesson(*db, id).value().value(); }
  std::vector<LessonMeta> rows() { return index_list_lessons(*db, AllLessons{}).value(); }
  std::vector<Folder> folders() { return index_list_folders(*db).value(); }

  // Every file under the data folder but the index's own, with its bytes,
  // and every index row: what "unchanged" means for a library.
  std::string snapshot() {
    // Directory iteration has no fixed order, so the files pass through a sorted map first;
    // otherwise two snapshots of the same library could differ.
    std::string out;
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(dir.path())) {
      std::string rel = fs::relative(e.path(), dir.path()).string();
      // The prefix also covers SQLite's side files, such as a journal or write-ahead log, whose
      // bytes can change while the rows stay the same. The rows are added below in their place.
      if (rel.starts_with("index.sqlite")) continue;
      // Folders are recorded too, so an empty lesson folder or a forgotten staging folder counts
      // as a change even though it holds no file.
      files[rel] = e.is_regular_file() ? sha256_hex(read_text(e.path())) : "dir";
    }
    for (auto& [k, v] : files) out += k + "=" + v + "\n";
    // Live and trashed lessons come from separate queries, and both are needed: a restore that
    // touched only a trashed row would otherwise go unnoticed.
    auto live = rows();
    auto trash = index_list_trash(*db).value();
    for (auto& m : live) out += lesson_meta_json(m).dump() + "\n";
    for (auto& m : trash) out += lesson_meta_json(m).dump() + "\n";
    for (auto& f : folders()) out += folder_json(f).dump() + "\n";
    return out;
  }
};

// Keeps the container's own fields beside the unpacked bytes, because the export promises
// identical archives and a changed method, mode or time would break that while the content stayed
// right.
struct ZipItem {
  std::string name;
  std::uint64_t size;
  std::uint16_t method;
  std::uint8_t opsys;
  std::uint32_t attributes;
  std::string bytes;
  std::time_t mtime;
};

// Returns the entries in archive order, directories included, which the export test relies on when
// it checks positions. An archive that does not open gives a recorded failure and an empty list.
std::vector<ZipItem> read_zip(const fs::path& path) {
  int err = 0;
  // ZIP_CHECKCONS makes libzip run further consistency checks on the archive and refuse to open it
  // when they fail, so each package read here is also tested as a container.
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(z, nullptr) << err;
  std::vector<ZipItem> items;
  if (!z) return items;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    // The zeros are placeholders for the host system and the attributes, which libzip does not
    // give in zip_stat_t; the next call fills them in.
    ZipItem item{st.name, st.size, st.comp_method, 0, 0, {}};
    zip_file_get_external_attributes(z, i, 0, &item.opsys, &item.attributes);
    item.mtime = st.mtime;
    zip_file_t* f = zip_fopen_index(z, i, 0);
    item.bytes.resize(st.size);
    // zip_fread returns the number of bytes read or -1, so one comparison catches both a short
    // read and a failed one.
    EXPECT_EQ(zip_fread(f, item.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    items.push_back(std::move(item));
  }
  // Closes the archive without writing anything back, which suits one opened only for reading.
  zip_discard(z);
  return items;
}

// A package made by hand: entries in the given order, then a manifest that
// lists them all (unless told otherwise).
struct PackageSpec {
  std::vector<test::ZipEntry> entries;
  // Runs once the file list is complete and before the manifest is written out, so an edit can
  // remove, alter or repeat a line that is already there. The default changes nothing.
  std::function<void(json&)> edit_manifest = [](json&) {};
  bool with_manifest = true;
};

// Hashes and sizes are taken from the entries as passed in. Bytes changed before the call
// therefore still match the manifest, and only checks beyond it can fail; a change made through
// edit_manifest breaks the match itself. The asset name case uses the first way and the wrong hash
// case the second.
std::string package_bytes(const PackageSpec& spec) {
  auto entries = spec.entries;
  json manifest = {{"format", "vellorabackup"}, {"version", 1}, {"createdAtMs", 5}, {"appVersion", "2.0.0-beta.2"}};
  manifest["files"] = json::array();
  for (const auto& e : entries) {
    // Directory entries go into the archive but not into the file list, so a package with
    // "lessons/" in it has one entry more than its manifest accounts for.
    if (e.name.ends_with('/')) continue;
    manifest["files"].push_back({{"path", e.name}, {"sha256", sha256_hex(e.bytes)}, {"bytes", e.bytes.size()}});
  }
  spec.edit_manifest(manifest);
  // The manifest is appended after its list was built, so it never names itself. Leaving it out
  // gives an archive whose other entries are unchanged.
  if (spec.with_manifest) entries.push_back({"manifest.json", manifest.dump(2)});
  return test::zip_bytes(entries);
}

// An index without rows is still valid. A lesson in such a package is restored from its own
// document, with no pin or folder to take from the index.
const std::string kIndexJson = R"({"folders":[],"lessons":[]})";

}  // namespace

// Each result is flattened into one string, so a single comparison covers the kind, the lesson id,
// the hash and the extension. For a refused name the string holds the detail shown to the user,
// which is the last part of the path, split at either kind of slash; a name that ends in a slash
// leaves it empty.
TEST(BackupFormat, ClassifiesEntryNames) {
  const std::string hash(64, 'a');
  struct Case {
    std::string name;
    std::string kind;  // "refused" with the detail after ":"
  };
  // The cut at 60 applies to the whole path and the last part is taken from what is left.
  // "lessons/les_1/assets/" is 21 characters, so 39 of the hash remain; "lessons/" is 8, so 52 of
  // the 129 letters remain. In the last case 30 letters and 30 stray lead bytes make 60, each
  // broken byte counting as one character.
  const std::vector<Case> cases = {
      {"lessons/les_1/lesson.json", "lesson les_1"},
      {"Lessons/les_1/lesson.json", "refused:lesson.json"},
      {"lessons/les_1/Lesson.json", "refused:Lesson.json"},
      {"lessons/les_1/assets/" + hash + ".PNG", "asset les_1 " + hash + " PNG"},
      {"lessons/les_1/assets/" + hash + ".tar.gz", "refused:" + hash.substr(0, 39)},
      {"lessons/les_1/assets/" + hash, "refused:" + hash.substr(0, 39)},
      {"lessons/les_1/assets/" + std::string(64, 'A') + ".png", "refused:" + std::string(39, 'A')},
      {"lessons//lesson.json", "refused:lesson.json"},
      {"lessons/les.1/lesson.json", "refused:lesson.json"},
      {"lessons/" + std::string(129, 'a') + "/lesson.json", "refused:" + std::string(52, 'a')},
      {"./index.json", "refused:index.json"},
      {"/manifest.json", "refused:manifest.json"},
      {"C:manifest.json", "refused:C:manifest.json"},
      {"lessons\\les_1\\lesson.json", "refused:lesson.json"},
      {"lessons/x/../../evil.exe", "refused:evil.exe"},
      {"lessons/index.json", "refused:index.json"},
      {"index.json", "index"},
      {"manifest.json", "manifest"},
      {"lessons/", "refused:"},
      {"lessons/les_1/", "refused:"},
      {"", "refused:"},
      // Names beyond ASCII; the detail is cut at 60 characters, never inside one.
      {"lessons/bài_1/lesson.json", "refused:lesson.json"},
      {"lessons/les_1/assets/ảnh.png", "refused:ảnh.png"},
      {"Bài học/lesson.json", "refused:lesson.json"},
      {"lessons/" + std::string(51, 'a') + "é/lesson.json", "refused:" + std::string(51, 'a') + "é"},
      {"lessons/" + std::string(50, 'a') + "\xF0\x9F\x98\x80xyz/lesson.json",
       "refused:" + std::string(50, 'a') + "\xF0\x9F\x98\x80x"},
      {std::string(30, 'a') + std::string(40, '\xC3') + "/lesson.json",
       "refused:" + std::string(30, 'a') + std::string(30, '\xC3')},
  };
  for (const auto& c : cases) {
    auto kind = classify_entry_path(c.name);
    std::string got;
    if (!kind) {
      EXPECT_EQ(kind.error().code, ErrorCode::Input);
      EXPECT_EQ(kind.error().message, "Gói sao lưu chứa đường dẫn không hợp lệ");
      // The error must carry its detail as a string under "entry"; std::get throws if the variant
      // holds something else, which fails the test.
      got = "refused:" + std::get<std::string>(kind.error().detail.at("entry"));
    } else if (auto* l = std::get_if<LessonJsonEntryKind>(&*kind)) {
      got = "lesson " + l->id;
    } else if (auto* a = std::get_if<LessonAssetEntryKind>(&*kind)) {
      got = "asset " + a->id + " " + a->hash + " " + a->ext;
    } else {
      got = std::holds_alternative<IndexEntryKind>(*kind) ? "index" : "manifest";
    }
    EXPECT_EQ(got, c.kind) << c.name;
  }
}

TEST(BackupFormat, ManifestReaderIsStrictAndFormatChecked) {
  auto manifest = [](const std::string& members) {
    // The inserted members must end in a comma, since more members follow them. The creation time
    // is negative on purpose to the reader: the cases that come out "ok" show that it is accepted.
    return R"({"format":"vellorabackup",)" + members + R"("createdAtMs":-5,"appVersion":"x","files":[]})";
  };
  struct Case {
    std::string text;
    std::string outcome;  // "ok", "reader", or the error code of the format check
  };
  // The reader accepts unknown members but takes a version only as a plain unsigned integer: 1.0
  // and 1e0 are refused for their spelling, and 4294967296 because it is one more than 32 bits
  // hold. The last text nests 100,000 arrays inside an unknown member, so the depth has to be
  // bounded even in parts that are otherwise ignored.
  const std::vector<Case> cases = {
      {manifest(R"("version":1,"extra":{"any":[1]},)"), "ok"},
      {manifest(R"("version":0,)"), "ok"},
      {manifest(R"("version":2,)"), "E_VERSION"},
      {manifest(R"("version":1.0,)"), "reader"},
      {manifest(R"("version":1e0,)"), "reader"},
      {manifest(R"("version":1,"version":1,)"), "reader"},
      {manifest(R"("version":4294967296,)"), "reader"},
      {manifest(R"("version":-1,)"), "reader"},
      {R"({"format":"vellorabackup","version":1,"createdAtMs":1,"files":[]})", "reader"},
      {R"({"format":"VelloraBackup","version":1,"createdAtMs":1,"appVersion":"","files":[]})", "E_INPUT"},
      {R"({"format":"vellorabackup","version":1,"createdAtMs":1,"appVersion":"","files":[{"path":"a","sha256":"b","bytes":1.5}]})",
       "reader"},
      {R"({"format":"vellorabackup","version":1,"createdAtMs":1,"appVersion":"","files":[],"x":)" +
           std::string(100000, '[') + std::string(100000, ']') + "}",
       "reader"},
  };
  for (const auto& c : cases) {
    auto read = read_backup_manifest(c.text);
    // Stays "reader" when parsing fails. Only a manifest that parsed reaches the format check,
    // which is why a wrong format name gives E_INPUT here and not "reader".
    std::string got = "reader";
    if (read) {
      auto st = check_backup_format(*read);
      got = st ? "ok" : std::string(error_code_name(st.error().code));
    }
    // The text is cut in the message because one of the cases is over 200,000 characters long.
    EXPECT_EQ(got, c.outcome) << c.text.substr(0, 120);
  }
}

// Any extension goes, ".zip" as well as the package's own. A leading dot does not start an
// extension, so ".hidden" is kept whole instead of leaving an empty name.
TEST(BackupFormat, TemporaryFileNameReplacesTheExtensionAndSaysItIsUnfinished) {
  EXPECT_EQ(backup_temp_stem("/t/Lớp 5A.vellorabackup"), "Lớp 5A (chưa xong) ");
  EXPECT_EQ(backup_temp_stem("/t/Lớp 5A.zip"), "Lớp 5A (chưa xong) ");
  EXPECT_EQ(backup_temp_stem("/t/plain"), "plain (chưa xong) ");
  EXPECT_EQ(backup_temp_stem("/t/.hidden"), ".hidden (chưa xong) ");
  EXPECT_EQ(kUnfinishedBackupSuffix, ".vellorabackup.tmp");
}

namespace {

// A library with two folders, a pinned lesson with assets and stray files,
// a plain lesson, a trashed one and one whose files are gone.
struct ExportFixture : ::testing::Test {
  // The packages are written to a folder apart from the library, so a test can list that folder
  // and expect nothing in it but the target.
  Library lib;
  TempDir out;
  std::string png = picture_of("png-bytes"), bin = std::string(70000, 'z');
  std::string png_name, bin_name;

  void SetUp() override {
    ASSERT_TRUE(index_create_folder(*lib.db, "fld_a", std::nullopt, "Toán", 10));
    ASSERT_TRUE(index_create_folder(*lib.db, "fld_b", "fld_a", "Lớp 5A", 11));
    // The backslashes are part of this raw string and reach the JSON text, where they escape the
    // quotes. The title read back from the index is therefore Bài "một".
    lib.save("les_a", R"(Bài \"một\")", "fld_a", 100);
    lib.save("les_b", "Bài hai", std::nullopt, 200);
    lib.save("les_t", "Thùng rác", std::nullopt, 300);
    lib.save("les_bad", "Hỏng", std::nullopt, 400);
    ASSERT_TRUE(index_pin_lesson(*lib.db, "les_a", true));
    ASSERT_TRUE(index_trash_lesson(*lib.db, "les_t", 500));
    // The row stays while the files go, so the export meets a lesson that it lists but cannot
    // open. It has to skip that one with a reason and not give up on the rest.
    fs::remove_all(lib.dir / "lessons/les_bad");
    png_name = lib.put_asset("les_a", png, "png");
    bin_name = lib.put_asset("les_a", bin, "BIN");
    fs::path assets = lib.dir / "lessons/les_a/assets";
    // None of the files planted from here on may reach the package. They fail in different ways:
    // no dot and too short a hash, a hash in capitals, two extensions, and no hash at all. The
    // last has a well-formed name, so it can be told apart only by hashing its content.
    write_text(assets / (sha256_hex(png).substr(0, 10) + "ABC"), "no dot");
    std::string upper = sha256_hex("u");
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
    write_text(assets / (upper + ".png"), "u");
    write_text(assets / (sha256_hex("two") + ".tar.gz"), "two");
    write_text(assets / "Thumbs.db", "cache");
    // Named for other content than it holds: a stale file.
    write_text(assets / (sha256_hex("old") + ".png"), "new");
  }
};

}  // namespace

TEST_F(ExportFixture, WritesEveryLiveLessonInADeterministicPackage) {
  fs::path target = out / "Lớp 5A.vellorabackup";
  auto summary = lib.backup.export_backup(*lib.db, target, 7777);
  ASSERT_TRUE(summary) << summary.error().message;
  // These are the texts the library hands out on opening. The first lesson entry must equal its
  // text byte for byte, and both lengths enter the expected total below.
  auto opened_a = lib.library.open(*lib.db, "les_a", 1).value().json;
  auto opened_b = lib.library.open(*lib.db, "les_b", 1).value().json;
  // The byte count covers the two documents and the two assets, but neither index.json nor the
  // manifest. The trashed lesson is left out without mention, while the one that has lost its
  // files is named in both lists.
  EXPECT_EQ(backup_export_summary_json(*summary).dump(),
            R"({"skipped":["les_bad"],"lessons":2,"folders":2,"assets":2,"bytes":)" +
                std::to_string(opened_a.size() + opened_b.size() + png.size() + bin.size()) +
                R"(,"skippedLessons":[{"id":"les_bad","title":"Hỏng","reason":"Không tìm thấy sổ"}]})");
  EXPECT_TRUE(test::unfinished_backups(target).empty());

  auto items = read_zip(target);
  std::vector<std::string> names;
  for (const auto& item : items) {
    names.push_back(item.name);
    EXPECT_EQ(item.method, ZIP_CM_DEFLATE) << item.name;
    EXPECT_EQ(item.opsys, ZIP_OPSYS_UNIX) << item.name;
    // ZIP keeps a Unix mode in the upper 16 bits of the external attributes. Octal 0100644 is a
    // regular file that its owner may write and others may read.
    EXPECT_EQ(item.attributes, 0100644u << 16) << item.name;
    std::tm stamp{};
    // Years count from 1900 and the month is left at zero, so this is 1 January 1980, the earliest
    // date a ZIP entry can hold. ZIP times carry no zone and libzip reads them as local, hence
    // mktime, and -1 lets it work out daylight saving itself.
    stamp.tm_year = 80;
    stamp.tm_mday = 1;
    stamp.tm_isdst = -1;
    EXPECT_EQ(item.mtime, std::mktime(&stamp)) << item.name;
  }
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "lessons/les_a/lesson.json");
  // The two assets are compared as a set, so the test fixes their place between the two lessons
  // but not which of them comes first.
  EXPECT_EQ((std::set<std::string>{names[1], names[2]}),
            (std::set<std::string>{"lessons/les_a/assets/" + png_name, "lessons/les_a/assets/" + bin_name}));
  EXPECT_EQ(names[3], "lessons/les_b/lesson.json");
  EXPECT_EQ(names[4], "index.json");
  EXPECT_EQ(names[5], "manifest.json");
  EXPECT_EQ(items[0].bytes, opened_a);

  auto manifest = json::parse(items[5].bytes);
  EXPECT_EQ(manifest["format"], "vellorabackup");
  EXPECT_EQ(manifest["version"], 1);
  EXPECT_EQ(manifest["createdAtMs"], 7777);
  EXPECT_EQ(manifest["appVersion"], "2.0.0-beta.2");
  // Six entries less the manifest. The loop below also ties the list to the archive's order, since
  // line i must describe entry i.
  ASSERT_EQ(manifest["files"].size(), 5u);
  std::uint64_t listed_bytes = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(manifest["files"][i]["path"], items[i].name);
    EXPECT_EQ(manifest["files"][i]["sha256"], sha256_hex(items[i].bytes));
    EXPECT_EQ(manifest["files"][i]["bytes"], items[i].bytes.size());
    // Index 4 is index.json, which the manifest lists but the summary does not count.
    if (i < 4) listed_bytes += items[i].bytes.size();
  }
  EXPECT_EQ(listed_bytes, summary->bytes);
  // Checked as text because a parsed comparison would not see the order of the members or the
  // two-space indent, and both are part of what makes the output repeatable.
  EXPECT_TRUE(items[5].bytes.starts_with("{\n  \"format\": \"vellorabackup\",\n  \"version\": 1,"));
  EXPECT_FALSE(items[5].bytes.ends_with("\n"));

  auto index = json::parse(items[4].bytes);
  ASSERT_EQ(index["lessons"].size(), 2u);
  // Both sides are parsed values, so the order of the members plays no part in this comparison.
  EXPECT_EQ(index["lessons"][0], json::parse(lesson_meta_json(lib.row("les_a")).dump()));
  EXPECT_EQ(index["folders"][1]["parentId"], "fld_a");
  EXPECT_TRUE(index["folders"][0]["colorToken"].is_null());

  // The same library at the same time gives the same bytes.
  fs::path again = out / "again.vellorabackup";
  // The time has to be the same 7777, since it is written to the manifest as createdAtMs and
  // another value would change the bytes.
  ASSERT_TRUE(lib.backup.export_backup(*lib.db, again, 7777));
  EXPECT_EQ(read_text(again), read_text(target));
}

TEST(BackupExport, EmptyLibraryStillHasBothRecords) {
  Library lib;
  ASSERT_TRUE(index_create_folder(*lib.db, "fld_a", std::nullopt, "A", 1));
  TempDir out;
  auto summary = lib.backup.export_backup(*lib.db, out / "b.vellorabackup", 1);
  ASSERT_TRUE(summary);
  EXPECT_EQ(backup_export_summary_json(*summary).dump(),
            R"({"skipped":[],"lessons":0,"folders":1,"assets":0,"bytes":0,"skippedLessons":[]})");
  auto items = read_zip(out / "b.vellorabackup");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "index.json");
  // An empty list is written as [] on one line, and the text ends at the closing brace without a
  // line break.
  EXPECT_TRUE(items[0].bytes.ends_with("\"lessons\": []\n}"));
  // The one listed file is index.json; the manifest itself is not counted.
  EXPECT_EQ(json::parse(items[1].bytes)["files"].size(), 1u);
}

TEST_F(ExportFixture, FailureKeepsTheTargetAndRemovesTheTemporaryFile) {
  fs::path target = out / "kept.zip";
  write_text(target, "old package");
  struct Case {
    std::string what;
    // Holds the limits for one case; the library and its files are shared by the whole table. What
    // a case does in its spoil step stays for the later ones unless it goes through the fault,
    // which the loop resets.
    Config config;
    std::function<void()> spoil;
    ErrorCode code;
    std::string message;
  };
  Config few_entries;
  few_entries.backup_max_entries = 5;  // six are needed
  Config small_total;
  // The larger asset alone is 70,000 bytes, so it fills this total and any lesson text goes past
  // it.
  small_total.backup_max_total_bytes = 70000;
  Config small_entry;
  // One byte less than the larger asset, so that single entry is refused although the total would
  // allow it.
  small_entry.backup_entry_max_bytes = 69999;
  // Declared before the cases, since one of them captures it by reference and fills it in later.
  // It lives outside that lambda so that the fault is still in force when the export runs.
  std::optional<test::ListingFault> fault;
  const std::vector<Case> cases = {
      {"entries", few_entries, [] {}, ErrorCode::TooLarge, "Gói sao lưu có quá nhiều tệp"},
      {"total", small_total, [] {}, ErrorCode::TooLarge, "Gói sao lưu vượt 2 GB khi giải nén"},
      {"asset", small_entry, [] {}, ErrorCode::TooLarge, "Tệp trong gói sao lưu quá lớn"},
      // Its listing fails after some of its files.
      {"assets listed halfway", Config{},
       [&] {
         const fs::path assets = lib.dir / "lessons/les_a/assets";
         // The fault is set on the last name in listing order, so earlier files have already been
         // listed when the error comes. An export that took an interrupted listing for its end
         // would write an incomplete package and report success.
         fault.emplace(assets, test::listing_order(assets).back());
       },
       ErrorCode::Io, "Lỗi đọc ghi tệp"},
      {"folder as asset", Config{},
       [&] { fs::create_directories(lib.dir / "lessons/les_b/assets" / asset_name("d", "png")); }, ErrorCode::Io,
       "Không có quyền ghi hoặc đọc tệp"},
  };
  for (const auto& c : cases) {
    c.spoil();
    // A separate service for each case, because the limits are handed over when it is built. It
    // works on the same library and stores as the fixture's own.
    BackupService backup{lib.dir.path(), lib.library, lib.lessons, lib.assets, BackupLimits::from(c.config)};
    auto failed = backup.export_backup(*lib.db, target, 1);
    ASSERT_FALSE(failed) << c.what;
    EXPECT_EQ(failed.error().code, c.code) << c.what;
    EXPECT_EQ(failed.error().message, c.message) << c.what;
    EXPECT_EQ(read_text(target), "old package") << c.what;
    EXPECT_TRUE(test::unfinished_backups(target).empty()) << c.what;
    // The whole output folder is listed as well, so a temporary file under a name that
    // unfinished_backups does not recognise would still be found.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(out.path())) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{target}) << c.what;
    // Lifts the fault before the next case, which would otherwise fail for this one's reason.
    fault.reset();
  }
}

TEST_F(ExportFixture, RoundTripKeepsPinsFoldersAndCreationTimes) {
  fs::path package = out / "p.vellorabackup";
  ASSERT_TRUE(lib.backup.export_backup(*lib.db, package, 1000));

  Library fresh;
  auto restored = fresh.backup.restore_backup(*fresh.db, package, 9000);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(
      backup_restore_summary_json(*restored).dump(),
      R"({"lessonsRestored":2,"lessonsRenamed":0,"foldersRestored":2,"assetsRestored":2,"droppedPictures":0,"skippedLessons":[]})");
  EXPECT_EQ(fresh.folders().size(), 2u);
  EXPECT_EQ(fresh.folders()[1].parent_id, "fld_a");
  auto a = fresh.row("les_a");
  EXPECT_TRUE(a.is_pinned);
  // The creation time comes from the package's row, while the update time is the moment of the
  // restore: 100 is kept and 9000 replaces the old value.
  EXPECT_EQ(a.created_at_ms, 100);
  EXPECT_EQ(a.updated_at_ms, 9000);
  EXPECT_EQ(a.folder_id, "fld_a");
  EXPECT_EQ(a.title, "Bài \"một\"");
  EXPECT_EQ(a.asset_bytes, static_cast<std::int64_t>(png.size() + bin.size()));
  // The checksum must belong to the text as stored. The restore rewrites the document, so the hash
  // of the package's entry would not fit it.
  EXPECT_EQ(a.checksum_sha256, sha256_hex(read_text(fresh.dir / "lessons/les_a/lesson.json")));
  EXPECT_EQ(read_text(fresh.dir / "lessons/les_a/assets" / bin_name), bin);
  EXPECT_FALSE(fresh.row("les_b").is_pinned);
  EXPECT_EQ(fresh.row("les_b").created_at_ms, 200);
  // Stored in the canonical form: compact, members in name order.
  EXPECT_EQ(
      read_text(fresh.dir / "lessons/les_b/lesson.json"),
      R"({"id":"les_b","pages":[{"id":"p1","paper":"grid","strokes":[1,2]}],"schemaVersion":2,"title":"Bài hai"})");

  // Into the library it came from: every lesson again, under a new id.
  for (std::string suffix : {"_r1", "_r2"}) {
    // The first pass finds the original ids taken and uses "_r1"; the second finds those taken too
    // and moves on to "_r2". Both folder ids are already there, so no folder is restored and the
    // copies go into the existing ones.
    auto again = lib.backup.restore_backup(*lib.db, package, 9100);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(
        backup_restore_summary_json(*again).dump(),
        R"({"lessonsRestored":2,"lessonsRenamed":2,"foldersRestored":0,"assetsRestored":2,"droppedPictures":0,"skippedLessons":[]})");
    auto copy = lib.row("les_a" + suffix);
    EXPECT_TRUE(copy.is_pinned);
    EXPECT_EQ(copy.created_at_ms, 100);
    EXPECT_EQ(copy.folder_id, "fld_a");
    // The new id must be in the document as well as in the folder's name, since the two are
    // expected to agree.
    EXPECT_EQ(json::parse(read_text(lib.dir / ("lessons/les_a" + suffix) / "lesson.json"))["id"], "les_a" + suffix);
    EXPECT_EQ(read_text(lib.dir / ("lessons/les_a" + suffix) / "assets" / png_name), png);
    EXPECT_EQ(lib.row("les_b" + suffix).created_at_ms, 200);
  }
  // The original still has the time of its first save, so neither restore wrote to it.
  EXPECT_EQ(lib.row("les_a").updated_at_ms, 100);
}

namespace {

// Rewrites the declared uncompressed size of one entry in both its local
// header and its central directory record.
std::string with_declared_size(std::string zip, const std::string& name, std::uint32_t size) {
  // ZIP stores its numbers with the lowest byte first. A size of 3 becomes the bytes 03 00 00 00.
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  // In a local header the uncompressed size is at offset 22 and the name at offset 30. The
  // comparison covers only the length of the given name, so a longer entry name that begins with
  // it would be changed too.
  for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) {
    if (zip.compare(at + 30, name.size(), name) == 0) put32(at + 22);
  }
  // The central directory repeats the size at offset 24, with the name at 46. Both copies are
  // changed so that they agree with each other and contradict only the data.
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    if (zip.compare(at + 46, name.size(), name) == 0) put32(at + 24);
  }
  return zip;
}

struct Hostile {
  std::string what;
  // A function and not a string, so a package is built when its case runs and the large ones are
  // not all held in memory together.
  std::function<std::string()> package;
  ErrorCode code;
  std::string message;
  // Set when the error must name the entry it refused. Left empty, it makes the loop demand an
  // error that carries no detail at all.
  std::optional<std::string> entry_detail = std::nullopt;
};

}  // namespace

TEST(BackupRestore, HostilePackagesFailWithTheirErrorAndChangeNothing) {
  Library lib;
  lib.save("les_1", "đang có", std::nullopt, 10);
  ASSERT_TRUE(index_create_folder(*lib.db, "fld_1", std::nullopt, "A", 1));
  // Taken once for the whole table. Each case restores into the same library, so this one value
  // must still hold after the last of them.
  const std::string before = lib.snapshot();

  const std::string pic = picture_of("picture");
  const std::string pic_entry = "lessons/les_2/assets/" + asset_name(pic, "png");
  // A package that would restore if left alone. Cases reach into it by position, so the order
  // counts: 0 is the document, 1 the picture and 2 index.json.
  auto good = [&] {
    return std::vector<test::ZipEntry>{
        {"lessons/les_2/lesson.json", doc("les_2", "mới")}, {pic_entry, pic}, {"index.json", kIndexJson}};
  };
  // The extra entries go in front, where a restore that reads in order meets them before the valid
  // lesson.
  auto with = [&](std::vector<test::ZipEntry> extra) {
    auto entries = good();
    entries.insert(entries.begin(), extra.begin(), extra.end());
    return package_bytes({entries});
  };
  auto edited = [&](std::function<void(json&)> edit) { return package_bytes({good(), edit}); };
  const std::string bad_path = "Gói sao lưu chứa đường dẫn không hợp lệ";
  const std::string cut_name = "lessons/" + std::string(51, 'a') + "é/lesson.json";
  const std::string sha_mismatch = "Gói sao lưu bị sửa hoặc hỏng (SHA-256 không khớp)";

  const std::vector<Hostile> cases = {
      {"dot dot above the top",
       [&] {
         // This path climbs above the folder it starts in, and so do the rooted and the drive path
         // below in their own way; their errors carry no entry. The next case goes down two levels
         // and up two, stays inside, and is reported with its last part.
         return with({{"lessons/../../evil.exe", "x"}});
       },
       ErrorCode::Input, bad_path},
      {"dot dot inside",
       [&] {
         return with({{"lessons/x/../../evil.exe", "x"}});
       },
       ErrorCode::Input, bad_path, "evil.exe"},
      {"root",
       [&] {
         return with({{"/x", "x"}});
       },
       ErrorCode::Input, bad_path},
      {"drive",
       [&] {
         return with({{"C:/x", "x"}});
       },
       ErrorCode::Input, bad_path},
      // The ZIP reader shows a NUL of a name as a space, which no name allows.
      {"nul",
       [&] {
         std::string zip = with({{"lessons/les_2/assets/aXb.png", "x"}});
         // One byte is swapped for another, so the lengths and offsets in the archive stay right.
         // Each hit is changed where it stands, which covers the name in the local header and in
         // the central directory, and the search can resume at the same place because the text no
         // longer matches.
         for (std::size_t at = zip.find("aXb"); at != std::string::npos; at = zip.find("aXb", at)) zip[at + 1] = '\0';
         return zip;
       },
       ErrorCode::Input, bad_path, "a b.png"},
      {"backslash",
       [&] {
         return with({{"lessons\\les_3\\lesson.json", doc("les_3", "x")}});
       },
       ErrorCode::Input, bad_path, "lesson.json"},
      {"stray top-level file",
       [&] {
         return with({{"readme.txt", "x"}});
       },
       ErrorCode::Input, bad_path, "readme.txt"},
      {"name cut inside a letter",
       [&] {
         return package_bytes({{{cut_name, doc("les_2", "x")}}});
       },
       ErrorCode::Input, bad_path, std::string(51, 'a') + "é"},
      {"letters beyond ASCII",
       [&] {
         return with({{"lessons/bài_2/lesson.json", "x"}});
       },
       ErrorCode::Input, bad_path, "lesson.json"},
      {"unlisted entry",
       [&] {
         return package_bytes({good(), [](json& m) { m["files"].erase(1); }});
       },
       ErrorCode::Corrupt, "Tệp trong gói không có trong manifest"},
      {"wrong hash", [&] { return edited([](json& m) { m["files"][0]["sha256"] = sha256_hex("other"); }); },
       ErrorCode::Corrupt, sha_mismatch},
      {"upper-case hex",
       [&] {
         // The digest is the right one, only written in capitals. The comparison is made on the
         // text, so it counts as a mismatch.
         return edited([](json& m) {
           std::string s = m["files"][0]["sha256"];
           for (auto& ch : s) ch = static_cast<char>(std::toupper(ch));
           m["files"][0]["sha256"] = s;
         });
       },
       ErrorCode::Corrupt, sha_mismatch},
      {"asset name not matching its content",
       [&] {
         auto entries = good();
         // The change comes before the manifest is computed, so hash and size still match it. What
         // is left to fail is the check of the content against the asset's own name.
         entries[1].bytes = "another picture";
         return package_bytes({entries});
       },
       ErrorCode::Corrupt, "Tên tài nguyên không khớp nội dung"},
      {"version 2", [&] { return edited([](json& m) { m["version"] = 2; }); }, ErrorCode::Version,
       "Gói sao lưu từ phiên bản mới hơn"},
      {"other format", [&] { return edited([](json& m) { m["format"] = "Vellorabackup"; }); }, ErrorCode::Input,
       "Tệp không phải gói sao lưu Vellora"},
      {"missing index.json",
       [&] {
         auto entries = good();
         entries.pop_back();
         return package_bytes({entries});
       },
       ErrorCode::Corrupt, "Gói sao lưu thiếu index.json"},
      {"listed but missing",
       [&] {
         return edited([](json& m) {
           m["files"].push_back({{"path", "lessons/les_9/lesson.json"}, {"sha256", "0"}, {"bytes", 1}});
         });
       },
       ErrorCode::Corrupt, "Gói sao lưu thiếu tệp so với manifest"},
      {"manifest lists itself",
       [&] {
         // The manifest is in the archive, yet a line for it is reported as a missing file: it is
         // not counted among the entries that a manifest may list.
         return edited([](json& m) {
           m["files"].push_back({{"path", "manifest.json"}, {"sha256", "0"}, {"bytes", 1}});
         });
       },
       ErrorCode::Corrupt, "Gói sao lưu thiếu tệp so với manifest"},
      {"no manifest",
       [&] {
         return package_bytes({good(), [](json&) {}, false});
       },
       ErrorCode::Corrupt, "Gói sao lưu bị hỏng"},
      {"entry larger than declared", [&] { return with_declared_size(with({}), pic_entry, 3); }, ErrorCode::Corrupt,
       "Gói sao lưu bị hỏng"},
      // The ZIP writer refuses a name twice: the second is renamed in place.
      {"name twice in the archive",
       [&] {
         std::string zip = with({{"index.jsoX", kIndexJson}});
         // The placeholder is as long as "index.json", so writing the last letter at offset 9
         // turns it into that name without moving anything. The result is an archive with two
         // entries of one name.
         for (std::size_t at = zip.find("index.jsoX"); at != std::string::npos; at = zip.find("index.jsoX", at))
           zip[at + 9] = 'n';
         return zip;
       },
       ErrorCode::Corrupt, "Gói sao lưu bị hỏng"},
      {"path twice in the manifest", [&] { return edited([](json& m) { m["files"].push_back(m["files"][0]); }); },
       ErrorCode::Corrupt, "manifest.json hỏng"},
      {"manifest nested too deep",
       [&] { return edited([](json& m) { m["x"] = json::parse(std::string(200, '[') + std::string(200, ']')); }); },
       ErrorCode::Corrupt, "manifest.json hỏng"},
      {"index.json not an index",
       [&] {
         auto entries = good();
         // Valid JSON that lacks the "lessons" list, which an index must have even when it is
         // empty.
         entries[2].bytes = R"({"folders":[]})";
         return package_bytes({entries});
       },
       ErrorCode::Corrupt, "index.json hỏng"},
      {"lesson id not its folder's",
       [&] {
         auto entries = good();
         // The path still says les_2. The manifest is computed from the new text and agrees, so
         // only the comparison of the document's id with its folder can refuse it.
         entries[0].bytes = doc("les_3", "x");
         return package_bytes({entries});
       },
       ErrorCode::Corrupt, "Mã sổ trong gói không khớp đường dẫn"},
      {"lesson of schema version 1",
       [&] {
         auto entries = good();
         entries[0].bytes = R"({"schemaVersion":1,"id":"les_2","pages":[]})";
         return package_bytes({entries});
       },
       ErrorCode::Input, "Chỉ ghi sổ ở schema v2"},
      {"not a ZIP archive", [] { return std::string("plain text"); }, ErrorCode::Corrupt, "Gói sao lưu bị hỏng"},
      {"50,001 entries",
       [&] {
         std::vector<test::ZipEntry> dirs;
         // 49,997 directories, the three good entries and the manifest make 50,001. Directories
         // are not in the manifest's list, but they do count towards the number of entries.
         for (int i = 0; i < 49997; ++i) dirs.push_back({"d" + std::to_string(i) + "/", ""});
         return with(dirs);
       },
       ErrorCode::TooLarge, "Gói sao lưu có quá nhiều tệp"},
  };
  TempDir packages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = packages / "p.vellorabackup";
    write_text(file, c.package());
    auto restored = lib.backup.restore_backup(*lib.db, file, 99);
    ASSERT_FALSE(restored) << c.what;
    EXPECT_EQ(restored.error().code, c.code) << c.what;
    EXPECT_EQ(restored.error().message, c.message) << c.what;
    // Both branches are strict: a detail that is missing where one is due fails, and so does one
    // that appears where none is expected.
    if (c.entry_detail) {
      EXPECT_EQ(restored.error().detail.at("entry"), DetailValue(*c.entry_detail)) << c.what;
    } else {
      EXPECT_TRUE(restored.error().detail.empty()) << c.what;
    }
    // Compared after each case and not just once at the end, so a change is reported under the
    // package that caused it.
    EXPECT_EQ(lib.snapshot(), before) << c.what;
  }
}

// A package's picture goes through the check every stored picture passes:
// one swapped for a picture the page cannot draw (the manifest made to
// match) is left out and counted, and the rest of the lesson comes in.
TEST(BackupRestore, PicturesTheCheckRefusesAreLeftOutAndCounted) {
  Library lib;
  const std::string good = picture_of("good"), video = "not a picture, and no picture's name";
  // A PNG whose image data's CRC is wrong: the web engines do not draw it.
  std::string bad_crc = test::png_picture();
  // A PNG ends with the IEND chunk, whose name follows its own four length bytes. Five bytes
  // before the name is therefore the last byte of the previous chunk's CRC, and flipping one bit
  // there leaves the image data as it was.
  bad_crc[bad_crc.find("IEND") - 5] ^= 0x01;
  // The header declares 30,000 by 30,000, which is 900 million pixels to draw.
  const std::string bomb = test::black_png(30000, 30000);
  std::vector<test::ZipEntry> entries = {{"lessons/les_s/lesson.json", doc("les_s", "ảnh tráo")}};
  // Six assets, of which two are stored: the good picture, and the video, whose extension does not
  // claim a picture. The other four are counted as dropped. The large picture comes as "PNG" and
  // again as "jfif", so neither capitals nor a less common extension may take it past the check.
  for (const auto& [bytes, ext] : {std::pair{good, "png"},
                                   {bad_crc, "png"},
                                   {bomb, "PNG"},
                                   {bomb, "jfif"},
                                   {std::string("<svg/>"), "svg"},
                                   {video, "mp4"}})
    entries.push_back({"lessons/les_s/assets/" + asset_name(bytes, ext), bytes});
  entries.push_back({"index.json", kIndexJson});
  write_text(lib.dir / "p.vellorabackup", package_bytes({entries}));

  auto restored = lib.backup.restore_backup(*lib.db, lib.dir / "p.vellorabackup", 9000);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(
      backup_restore_summary_json(*restored).dump(),
      R"({"lessonsRestored":1,"lessonsRenamed":0,"foldersRestored":0,"assetsRestored":2,"droppedPictures":4,"skippedLessons":[]})");
  std::set<std::string> stored;
  for (const auto& e : fs::directory_iterator(lib.dir / "lessons/les_s/assets")) stored.insert(e.path().filename());
  EXPECT_EQ(stored, (std::set<std::string>{asset_name(good, "png"), asset_name(video, "mp4")}));
  // The row must count what was stored and not what the package held, so the four dropped pictures
  // add nothing to it.
  EXPECT_EQ(lib.row("les_s").asset_bytes, static_cast<std::int64_t>(good.size() + video.size()));
}

TEST(BackupRestore, LimitsCountDeclaredSizesAndSkipDirectories) {
  const std::string index = kIndexJson;
  auto package = [&](std::vector<test::ZipEntry> extra) {
    std::vector<test::ZipEntry> entries = {{"index.json", index}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return package_bytes({entries});
  };
  TempDir d;
  // Three entries in all: index.json, the directory and the manifest. That is the 3 used as the
  // entry limit below.
  write_text(d / "p.zip", package({{"lessons/", ""}}));
  std::uint64_t exact = 0;
  for (const auto& item : read_zip(d / "p.zip")) {
    // The manifest's own size is part of this sum, so it counts towards the total although it does
    // not list itself. A directory adds nothing.
    if (!item.name.ends_with('/')) exact += item.size;
  }
  struct Case {
    std::string what;
    std::uint64_t max_total;
    std::uint64_t max_entries;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"total exactly at the limit", exact, 3, true},
      {"one byte over", exact - 1, 3, false},
      {"entries exactly at the limit, directory counted", exact, 3, true},
      {"one entry over", exact, 2, false},
  };
  for (const auto& c : cases) {
    Config config;
    config.backup_max_total_bytes = c.max_total;
    config.backup_max_entries = c.max_entries;
    // The limits are taken from the configuration when the library is built, so each case needs
    // one of its own.
    Library lib(config);
    auto restored = lib.backup.restore_backup(*lib.db, d / "p.zip", 1);
    EXPECT_EQ(restored.has_value(), c.ok) << c.what << (restored ? "" : " " + restored.error().message);
    if (restored) {
      EXPECT_EQ(
          backup_restore_summary_json(*restored).dump(),
          R"({"lessonsRestored":0,"lessonsRenamed":0,"foldersRestored":0,"assetsRestored":0,"droppedPictures":0,"skippedLessons":[]})");
    }
  }
}

namespace {

// A package of the given lessons, each with one asset, and an index.json
// with the given folders and rows.
std::string lessons_package(const std::vector<std::string>& ids, const json& folders = json::array(),
                            const json& rows = json::array()) {
  // Each lesson brings two entries, its document and one picture made from its id, so different
  // lessons normally hold different assets. The title repeats the id, which lets a test tell which
  // package lesson ended up under a new name.
  std::vector<test::ZipEntry> entries;
  for (const auto& id : ids) {
    entries.push_back({"lessons/" + id + "/lesson.json", doc(id, "mới " + id)});
    std::string bytes = picture_of(id);
    entries.push_back({"lessons/" + id + "/assets/" + asset_name(bytes, "png"), bytes});
  }
  entries.push_back({"index.json", json{{"folders", folders}, {"lessons", rows}}.dump()});
  return package_bytes({entries});
}

// Every file under a folder with its bytes' hash.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  // Folders are included as entries of their own, which the count of new paths after a restore
  // depends on.
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? sha256_hex(read_text(e.path())) : "dir";
  }
  return files;
}

}  // namespace

TEST(BackupRestore, IdsHeldInTheLibraryComeBackRenamedAndNothingIsOverwritten) {
  const std::string long_id(128, 'q');
  // A 128-character id has no room for a suffix, so it is cut to 110 characters before one is
  // added. The result has 113, well within the length that entry names accept.
  const std::string long_r1 = std::string(110, 'q') + "_r1";
  struct Case {
    std::string what;
    // Puts the library in a state where the package's ids are already in use, by a row or merely
    // by something on disk.
    std::function<void(Library&)> hold;
    std::vector<std::string> package;
    std::vector<std::string> restored_as;
  };
  // In the last case the library holds les_a, so the package's les_a becomes les_a_r1. The package
  // also has a lesson of that very name, which must not land on top of it and becomes les_a_r1_r1.
  // New ids therefore have to avoid the library and one another.
  const std::vector<Case> cases = {
      {"a notebook in the trash",
       [](Library& lib) {
         lib.save("les_t", "cũ", std::nullopt, 10);
         ASSERT_TRUE(index_trash_lesson(*lib.db, "les_t", 20));
       },
       {"les_t"},
       {"les_t_r1"}},
      {"a folder on disk without a row",
       [](Library& lib) {
         write_text(lib.dir / "lessons/les_d/lesson.json", doc("les_d", "không có dòng"));
         // Not an asset, and known to no row. It must survive all the same, since the restore
         // cannot tell whose it is.
         write_text(lib.dir / "lessons/les_d/assets/note.txt", "riêng");
       },
       {"les_d"},
       {"les_d_r1"}},
      {"an empty folder on disk",
       [](Library& lib) { fs::create_directories(lib.dir / "lessons/les_e"); },
       {"les_e"},
       {"les_e_r1"}},
      {"a 128-character id, renamed to fit",
       [&](Library& lib) { lib.save(long_id, "dài", std::nullopt, 10); },
       {long_id},
       {long_r1}},
      {"a 128-character id whose first new id is held too",
       [&](Library& lib) {
         lib.save(long_id, "dài", std::nullopt, 10);
         // An empty folder is enough to hold the first candidate, so the numbering goes on to
         // "_r2".
         fs::create_directories(lib.dir / "lessons" / long_r1);
       },
       {long_id},
       {std::string(110, 'q') + "_r2"}},
      {"a package lesson named like another's new id",
       [](Library& lib) { lib.save("les_a", "cũ", std::nullopt, 10); },
       {"les_a", "les_a_r1"},
       {"les_a_r1", "les_a_r1_r1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library lib;
    c.hold(lib);
    const auto files_before = files_under(lib.dir / "lessons");
    const auto live_before = lib.rows();
    const auto trash_before = index_list_trash(*lib.db).value();
    TempDir packages;
    write_text(packages / "p.vellorabackup", lessons_package(c.package));

    auto restored = lib.backup.restore_backup(*lib.db, packages / "p.vellorabackup", 99);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(restored->lessons_restored, c.package.size());
    // Every file that was there is there with its bytes, every row as it was.
    auto files_after = files_under(lib.dir / "lessons");
    // A file that has gone makes the lookup return an empty string, which equals neither a hash
    // nor "dir", so a loss fails here just as a change does.
    for (const auto& [name, hash] : files_before) EXPECT_EQ(files_after[name], hash) << name;
    EXPECT_EQ(index_list_trash(*lib.db).value(), trash_before);
    for (const auto& row : live_before) EXPECT_EQ(lib.row(row.id), row);
    for (std::size_t i = 0; i < c.package.size(); ++i) {
      const std::string& id = c.restored_as[i];
      EXPECT_EQ(lib.row(id).title, "mới " + c.package[i]) << id;
      EXPECT_FALSE(lib.row(id).is_trashed) << id;
      EXPECT_EQ(json::parse(read_text(lib.dir / "lessons" / id / "lesson.json"))["id"], id);
      // The picture is made from the id in the package, not the new one: renaming a lesson must
      // leave its assets and their names alone.
      std::string bytes = picture_of(c.package[i]);
      EXPECT_EQ(read_text(lib.dir / "lessons" / id / "assets" / asset_name(bytes, "png")), bytes) << id;
    }
    std::uint64_t renamed = 0;
    // Each comparison adds one when the names differ. The last case gives two, as both of its
    // lessons get new names.
    for (std::size_t i = 0; i < c.package.size(); ++i) renamed += c.package[i] != c.restored_as[i];
    EXPECT_EQ(restored->lessons_renamed, renamed);
    // Each: its folder, its document, its assets folder and its asset.
    EXPECT_EQ(files_after.size(), files_before.size() + 4 * c.package.size());
  }
}

TEST(BackupRestore, AFailureWhileWritingLeavesTheLibraryAsItWas) {
  using Step = BackupService::RestoreStep;
  struct Case {
    std::string what;
    json folders;
    // Empty when the package's own folder list is what makes the restore fail. Otherwise the probe
    // fails at this step.
    std::optional<Step> fail_at;
    // The lesson whose step fails. It stays empty for the steps that concern the restore as a
    // whole, where the probe is expected to pass an empty id.
    std::string fail_for;
    ErrorCode code;
    std::string message;
  };
  const json good_folders = json::array({folder_json(Folder{"fld_new", std::nullopt, "Mới", 0, {}, 0, 0})});
  // The good folder comes first and the orphan second, so one row may already be written when the
  // error comes, and it must be taken back.
  const json orphan = json::array({folder_json(Folder{"fld_new", std::nullopt, "Mới", 0, {}, 0, 0}),
                                   folder_json(Folder{"fld_orphan", "fld_none", "Mồ côi", 1, {}, 0, 0})});
  // The same id twice breaks a constraint of the index and not a rule of the package format, which
  // is why the error is the library's own.
  const json twice = json::array({folder_json(Folder{"fld_new", std::nullopt, "Mới", 0, {}, 0, 0}),
                                  folder_json(Folder{"fld_new", std::nullopt, "Mới", 0, {}, 0, 0})});
  const std::string full = "Ổ đĩa đã đầy, chưa lưu được dữ liệu";
  const std::vector<Case> cases = {
      {"a folder whose parent is not live", orphan, std::nullopt, "", ErrorCode::NotFound, "Thư mục cha không tồn tại"},
      {"a folder listed twice", twice, std::nullopt, "", ErrorCode::Input, "Dữ liệu vi phạm ràng buộc thư viện"},
      {"the disk fails once everything is staged", good_folders, Step::Staged, "", ErrorCode::Full, full},
      {"the disk fails after the commit", good_folders, Step::Committed, "", ErrorCode::Full, full},
      {"the disk fails after the first lesson is in place", good_folders, Step::Moved, "les_2", ErrorCode::Full, full},
      {"the disk fails after the last lesson is in place", good_folders, Step::Moved, "les_4", ErrorCode::Full, full},
  };
  // Only les_3 has a row, which gives it a folder and a pin. The other two have none and come in
  // on their documents alone, so the later successful restore covers both kinds.
  const json rows = json::array({lesson_meta_json([] {
    LessonMeta m;
    m.id = "les_3";
    m.folder_id = "fld_new";
    m.title = "x";
    m.is_pinned = true;
    m.created_at_ms = 5;
    return m;
  }())});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library lib;
    lib.save("les_1", "đang có", std::nullopt, 10);
    ASSERT_TRUE(index_create_folder(*lib.db, "fld_1", std::nullopt, "A", 1));
    const std::string before = lib.snapshot();
    TempDir packages;
    fs::path package = packages / "p.vellorabackup";
    write_text(package, lessons_package({"les_2", "les_3", "les_4"}, c.folders, rows));
    // The restore calls the probe at each of its steps and treats an error from it as its own.
    // Returning the error for ENOSPC stands in for a full disk at exactly that moment, which real
    // files could not reproduce reliably.
    lib.backup.set_restore_probe([&](Step step, std::string_view id) -> Status {
      // An empty fail_at equals no step, so in the cases with bad folders the probe lets the
      // restore run until the data itself stops it.
      if (c.fail_at == step && c.fail_for == id) return fail(error_from_errno(ENOSPC));
      return {};
    });

    auto failed = lib.backup.restore_backup(*lib.db, package, 99);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, c.code);
    EXPECT_EQ(failed.error().message, c.message);
    // For the later steps this asks the most. The rows are committed by then and one or more
    // folders may be in place, so the restore has to undo finished work and not just drop what it
    // staged.
    EXPECT_EQ(lib.snapshot(), before);

    // Nothing holds the package's ids: they come back as they were.
    if (c.fail_at) {
      // Without this the second attempt would fail at the same step. That it then renames nothing
      // shows that the failed one left no row or folder under the package's ids.
      lib.backup.set_restore_probe(nullptr);
      auto restored = lib.backup.restore_backup(*lib.db, package, 100);
      ASSERT_TRUE(restored) << restored.error().message;
      EXPECT_EQ(
          backup_restore_summary_json(*restored).dump(),
          R"({"lessonsRestored":3,"lessonsRenamed":0,"foldersRestored":1,"assetsRestored":3,"droppedPictures":0,"skippedLessons":[]})");
      EXPECT_EQ(lib.row("les_3").folder_id, "fld_new");
      EXPECT_TRUE(lib.row("les_3").is_pinned);
      EXPECT_FALSE(fs::exists(lib.dir / "lessons/.restore"));
    }
  }
}

TEST(BackupRestore, AFolderLeftWithoutItsRowIsIndexedOrRemovedAtStartUp) {
  Library lib;
  // A restore cut off after its commit: rows written, folders not yet in
  // place; and one cut off before: nothing committed.
  lib.save("les_done", "đã xong", std::nullopt, 10);
  fs::create_directories(lib.dir / "lessons/.restore/ready");
  // The row stays behind while the files wait in staging. The row is what marks this lesson as
  // committed.
  fs::rename(lib.dir / "lessons/les_done", lib.dir / "lessons/.restore/ready/les_done");
  // The empty folder keeps the lesson's place while its files are still in staging. Both lessons
  // get one, so the folder alone cannot tell a finished restore from one that was cut off.
  fs::create_directories(lib.dir / "lessons/les_done");
  // Staged just like the other lesson but without a row, so it was never committed and has to go,
  // along with the empty folder that held its place.
  write_text(lib.dir / "lessons/.restore/ready/les_cut/lesson.json", doc("les_cut", "bị cắt"));
  fs::create_directories(lib.dir / "lessons/les_cut");
  write_text(lib.dir / "lessons/.restore/package/les_half/assets/x.png", "x");

  // The result lists what could not be finished, so an empty one means success.
  ASSERT_TRUE(lib.backup.finish_interrupted_restore(*lib.db).empty());
  EXPECT_EQ(json::parse(read_text(lib.dir / "lessons/les_done/lesson.json"))["title"], "đã xong");
  EXPECT_FALSE(fs::exists(lib.dir / "lessons/les_cut"));
  EXPECT_FALSE(fs::exists(lib.dir / "lessons/.restore"));
  EXPECT_EQ(lib.rows().size(), 1u);
  // Nothing cut off: nothing to do.
  const std::string before = lib.snapshot();
  // Start-up runs this each time, so a second call on a settled library must succeed and change
  // nothing.
  ASSERT_TRUE(lib.backup.finish_interrupted_restore(*lib.db).empty());
  EXPECT_EQ(lib.snapshot(), before);
}

namespace {

// The files a teacher's library holds: every regular file under "lessons"
// outside the folders restores stage in, with its bytes' hash.
std::map<std::string, std::string> library_files(const fs::path& data) {
  std::map<std::string, std::string> files;
  fs::path lessons = data / "lessons";
  // An explicit iterator, since a range-based loop gives no way to keep the walk out of a folder.
  for (auto it = fs::recursive_directory_iterator(lessons); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), lessons).string();
    // The prefix matches ".restore", the names with a suffix, and what was set aside from them. At
    // the top level nothing a user owns is expected to begin with it.
    if (rel.starts_with(".restore")) {
      // Stops the walk from entering the folder just seen; the continue alone would skip the
      // folder but still visit its contents.
      it.disable_recursion_pending();
      continue;
    }
    // Only regular files are kept, so the removal of an empty placeholder folder is not taken for
    // a loss, and nothing is read from a FIFO, which could wait forever.
    if (it->is_regular_file()) files[rel] = sha256_hex(read_text(it->path()));
  }
  return files;
}

// The entries of "lessons" under the names restores stage in, or of what
// was set aside from them.
std::set<std::string> restore_leftovers(const fs::path& data) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(data / "lessons")) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".restore")) names.insert(name);
  }
  return names;
}

// Moves a saved lesson into a restore's staging folder, as a restore cut
// off after its commit leaves it.
void stage_committed(Library& lib, const std::string& id, const std::string& staging = ".restore") {
  // The lesson must have been saved first. Only its folder moves, and the row that stays in the
  // index is what makes it count as committed.
  fs::path ready = lib.dir / "lessons" / staging / "ready";
  fs::create_directories(ready);
  fs::rename(lib.dir / "lessons" / id, ready / id);
}

}  // namespace

TEST(BackupRestore, LeftoversThatStartUpCannotFinishAreSetAsideAndNeverHoldUpARestore) {
  struct Case {
    std::string what;
    std::function<void(Library&, const fs::path& elsewhere)> leave;
    // Runs twice for each case, after start-up and again after the next restore, so it must only
    // look and never change what it looks at.
    std::function<void(Library&, const fs::path& elsewhere)> check;
    bool finished = true;  // whether the finisher answers success
  };
  const std::vector<Case> cases = {
      {"a regular file where the staging folder goes",
       [](Library& lib, const fs::path&) { write_text(lib.dir / "lessons/.restore", "ghi chú"); },
       [](Library& lib, const fs::path&) { EXPECT_EQ(read_text(lib.dir / "lessons/.restore.aside-1"), "ghi chú"); }},
      {"a FIFO where the staging folder goes",
       [](Library& lib, const fs::path&) { ASSERT_EQ(::mkfifo((lib.dir / "lessons/.restore").c_str(), 0600), 0); },
       [](Library& lib, const fs::path&) {
         // symlink_status looks at the entry itself and does not open it; opening a FIFO for
         // reading would wait for a writer.
         EXPECT_TRUE(fs::is_fifo(fs::symlink_status(lib.dir / "lessons/.restore.aside-1")));
       }},
      {"a link to a folder elsewhere where the staging folder goes",
       [](Library& lib, const fs::path& elsewhere) {
         // The target is laid out like a real staging folder and uses an id the library already
         // has. If start-up followed the link, it could take this lesson for its own and move or
         // remove it.
         write_text(elsewhere / "ready/les_1/lesson.json", doc("les_1", "ở ngoài"));
         fs::create_directory_symlink(elsewhere, lib.dir / "lessons/.restore");
       },
       [](Library& lib, const fs::path& elsewhere) {
         std::error_code ec;
         // The link itself is set aside, still pointing to the same place, and the next line shows
         // that what it points to was not touched.
         EXPECT_EQ(fs::read_symlink(lib.dir / "lessons/.restore.aside-1", ec), elsewhere);
         EXPECT_EQ(read_text(elsewhere / "ready/les_1/lesson.json"), doc("les_1", "ở ngoài"));
       }},
      {"a committed lesson whose place holds files",
       [](Library& lib, const fs::path&) {
         lib.save("les_done", "đã xong", "fld_1", 10);
         ASSERT_TRUE(index_pin_lesson(*lib.db, "les_done", true));
         lib.put_asset("les_done", picture_of("ảnh đã xong"), "png");
         stage_committed(lib, "les_done");
         // The place held for the lesson now contains another document under the same id, so the
         // staged one can neither replace it nor be dropped. Its folder and pin are in the row,
         // and they have to follow it to the new id.
         write_text(lib.dir / "lessons/les_done/lesson.json", doc("les_done", "chỗ bị chiếm"));
         write_text(lib.dir / "lessons/les_done/assets" / asset_name("ảnh khác", "png"), "ảnh khác");
       },
       [](Library& lib, const fs::path&) {
         // The lesson the row was written for comes in beside what holds
         // its place, under an id of its own, with its place and pin.
         auto moved = index_get_lesson(*lib.db, "les_done_r1").value();
         ASSERT_TRUE(moved);
         EXPECT_EQ(moved->title, "đã xong");
         EXPECT_EQ(moved->folder_id, "fld_1");
         EXPECT_TRUE(moved->is_pinned);
         const std::string text = read_text(lib.dir / "lessons/les_done_r1/lesson.json");
         // The document was rewritten to carry the new id, so the checksum had to be computed
         // again and not copied from the old row.
         EXPECT_EQ(moved->checksum_sha256, sha256_hex(text));
         EXPECT_EQ(json::parse(text)["id"], "les_done_r1");
         EXPECT_EQ(read_text(lib.dir / "lessons/les_done_r1/assets" / asset_name(picture_of("ảnh đã xong"), "png")),
                   picture_of("ảnh đã xong"));
         // What held the place is indexed as the folder it is.
         auto held = index_get_lesson(*lib.db, "les_done").value();
         ASSERT_TRUE(held);
         EXPECT_EQ(held->title, "chỗ bị chiếm");
       }},
      {"a lesson staged before the commit, under a restore's own name",
       [](Library& lib, const fs::path&) {
         // The staging name has a suffix, so the finisher has to look beyond plain ".restore".
         // There is no row for this lesson, which makes it one that was never committed.
         write_text(lib.dir / "lessons/.restore-k3J9xQ/ready/les_cut/lesson.json", doc("les_cut", "bị cắt"));
         fs::create_directories(lib.dir / "lessons/les_cut");
       },
       [](Library& lib, const fs::path&) { EXPECT_FALSE(fs::exists(lib.dir / "lessons/les_cut")); }},
      {"assets staged while the package was read",
       [](Library& lib, const fs::path&) {
         write_text(lib.dir / "lessons/.restore/package/les_half/assets/x.png", "x");
       },
       [](Library&, const fs::path&) {}},
      {"a committed lesson that cannot be finished, beside one that can",
       [](Library& lib, const fs::path&) {
         lib.save("les_a", "kẹt", std::nullopt, 10);
         lib.save("les_b", "đi tiếp", std::nullopt, 10);
         stage_committed(lib, "les_a");
         stage_committed(lib, "les_b");
         // Its place is taken, and a folder stands where its document goes.
         write_text(lib.dir / "lessons/les_a/ghi-chu.txt", "của ai đó");
         // Without a readable document the lesson cannot be given another id, and its own place is
         // taken, so no way is left to finish it. The finisher has to report that, leave its files
         // where they are and still bring les_b in.
         fs::remove(lib.dir / "lessons/.restore/ready/les_a/lesson.json");
         write_text(lib.dir / "lessons/.restore/ready/les_a/lesson.json/trong", "bên trong");
       },
       [](Library& lib, const fs::path&) {
         EXPECT_EQ(read_text(lib.dir / "lessons/les_b/lesson.json"), doc("les_b", "đi tiếp"));
         EXPECT_EQ(read_text(lib.dir / "lessons/.restore/ready/les_a/lesson.json/trong"), "bên trong");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library lib;
    ASSERT_TRUE(index_create_folder(*lib.db, "fld_1", std::nullopt, "A", 1));
    lib.save("les_1", "đang có", std::nullopt, 10);
    TempDir elsewhere;
    c.leave(lib, elsewhere.path());
    // Taken after the leftovers are planted, so the files a case puts in a lesson's place are
    // protected too.
    const auto before = library_files(lib.dir.path());

    // Start-up: the finisher, then reconciliation.
    auto held = DataFolderLock::take(lib.dir.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    auto finished = repair_library(*held, lib.backup, lib.library, *lib.db, 20);
    EXPECT_EQ(finished.empty(), c.finished);
    const auto after = library_files(lib.dir.path());
    // Checks in one direction only: what was there must remain with its bytes, while start-up may
    // add files, as it does for les_done_r1.
    for (const auto& [name, hash] : before) EXPECT_EQ(after.count(name) ? after.at(name) : "gone", hash) << name;
    c.check(lib, elsewhere.path());
    const auto left = restore_leftovers(lib.dir.path());

    // The next restore stages apart from whatever is left, and leaves
    // nothing of its own.
    TempDir packages;
    write_text(packages / "p.vellorabackup", lessons_package({"les_new"}));
    auto restored = lib.backup.restore_backup(*lib.db, packages / "p.vellorabackup", 99);
    // Reported without ASSERT so that the remaining cases still run; the checks below need a
    // restore that succeeded, hence the continue.
    if (!restored) {
      ADD_FAILURE() << "the next restore: " << restored.error().message;
      continue;
    }
    EXPECT_EQ(restored->lessons_restored, 1u);
    EXPECT_EQ(lib.row("les_new").title, "mới les_new");
    // Equal to the set from before the restore, so it neither removed what was set aside nor left
    // a staging folder of its own.
    EXPECT_EQ(restore_leftovers(lib.dir.path()), left);
    c.check(lib, elsewhere.path());
  }
}

TEST(BackupRestore, ARestoredLessonIsIndexedAsItsStoredTextWouldBe) {
  // Members out of name order, every kind of searchable text, and a text
  // box long enough that the index keeps only the start of what it says.
  std::string long_text = "đầutiên";
  // 2,100 words of filler keep the first and the last word of the text far apart, so a limit on
  // the indexed text can fall between them.
  for (int i = 0; i < 2100; ++i) long_text += " đo";
  long_text += " cuốicùng";
  const json document = {{"title", "Bài đọc"},
                         {"schemaVersion", 2},
                         {"pages",
                          {{{"texts", {{{"text", long_text}}}},
                            {"strokes", {json::array({1, 2}), json::array({3})}},
                            {"paper", "dots"},
                            {"name", "Trang một"},
                            {"id", "p1"},
                            {"slideContent", {{"title", "Tiêu đề"}}},
                            {"beautifiedItems", {{{"text", "đẹp"}}}}},
                           {{"id", "p2"}, {"strokes", json::array()}}}},
                         {"mode", "infinite"},
                         {"infiniteBoard", {{"strokes", {1}}, {"texts", {{{"text", "bảng"}}}}}},
                         {"id", "les_s"}};
  TempDir packages;
  std::vector<test::ZipEntry> entries = {{"lessons/les_s/lesson.json", document.dump()}, {"index.json", kIndexJson}};
  write_text(packages / "p.vellorabackup", package_bytes({entries}));
  Library restored;
  ASSERT_TRUE(restored.backup.restore_backup(*restored.db, packages / "p.vellorabackup", 99));
  const std::string stored = read_text(restored.dir / "lessons/les_s/lesson.json");

  // The same text saved as any other lesson.
  Library saved;
  // The text is taken from the restored file and saved at the same time of 99, so the rows can
  // agree in full, including checksum and times.
  ASSERT_TRUE(saved.library.save(*saved.db, "les_s", stored, std::nullopt, 99));
  EXPECT_EQ(restored.row("les_s"), saved.row("les_s"));
  // The words are typed without accents while the document has them: "đầutiên" must be found as
  // "dautien". Each comes from a different kind of text, and the last lies past the part that is
  // indexed.
  for (std::string words : {"dautien", "trang mot", "tieu de", "dep", "bang", "cuoicung"}) {
    SCOPED_TRACE(words);
    auto ids = [&](Library& lib) {
      std::vector<std::string> out;
      auto found = index_search(*lib.db, words, 10);
      EXPECT_TRUE(found);
      // Falls back to an empty list when the search fails, so the loop can still run; the failure
      // is already recorded above.
      for (const auto& m : found.value_or(std::vector<LessonMeta>{})) out.push_back(m.id);
      return out;
    };
    EXPECT_EQ(ids(restored), ids(saved));
  }
  // The comparison in the loop would also pass if both searches found nothing. These two lines fix
  // the answers themselves: the first word is found and the last is not.
  EXPECT_EQ(index_search(*restored.db, "dautien", 10).value().size(), 1u);
  EXPECT_TRUE(index_search(*restored.db, "cuoicung", 10).value().empty());
}

namespace {

// A lesson whose most deeply nested array is at level `depth`.
std::string nested_doc(const std::string& id, std::size_t depth, const std::string& title = "") {
  // For a depth of 256 the arrays add 253 levels to the three outside them. The depth must be
  // above 3, since the subtraction is unsigned and a smaller value would wrap around to a huge
  // count.
  std::size_t inner = depth - 3;  // the document, "pages" and the page hold the rest
  return R"({"schemaVersion":2,"title":")" + title + R"(","id":")" + id + R"(","pages":[{"id":"p1","strokes":[],"x":)" +
         std::string(inner, '[') + std::string(inner, ']') + "}]}";
}

const std::string kTooDeep = "Sổ lồng nhau quá sâu (hơn 256 tầng)";

}  // namespace

// A package's lesson nested as deep as a save takes comes back and opens;
// one nested deeper is refused with the save's reason, and the library
// stays as it was.
TEST(BackupRestore, LessonsNestedPastTheBoundAreRefused) {
  auto nested = [](std::size_t depth) { return nested_doc("les_2", depth); };
  struct Case {
    std::size_t depth;
    bool restored;
  } cases[] = {{256, true}, {257, false}, {100'000, false}};
  // 256 and 257 sit on either side of the bound. The last depth is far beyond it and must end in
  // the same ordinary error, so the check cannot depend on first walking the whole document
  // recursively.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    Library lib;
    lib.save("les_1", "đang có", std::nullopt, 10);
    const std::string before = lib.snapshot();
    TempDir packages;
    write_text(packages / "p.vellorabackup",
               package_bytes({{{"lessons/les_2/lesson.json", nested(c.depth)}, {"index.json", kIndexJson}}}));
    auto restored = lib.backup.restore_backup(*lib.db, packages / "p.vellorabackup", 99);
    if (c.restored) {
      ASSERT_TRUE(restored) << restored.error().message;
      auto opened = lib.library.open(*lib.db, "les_2", 100);
      ASSERT_TRUE(opened) << opened.error().message;
      // Confirms that the lesson came back at its full depth, and that nested_doc counts levels
      // the same way as the scan does.
      EXPECT_EQ(opened->scan.deepest_level(), c.depth);
      continue;
    }
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().code, ErrorCode::Input);
    EXPECT_EQ(restored.error().message, kTooDeep);
    EXPECT_EQ(lib.snapshot(), before);
  }
}

namespace {

// Three lessons saved as usual, one with a picture, and one that an earlier
// version stored 300 levels deep, which still opens and is indexed at
// start-up but which no save or restore now takes.
struct MixedLibrary {
  Library lib;
  std::string pic = picture_of("one"), deep_pic = picture_of("the deep one");

  MixedLibrary() {
    lib.save("les_1", "Một", std::nullopt, 10);
    lib.save("les_2", "Hai", std::nullopt, 20);
    lib.save("les_3", "Ba", std::nullopt, 30);
    lib.put_asset("les_1", pic, "png");
    // Written straight to disk, because a save would refuse it. That leaves a folder without a
    // row, which the reconcile below then has to pick up.
    write_text(lib.dir / "lessons/les_deep/lesson.json", nested_doc("les_deep", 300, "Sâu"));
    lib.put_asset("les_deep", deep_pic, "png");
    // One folder had no row, so the answer is 1. From here on the deep lesson is listed with the
    // others, which is what brings it before the export.
    EXPECT_EQ(lib.library.reconcile(*lib.db, 40).value(), 1);
    EXPECT_TRUE(lib.library.open(*lib.db, "les_deep", 50));
  }

  // The package an export that packed every lesson that opens wrote.
  std::vector<test::ZipEntry> old_package_entries() {
    // Built from the rows and the files without calling export_backup, which would leave the deep
    // lesson out and so could not produce such a package.
    std::vector<test::ZipEntry> entries;
    BackupIndex index;
    for (const auto& row : lib.rows()) {
      fs::path dir = lib.dir / "lessons" / row.id;
      entries.push_back({lesson_json_entry_name(row.id), read_text(dir / "lesson.json")});
      std::error_code none;  // a lesson without pictures has no "assets"
      // With an error code the iterator does not throw for a missing folder but equals the end, so
      // the loop is simply skipped.
      for (const auto& asset : fs::directory_iterator(dir / "assets", none)) {
        std::string name = asset.path().filename().string();
        entries.push_back({lesson_asset_entry_name(row.id, name), read_text(asset.path())});
      }
      index.lessons.push_back(row);
    }
    entries.push_back({"index.json", serialize_backup_index(index).value()});
    return entries;
  }
};

// Returns a set, so the comparisons do not depend on the order in which the index lists its rows.
std::set<std::string> live_ids(Library& lib) {
  std::set<std::string> ids;
  for (const auto& row : lib.rows()) ids.insert(row.id);
  return ids;
}

const std::set<std::string> kThree = {"les_1", "les_2", "les_3"};

}  // namespace

// The export runs every lesson through the restore's check: the deep one is
// left out and named with the restore's reason, and the package it calls
// whole restores every lesson in it.
TEST(BackupExport, LeavesOutALessonTheRestoreWouldRefuseAndSaysWhy) {
  MixedLibrary mixed;
  TempDir out;
  fs::path package = out / "p.vellorabackup";
  auto summary = mixed.lib.backup.export_backup(*mixed.lib.db, package, 60);
  ASSERT_TRUE(summary) << summary.error().message;
  auto written = json::parse(backup_export_summary_json(*summary).dump());
  EXPECT_EQ(written["skipped"], json::array({"les_deep"}));
  EXPECT_EQ(written["skippedLessons"],
            json::parse(R"([{"id":"les_deep","title":"Sâu","reason":")" + kTooDeep + R"("}])"));
  EXPECT_EQ(written["lessons"], 3);
  // The deep lesson's picture is not counted: its assets are left out together with its document.
  EXPECT_EQ(written["assets"], 1);
  // Searches for the id anywhere in the name, so an asset of the deep lesson left in without its
  // document would be found too.
  for (const auto& item : read_zip(package)) EXPECT_EQ(item.name.find("les_deep"), std::string::npos) << item.name;

  Library fresh;
  auto restored = fresh.backup.restore_backup(*fresh.db, package, 99);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(
      backup_restore_summary_json(*restored).dump(),
      R"({"lessonsRestored":3,"lessonsRenamed":0,"foldersRestored":0,"assetsRestored":1,"droppedPictures":0,"skippedLessons":[]})");
  EXPECT_EQ(live_ids(fresh), kThree);
}

// A package written before the export checked its lessons holds the deep
// one: the others come back and it is named with its reason, nothing of it
// written. Damage to any entry still refuses the whole package.
TEST(BackupRestore, AnOlderPackageBringsBackAllButTheLessonItRefuses) {
  MixedLibrary mixed;
  const auto entries = mixed.old_package_entries();
  TempDir packages;
  fs::path file = packages / "old.vellorabackup";
  write_text(file, package_bytes({entries}));

  Library fresh;
  auto restored = fresh.backup.restore_backup(*fresh.db, file, 99);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(
      backup_restore_summary_json(*restored).dump(),
      R"({"lessonsRestored":3,"lessonsRenamed":0,"foldersRestored":0,"assetsRestored":1,"droppedPictures":0,"skippedLessons":[)"
      R"({"id":"les_deep","title":"Sâu","reason":")" +
          kTooDeep + R"("}]})");
  EXPECT_EQ(live_ids(fresh), kThree);
  EXPECT_EQ(read_text(fresh.dir / "lessons/les_1/assets" / asset_name(mixed.pic, "png")), mixed.pic);
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(fresh.dir / "lessons")) folders.push_back(e.path().filename());
  // Sorted because a directory is listed in no fixed order. The exact list also rules out a folder
  // for the deep lesson and a staging folder that was left behind.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"les_1", "les_2", "les_3"}));

  // The deep lesson's entry changed after it was packed: that is damage.
  Library other;
  const std::string before = other.snapshot();
  auto spoiled = entries;
  for (auto& entry : spoiled) {
    // The new text is 301 levels deep, so it would also be refused as too deep. With both reasons
    // present the damaged hash has to win; otherwise the lesson would be skipped and a damaged
    // package accepted.
    if (entry.name == lesson_json_entry_name("les_deep")) entry.bytes = nested_doc("les_deep", 301, "Sâu");
  }
  write_text(file, package_bytes({spoiled, [&](json& m) {
                                    // package_bytes has just listed the hash of the changed text,
                                    // so the original's hash is put back. The size stays that of
                                    // the new text, which leaves the hash as the only mismatch.
                                    for (auto& f : m["files"]) {
                                      if (f["path"] == lesson_json_entry_name("les_deep")) {
                                        f["sha256"] =
                                            sha256_hex(read_text(mixed.lib.dir / "lessons/les_deep/lesson.json"));
                                      }
                                    }
                                  }}));
  auto refused = other.backup.restore_backup(*other.db, file, 99);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Gói sao lưu bị sửa hoặc hỏng (SHA-256 không khớp)");
  // The three other lessons in the package are intact, and still none of them may be written.
  EXPECT_EQ(other.snapshot(), before);
}
