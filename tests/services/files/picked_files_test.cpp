/*
 * Checks the path a picked file takes: a kind selects a dialog's filter and title, the dialog's
 * answer becomes a token with a name, extension and size, and the token later reads or writes the
 * file. The helpers for kinds, suggested names, extensions and filter patterns are tested first,
 * as tables of cases. The rest runs PickedFiles over real files in a temporary folder, with
 * scripted dialogs in place of real ones. The fixture's token registry and dialogs are shared by
 * all the PickedFiles objects a test builds, except where a test brings dialogs of its own.
 */
#include "services/files/picked_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/glob_pattern.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The count is of copies, not bytes: 200 copies of the two-byte "đ" are 400 bytes.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next line of a test measures or reads it. An existing file is overwritten.
void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A dialog whose choice is a remote place with no local path.
struct RemoteDialogs final : FileDialogs {
  // The optional holds an answer, but the answer holds no path. That is a choice which cannot be
  // used, and must not be taken for a cancelled dialog.
  std::optional<FileDialogAnswer> pick_open(const FileDialogFilter&) override { return FileDialogAnswer{}; }
  std::optional<FileDialogAnswer> pick_save(const FileDialogFilter&, const std::string&) override {
    return FileDialogAnswer{};
  }
};

// Members are built in the order written and `files` is made from the three above it, so it has to
// stay last.
struct PickedFilesTest : ::testing::Test {
  TempDir dir;
  FileTokenRegistry tokens{std::make_shared<test::FakeClock>()};
  ScriptedFileDialogs dialogs;
  // A cap of ten bytes, so that the tests need no large files.
  Config small = [] {
    Config c;
    c.picked_read_max_bytes = 10;
    return c;
  }();
  PickedFiles files{tokens, dialogs, small};
};

}  // namespace

TEST(PickKinds, TableOfFiltersAndRefusedKinds) {
  struct Case {
    std::string kind, name;
    std::vector<std::string> exts;
  } cases[] = {
      {"pdf", "PDF", {"pdf"}},
      {"png", "Ảnh PNG", {"png"}},
      {"image", "Ảnh", {"png", "jpg", "jpeg", "gif", "webp"}},
      {"video", "Video", {"mp4", "webm"}},
      {"backup", "Sao lưu Vellora", {"vellorabackup"}},
      {"model3d", "Mô hình 3D", {"glb", "gltf", "obj", "usd", "usdz", "usdc", "usda"}},
      {"presentation", "Trình chiếu", {"pptx", "key"}},
  };
  for (const auto& c : cases) {
    auto filter = file_dialog_filters(c.kind);
    ASSERT_TRUE(filter) << c.kind;
    EXPECT_EQ(filter->name, c.name);
    EXPECT_EQ(filter->extensions, c.exts);
  }
  // A kind must match exactly: a capital, a trailing space, or an extension such as "jpg" in place
  // of its kind "image" is refused.
  for (const std::string bad : {"Image", "jpg", "", "PDF", "image "}) {
    auto refused = file_dialog_filters(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code, ErrorCode::Input);
    EXPECT_FALSE(refused.error().retryable);
    EXPECT_EQ(refused.error().message, "Loại tệp không được hỗ trợ");
  }
}

TEST(PickKinds, EachDialogHasItsOwnTitle) {
  struct Case {
    std::string kind;
    FileDialogUse use;
    std::string title;
  } cases[] = {
      {"pdf", FileDialogUse::Open, "Mở tệp PDF"},
      {"pdf", FileDialogUse::Save, "Lưu sổ dạng PDF"},
      {"png", FileDialogUse::Save, "Lưu trang dạng ảnh PNG"},
      {"backup", FileDialogUse::Open, "Mở bản sao lưu"},
      {"backup", FileDialogUse::Save, "Lưu bản sao lưu"},
      {"image", FileDialogUse::Open, "Chèn ảnh"},
      {"video", FileDialogUse::Open, "Chèn video"},
      {"model3d", FileDialogUse::Open, "Chèn mô hình 3D"},
      {"presentation", FileDialogUse::Open, "Nhập bài trình chiếu"},
      {"image", FileDialogUse::Save, "Chèn ảnh"},  // a kind never saved keeps its one title
  };
  for (const auto& c : cases) {
    // The use changes the title alone here: "pdf" gives "Mở tệp PDF" to open and "Lưu sổ dạng PDF"
    // to save.
    auto filter = file_dialog_filters(c.kind, c.use);
    ASSERT_TRUE(filter) << c.kind;
    EXPECT_EQ(filter->title, c.title) << c.kind;
  }
}

TEST(PickKinds, SanitizedSuggestions) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Bài giảng: Hình học? lớp 10/11", "Bài giảng Hình học lớp 1011"},
      {"/\\:*?\"<>|", ""},
      {"a/\\:*?\"<>|b", "ab"},
      {" .tên\t. ", " .tên\t. "},  // nothing trimmed, controls kept
      {"*/:?|" + repeat("x", 125), repeat("x", 120)},
      {repeat("đ", 200), repeat("đ", 120)},
      {repeat("a", 119) + "??b", repeat("a", 119) + "b"},
  };
  const auto max_chars = Config{}.suggested_name_max_chars;
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in, max_chars), c.out) << c.in;
  // The limit counts characters, not bytes: 120 "đ" of two bytes each make 240.
  EXPECT_EQ(sanitize_file_name(repeat("đ", 200), max_chars).size(), 240u);
}

// The last extension counts, in lower case. No extension and an empty one are different answers:
// "/a/name." gives "", while a name that merely starts with a dot, such as ".png", gives none. An
// extension that is not valid UTF-8 also counts as none.
TEST(PickKinds, ExtensionsOfPickedPaths) {
  struct Case {
    std::string path;
    std::optional<std::string> ext;
  } cases[] = {
      {"/a/Photo.JPG", "jpg"}, {"/a/x.tar.GZ", "gz"}, {"/a/noext", std::nullopt}, {"/a/.png", std::nullopt},
      {"/a/..", std::nullopt}, {"/a/name.", ""},      {"/a/Ảnh.Png", "png"},      {"/a/x.\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(picked_extension(c.path), c.ext) << c.path;
}

// Each letter becomes a pair of both its cases, while a digit stands as it is, so "mp4" ends in a
// plain 4.
TEST(PickKinds, FilterPatternsIgnoreAsciiCase) {
  EXPECT_EQ(case_blind_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(case_blind_pattern("mp4"), "*.[mM][pP]4");
}

TEST_F(PickedFilesTest, OpenChecksTheExtensionAndMeasuresTheFile) {
  write(dir / "Photo.JPG", "12345");
  auto shown = files.show_open("image");
  // The result has two layers: the outer one says whether the call failed, the inner one whether
  // anything was chosen. A cancelled dialog is therefore a success without a path.
  EXPECT_FALSE(*shown);  // nothing scripted: cancelled
  dialogs.push(dir / "Photo.JPG");
  shown = files.show_open("image");
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ(dialogs.last_filter()->name, "Ảnh");
  auto picked = files.opened(**shown, "image");
  ASSERT_TRUE(picked) << picked.error().message;
  // Comparing the dumped text also fixes the order of the keys. The token is spliced in because
  // its value is not known beforehand. The name keeps its capitals while the extension is lowered.
  EXPECT_EQ(picked_file_to_json_value(*picked).dump(),
            R"({"token":")" + picked->token + R"(","name":"Photo.JPG","ext":"jpg","size":5})");

  // The first two have no extension at all, ".png" being a bare dot name; the third has one, but
  // "presentation" takes pptx and key.
  for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
           {"noext", "png"}, {".png", "png"}, {"slides.pdf", "presentation"}}) {
    write(dir / name, "x");
    auto refused = files.opened(dir / name, kind);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message, "Đuôi tệp “" + name + "” không khớp loại đã chọn");
    EXPECT_EQ(refused.error().detail.at("name"), DetailValue(name));
  }
  // The extension fits the kind here, so the refusal can come only from the file being absent.
  auto gone = files.opened(dir / "gone.png", "png");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::NotFound);
}

TEST_F(PickedFilesTest, SaveReportsTheKindsFirstExtension) {
  dialogs.push(dir / "picture.jpeg");
  auto shown = files.show_save("image", "Ảnh: lớp 5?");
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ(dialogs.last_suggested_name(), "Ảnh lớp 5");
  auto picked = files.saved(**shown, "image");
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->name, "picture.jpeg");
  // The extension reported is the first in the kind's list, even though the chosen name ends in
  // another that the kind allows. The size is 0 because nothing has been written yet.
  EXPECT_EQ(picked->ext, "png");
  EXPECT_EQ(picked->size, 0u);
  // A suggestion made only of forbidden characters still opens the dialog.
  EXPECT_TRUE(files.show_save("pdf", "???"));
  EXPECT_EQ(dialogs.last_suggested_name(), "");
  EXPECT_EQ(dialogs.dialogs_shown(), 2);
  // A refused kind shows no dialog.
  EXPECT_FALSE(files.show_save("Image", "x"));
  EXPECT_EQ(dialogs.dialogs_shown(), 2);
}

TEST_F(PickedFilesTest, DialogsStartInTheFolderLastChosenAcrossRelaunches) {
  fs::path exports = dir / "Xuất";
  fs::create_directories(exports);
  auto folders_file = dir / "dialog-folders.json";
  {
    // The inner scope ends this object before the next one is built on the same folders file, as
    // closing and reopening the program would.
    PickedFiles remembering(tokens, dialogs, small, folders_file);
    ASSERT_TRUE(remembering.show_save("pdf", "Sổ"));  // cancelled: nothing to remember
    EXPECT_EQ(dialogs.last_filter()->folder, std::nullopt);
    dialogs.push(exports / "Sổ.pdf");
    ASSERT_TRUE(remembering.show_save("pdf", "Sổ"));
    ASSERT_TRUE(remembering.show_open("pdf"));
    // One folder serves every dialog: a PDF saved in `exports` makes the next open dialog start
    // there. The chosen file need not exist, and here it never does.
    EXPECT_EQ(dialogs.last_filter()->folder, exports);
    EXPECT_EQ(dialogs.last_filter()->title, "Mở tệp PDF");
  }
  PickedFiles relaunched(tokens, dialogs, small, folders_file);
  ASSERT_TRUE(relaunched.show_save("backup", "Vellora-2026-01-02.vellorabackup"));
  EXPECT_EQ(dialogs.last_filter()->folder, exports);
  EXPECT_EQ(dialogs.last_filter()->title, "Lưu bản sao lưu");
}

TEST_F(PickedFilesTest, ANameSavedWithoutExtensionIsWrittenUnderTheKinds) {
  for (auto [kind, written] : {std::pair{"pdf", "bai.pdf"}, {"png", "bai.png"}, {"backup", "bai.vellorabackup"}}) {
    fs::path folder = dir / kind;
    fs::create_directories(folder);
    dialogs.push(folder / "bai");
    auto shown = files.show_save(kind, "Sổ");
    ASSERT_TRUE(shown && *shown) << kind;
    auto picked = files.saved(**shown, kind);
    ASSERT_TRUE(picked) << kind;
    // The extension is already added when the token is made, so the name shown and the file
    // written agree: "bai" picked as a backup is "bai.vellorabackup" in both.
    EXPECT_EQ(picked->name, written);
    ASSERT_TRUE(files.write_picked(picked->token, std::string_view("bytes")));
    EXPECT_EQ(test::read_text(folder / written), "bytes");
    EXPECT_FALSE(fs::exists(folder / "bai")) << kind;
  }
}

TEST_F(PickedFilesTest, DialogsStartInTheStartFolderUntilOneHasBeenUsed) {
  fs::path documents = dir / "Tài liệu";
  fs::path exports = dir / "Xuất";
  fs::create_directories(documents);
  fs::create_directories(exports);
  PickedFiles first_run(tokens, dialogs, small, dir / "dialog-folders.json", documents);
  ASSERT_TRUE(first_run.show_open("pdf"));  // cancelled: nothing used yet
  EXPECT_EQ(dialogs.last_filter()->folder, documents);
  ASSERT_TRUE(first_run.show_save("backup", "Vellora"));
  // Two cancelled dialogs have passed by now, and neither counts as using a folder.
  EXPECT_EQ(dialogs.last_filter()->folder, documents);
  dialogs.push(exports / "Sổ.pdf");
  ASSERT_TRUE(first_run.show_save("pdf", "Sổ"));
  ASSERT_TRUE(first_run.show_open("image"));
  EXPECT_EQ(dialogs.last_filter()->folder, exports);
  // A start folder that is not there is not offered.
  PickedFiles elsewhere(tokens, dialogs, small, {}, dir / "gone");
  ASSERT_TRUE(elsewhere.show_open("pdf"));
  EXPECT_EQ(dialogs.last_filter()->folder, std::nullopt);
}

TEST_F(PickedFilesTest, AnswersWithoutALocalPathAreRefused) {
  RemoteDialogs remote;
  PickedFiles through(tokens, remote, small);
  auto open = through.show_open("pdf");
  // This is an error, not the empty success of a cancelled dialog, and opening and saving word it
  // differently.
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().code, ErrorCode::Unsupported);
  EXPECT_EQ(open.error().message, "Không mở được tệp đã chọn");
  auto save = through.show_save("pdf", "a");
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message, "Không ghi được vào vị trí đã chọn");
}

TEST_F(PickedFilesTest, ReadsUpToTheCapMeasuredBeforeReading) {
  write(dir / "ten.pdf", "0123456789");
  write(dir / "eleven.pdf", "0123456789A");
  // Tokens are issued straight from the registry that `files` also uses, which skips the dialog
  // and the extension check and leaves the cap as the thing tested.
  auto ten = *tokens.issue_file_token(dir / "ten.pdf", false);
  auto eleven = *tokens.issue_file_token(dir / "eleven.pdf", false);
  // The cap itself is allowed: ten bytes are read whole, eleven are refused.
  EXPECT_EQ(*files.read_picked(ten), "0123456789");
  auto refused = files.read_picked(eleven);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::TooLarge);

  // The real cap, on a sparse file just over it that is never read.
  Config real;
  PickedFiles capped(tokens, dialogs, real);
  write(dir / "big.pdf", "");
  // Growing the file sets its length without writing that many bytes, so the test stays quick and
  // small on disk.
  fs::resize_file(dir / "big.pdf", real.picked_read_max_bytes + 1);
  auto big = capped.read_picked(*tokens.issue_file_token(dir / "big.pdf", false));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, ErrorCode::TooLarge);
  EXPECT_EQ(big.error().message, "Tệp vượt 100 MB");
  EXPECT_EQ(std::get<double>(big.error().detail.at("maxMb")), 100);
}

// The place chosen for a save is taken by something a file cannot replace:
// the write fails and leaves nothing of its own beside it, while something
// of the teacher's that bears the temporary name is not touched.
TEST_F(PickedFilesTest, AFailedWriteLeavesNoTemporaryFileBeside) {
  struct Case {
    const char* what;
    std::string target;
    bool teacher_has_tmp;
  } cases[] = {
      {"an empty folder", "empty.pdf", false},
      {"a folder holding files", "full.pdf", false},
      {"a folder whose temporary name the teacher uses", "kept.pdf", true},
  };
  for (const auto& c : cases) {
    fs::path target = dir / c.target;
    fs::create_directories(target);
    if (std::string(c.target) == "full.pdf") write(target / "inside.txt", "teacher");
    fs::path temp = target.string() + ".tmp";
    if (c.teacher_has_tmp) fs::create_directory(temp);
    auto token = files.saved(target, "pdf");
    // A folder standing at the target does not stop the token from being issued; the refusal comes
    // at the write.
    ASSERT_TRUE(token) << c.what;
    auto written = files.write_picked(token->token, std::string_view("PDF bytes"));
    ASSERT_FALSE(written) << c.what;
    // Named, for good: a folder there does not turn into a file.
    EXPECT_EQ(written.error().code, ErrorCode::Input) << c.what;
    EXPECT_FALSE(written.error().retryable) << c.what;
    EXPECT_EQ(written.error().detail.at("name"), DetailValue(std::string(c.target))) << c.what;
    EXPECT_TRUE(fs::is_directory(target)) << c.what;
    // The temporary name exists afterwards exactly when it did before: a leftover fails the first
    // two cases, a removed folder the third.
    EXPECT_EQ(fs::exists(temp), c.teacher_has_tmp) << c.what;
  }
  EXPECT_EQ(test::read_text(dir / "full.pdf/inside.txt"), "teacher");
  std::set<std::string> names;
  // Listing the whole folder also catches leftovers under names other than the expected temporary
  // one.
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"empty.pdf", "full.pdf", "kept.pdf", "kept.pdf.tmp"}));
}
