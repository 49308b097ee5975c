// Picked and stored files that are not files: a FIFO without a writer, a
// device, a socket and a folder are refused at once with the usual
// cannot-read error by every reader, never waited on. A reader that blocks
// hangs this test, which is how it fails.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "services/feedback/feedback_queue.h"
#include "support/command_fixture.h"
#include "support/pictures.h"
#include "util/read_file.h"

using namespace vellora;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct NotAFile {
  std::string kind;
  std::string io_kind;  // the error's "kind" detail
};

// A socket is refused by the open itself (ENXIO).
const NotAFile kKinds[] = {
    {"fifo", "InvalidInput"},
    {"socket", "Uncategorized"},
    {"device", "InvalidInput"},
    {"folder", "IsADirectory"},
};

// Makes `path` the kind of thing named; a bound socket is kept open until
// the test ends.
struct Place {
  int socket_fd = -1;
  ~Place() {
    if (socket_fd >= 0) ::close(socket_fd);
  }
  void make(const std::string& kind, const fs::path& path) {
    fs::create_directories(path.parent_path());
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "folder") {
      fs::create_directories(path);
    } else if (kind == "device") {
      fs::create_symlink("/dev/zero", path);  // endless bytes: reading it whole would never end either
    } else {
      socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(socket_fd, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(path.native().size(), sizeof addr.sun_path);
      std::strcpy(addr.sun_path, path.c_str());
      ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
  }
};

struct NotAFileCommands : test::CommandFixture {
  void SetUp() override {
    Config config;
    config.feedback_base_url = "http://127.0.0.1:9/";
    start(config);
  }
  std::string token_for(const fs::path& path) { return *core->state().file_tokens.issue_file_token(path, false); }
};

void expect_cannot_read(const IpcReply& reply, const NotAFile& kind) {
  ASSERT_EQ(reply.kind, IpcReply::Kind::Error) << reply.body;
  auto error = json::parse(reply.body);
  EXPECT_EQ(error["code"], "E_IO") << reply.body;
  EXPECT_EQ(error["message"], "Lỗi đọc ghi tệp") << reply.body;
  EXPECT_EQ(error["detail"]["kind"], kind.io_kind) << reply.body;
}

}  // namespace

TEST_F(NotAFileCommands, PickedFilesThatAreNotFilesAreRefusedAtOnce) {
  const std::string commands[] = {"import_presentation", "backup_restore", "import_picked_asset", "file_read_picked"};
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.kind);
    Place place;
    // A short folder name: a socket's path must fit its address.
    fs::path picked = fs::temp_directory_path() / ("vnf-" + std::to_string(::getpid()) + "-" + kind.kind);
    fs::remove_all(picked);
    place.make(kind.kind, picked);
    for (const auto& command : commands) {
      SCOPED_TRACE(command);
      json args = {{"token", token_for(picked)}};
      if (command == "import_presentation" || command == "import_picked_asset") args["lessonId"] = "les_1";
      expect_cannot_read(call(command, args), kind);
    }
    fs::remove_all(picked);
  }
}

// On the pick road they are refused as on the drop road: by their name, at
// the pick, and for good (trying again changes nothing); so is a file whose
// name has another kind's extension, a real picture among them.
TEST_F(NotAFileCommands, PickedThingsThatAreNotFilesAreRefusedByName) {
  auto dialogs = std::make_shared<ScriptedFileDialogs>();
  core.reset();
  start(Config{}, dialogs);
  struct Case {
    std::string what, kind, name;
    std::string message;
  };
  std::vector<Case> cases;
  for (const auto& kind : kKinds)
    cases.push_back({kind.kind, "image", "ống " + kind.kind + ".png",
                     "Không mở được “ống " + kind.kind + ".png” vì đó không phải là một tệp"});
  cases.push_back({"urandom", "pdf", "bài.pdf", "Không mở được “bài.pdf” vì đó không phải là một tệp"});
  cases.push_back({"picture", "image", "ảnh.txt", "Đuôi tệp “ảnh.txt” không khớp loại đã chọn"});
  cases.push_back({"picture", "backup", "ảnh.png", "Đuôi tệp “ảnh.png” không khớp loại đã chọn"});
  // A short folder name: a socket's path must fit its address.
  fs::path folder = fs::temp_directory_path() / ("vnp-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + " " + c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path picked = folder / c.name;
    Place place;
    if (c.what == "urandom") fs::create_symlink("/dev/urandom", picked);
    else if (c.what == "picture") test::write_text(picked, test::png_picture());
    else place.make(c.what, picked);
    dialogs->push(picked);
    auto reply = call("file_pick_open", {{"kind", c.kind}});
    ASSERT_EQ(reply.kind, IpcReply::Kind::Error) << reply.body;
    auto error = json::parse(reply.body);
    EXPECT_EQ(error["code"], "E_INPUT") << reply.body;
    EXPECT_EQ(error["retryable"], false) << reply.body;
    EXPECT_EQ(error["message"], c.message) << reply.body;
    EXPECT_EQ(error["detail"]["name"], c.name) << reply.body;
  }
  fs::remove_all(folder);
}

TEST_F(NotAFileCommands, AFeedbackQueueThatIsNoFileIsRefusedAtOnce) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.kind);
    Place place;
    fs::path queue = fs::temp_directory_path() / ("vnq-" + std::to_string(::getpid()));
    fs::remove_all(queue);
    place.make(kind.kind, queue);
    // The queue's own name inside the data folder points at it.
    fs::create_directories(data);
    fs::create_symlink(queue, feedback_queue_path(data));
    expect_cannot_read(call("feedback_queue_list"), kind);
    expect_cannot_read(call("feedback_queue_retry"), kind);
    fs::remove(feedback_queue_path(data));
    fs::remove_all(queue);
  }
}

TEST(FeedbackQueueSize, AQueueLargerThanAnySoundOneIsNotReadAndCountsAsEmpty) {
  test::TempDir dir;
  FeedbackQueueItems items(1);
  items[0].client_id = "c1";
  items[0].category = "bug";
  items[0].message = "một lỗi nhỏ ở trang đầu";
  ASSERT_TRUE(feedback_save_queue(dir.path(), items));
  ASSERT_EQ(*feedback_load_queue(dir.path()), items);
  // A sparse file past the cap: read whole, it would take its full size.
  ASSERT_EQ(::truncate(feedback_queue_path(dir.path()).c_str(), static_cast<off_t>(64) << 30), 0);
  auto loaded = feedback_load_queue(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->empty());
}

TEST(OpenRegularFile, GivesTheSizeAndReadsAsUsual) {
  test::TempDir dir;
  test::write_text(dir / "a.txt", "chữ");
  auto opened = open_regular_file(dir / "a.txt");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, std::string("chữ").size());
  char buf[16];
  EXPECT_EQ(::read(opened->fd.get(), buf, sizeof buf), static_cast<ssize_t>(opened->size));
  EXPECT_EQ(open_regular_file(dir / "missing").error().code, ErrorCode::NotFound);
}
