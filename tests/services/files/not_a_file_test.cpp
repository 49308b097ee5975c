// Picked and stored files that are not files: a FIFO without a writer, a
// socket, a device, a folder and a link loop are refused at once by every
// reader, never waited on, with one answer that names the file and is not
// retryable (trying again changes nothing); a link whose target is gone is
// a file not found, by its name. A reader that blocks hangs this test,
// which is how it fails.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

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

const NotAFile kKinds[] = {
    {"fifo", "InvalidInput"},    {"socket", "InvalidInput"}, {"device", "InvalidInput"},
    {"urandom", "InvalidInput"}, {"folder", "IsADirectory"}, {"loop", "FilesystemLoop"},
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
    } else if (kind == "urandom") {
      fs::create_symlink("/dev/urandom", path);
    } else if (kind == "loop") {
      fs::create_symlink(path.filename(), path);  // a link to itself
    } else if (kind == "dangling") {
      fs::create_symlink(path.parent_path() / "gone", path);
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
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  void SetUp() override {
    Config config;
    config.feedback_base_url = "http://127.0.0.1:9/";
    start(config, dialogs);
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& folder : short_folders_) fs::remove_all(folder, ignored);
  }

  // A short folder of its own, removed after the test: a socket's path must
  // fit its address.
  fs::path short_folder(const std::string& tag) {
    fs::path folder = fs::temp_directory_path() / ("v" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    short_folders_.push_back(folder);
    return folder;
  }

 private:
  std::vector<fs::path> short_folders_;
};

void expect_not_a_file(const IpcReply& reply, const std::string& name, const NotAFile& kind) {
  ASSERT_EQ(reply.kind, IpcReply::Kind::Error) << reply.body;
  EXPECT_EQ(json::parse(reply.body), (json{{"code", "E_INPUT"},
                                           {"message", "Không mở được “" + name + "” vì đó không phải là một tệp"},
                                           {"retryable", false},
                                           {"detail", {{"name", name}, {"kind", kind.io_kind}}}}));
}

void expect_not_found(const IpcReply& reply, const std::string& name) {
  ASSERT_EQ(reply.kind, IpcReply::Kind::Error) << reply.body;
  EXPECT_EQ(json::parse(reply.body), (json{{"code", "E_NOT_FOUND"},
                                           {"message", "Không tìm thấy tệp “" + name + "”"},
                                           {"retryable", false},
                                           {"detail", {{"name", name}}}}));
}

// Every command that reads a picked file through its token, with the kind
// its file is picked as and a name of that kind.
struct TokenRoad {
  std::string command, pick_kind, name;
};
const TokenRoad kRoads[] = {
    {"file_read_picked", "pdf", "bài giảng.pdf"},          {"import_picked_asset", "image", "ảnh lớp.png"},
    {"backup_restore", "backup", "sao lưu.vellorabackup"}, {"import_presentation", "presentation", "trình chiếu.pptx"},
    {"nvidia_convert_picked", "model3d", "mô hình.usdz"},
};

}  // namespace

// A file picked as a file and then, before it is read, put in place of
// something else (as a sync tool can do on a share): each road refuses it
// at once by its name, whatever stands there now.
TEST_F(NotAFileCommands, PickedFilesSwappedForWhatIsNoFileAreRefusedByName) {
  std::vector<NotAFile> kinds(std::begin(kKinds), std::end(kKinds));
  kinds.push_back({"dangling", ""});
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.command);
    for (const auto& kind : kinds) {
      SCOPED_TRACE(kind.kind);
      fs::path picked = short_folder("nf") / road.name;
      test::write_text(picked, "một tệp thật");
      dialogs->push(picked);
      auto token = ok("file_pick_open", {{"kind", road.pick_kind}})["token"].get<std::string>();
      fs::remove(picked);
      Place place;
      place.make(kind.kind, picked);
      json args = {{"token", token}};
      if (road.command != "file_read_picked" && road.command != "backup_restore") args["lessonId"] = "les_1";
      auto reply = call(road.command, args);
      if (kind.kind == "dangling") expect_not_found(reply, road.name);
      else expect_not_a_file(reply, road.name, kind);
      // Still so for the same token: nothing was taken or left behind.
      EXPECT_EQ(call(road.command, args).body, reply.body);
    }
  }
  EXPECT_FALSE(fs::exists(data / "lessons/les_1/assets"));
}

// On the pick road they are refused as on the drop road: by their name, at
// the pick, and for good (trying again changes nothing); so is a file whose
// name has another kind's extension, a real picture among them.
TEST_F(NotAFileCommands, PickedThingsThatAreNotFilesAreRefusedByName) {
  struct Case {
    std::string what, kind, name;
    std::string code, message;
  };
  std::vector<Case> cases;
  for (const auto& kind : kKinds)
    cases.push_back({kind.kind, "image", "ống " + kind.kind + ".png", "E_INPUT",
                     "Không mở được “ống " + kind.kind + ".png” vì đó không phải là một tệp"});
  cases.push_back({"dangling", "pdf", "bài.pdf", "E_NOT_FOUND", "Không tìm thấy tệp “bài.pdf”"});
  cases.push_back({"picture", "image", "ảnh.txt", "E_INPUT", "Đuôi tệp “ảnh.txt” không khớp loại đã chọn"});
  cases.push_back({"picture", "backup", "ảnh.png", "E_INPUT", "Đuôi tệp “ảnh.png” không khớp loại đã chọn"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + " " + c.name);
    fs::path picked = short_folder("np") / c.name;
    Place place;
    if (c.what == "picture") test::write_text(picked, test::png_picture());
    else place.make(c.what, picked);
    dialogs->push(picked);
    auto reply = call("file_pick_open", {{"kind", c.kind}});
    ASSERT_EQ(reply.kind, IpcReply::Kind::Error) << reply.body;
    auto error = json::parse(reply.body);
    EXPECT_EQ(error["code"], c.code) << reply.body;
    EXPECT_EQ(error["retryable"], false) << reply.body;
    EXPECT_EQ(error["message"], c.message) << reply.body;
    EXPECT_EQ(error["detail"]["name"], c.name) << reply.body;
  }
}

// The same answers for a file of the data folder's own. (A queue whose
// name cannot even be looked up, as in a link loop, counts as none.)
TEST_F(NotAFileCommands, AFeedbackQueueThatIsNoFileIsRefusedAtOnce) {
  for (const auto& kind : kKinds) {
    if (kind.kind == "loop") continue;
    SCOPED_TRACE(kind.kind);
    Place place;
    fs::path queue = short_folder("nq") / "queue";
    place.make(kind.kind, queue);
    // The queue's own name inside the data folder points at it.
    fs::create_directories(data);
    fs::create_symlink(queue, feedback_queue_path(data));
    expect_not_a_file(call("feedback_queue_list"), "feedback_queue.json", kind);
    expect_not_a_file(call("feedback_queue_retry"), "feedback_queue.json", kind);
    fs::remove(feedback_queue_path(data));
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
