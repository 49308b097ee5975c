// What stands at a name the core writes by itself, through the real
// vellora-cli: a FIFO (which holds a plain open for writing until a reader
// comes), a socket, a link to a file outside the data folder and a link
// that leads nowhere. Every command answers (a generous limit only catches
// a hang), and nothing outside the data folder changes.
//  - At a temporary name, or at the command log, none of them holds the
//    command or takes its bytes: the temporary file is made under a fresh
//    name, and the log line is skipped.
//  - At the index's log or journal, or as a link at the index itself, the
//    start is refused by the file's name, for good (trying again changes
//    nothing), as for what stands at the index's own name.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "services/document/sha256.h"
#include "support/pictures.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

using nlohmann::json;
using vellora::test::read_text;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

const char* const kPlantedKinds[] = {"fifo", "socket", "link", "dangling"};

struct Reply {
  int status;
  json value;  // the result or the error object
  std::string err;
};

class PlantedNamesCli : public ::testing::Test {
 protected:
  vellora::test::TempDir dir;
  fs::path data = dir / "data";
  fs::path outside = dir / "outside";
  fs::path picture = dir / "ảnh.png";

  void SetUp() override {
    write_text(outside / "kept.txt", "a file of the teacher's, outside the data folder");
    write_text(picture, vellora::test::png_picture());
  }

  // The command, with a limit that only a hang reaches (exit 124).
  Reply invoke(const std::string& command, const json& args, const std::string& extra = "") {
    fs::path args_file = dir / "args.json";
    std::ofstream(args_file) << args.dump();
    auto run = vellora::test::run_shell("timeout -k 10 120 " + std::string(VELLORA_CLI_PATH) + " --data-dir '" +
                                            data.string() + "' --feedback-url http://127.0.0.1:9/ invoke " + command +
                                            " \"$(cat '" + args_file.string() + "')\" " + extra,
                                        dir.path());
    json value = json::parse(run.out, nullptr, false);
    return {run.status, value.is_discarded() ? json() : value, run.err};
  }

  // Puts the kind of thing named at `path`; a link leads out of the data
  // folder, to the teacher's file or to a name there that holds nothing.
  void plant(const std::string& kind, const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "link") {
      fs::create_symlink(outside / "kept.txt", path);
    } else if (kind == "dangling") {
      fs::create_symlink(outside / "gone", path);
    } else {
      // Bound at a short name (a socket's path must fit its address), then
      // moved to its place.
      fs::path short_name = fs::temp_directory_path() / ("vps-" + std::to_string(::getpid()));
      fs::remove(short_name);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, short_name.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
      fs::rename(short_name, path);
    }
  }

  // Every file outside the data folder, with its bytes.
  std::map<fs::path, std::string> outside_files() const {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      if (entry.is_regular_file()) files[entry.path()] = read_text(entry.path());
      else files[entry.path()] = "(not a file)";
    }
    return files;
  }

  static std::string save_args(const std::string& title) {
    json doc = {{"schemaVersion", 2},
                {"id", "les_1"},
                {"title", title},
                {"mode", "paged"},
                {"pages", {{{"id", "pg_1"}, {"name", "Trang 1"}, {"strokes", json::array()}}}}};
    return json{{"id", "les_1"}, {"json", doc.dump()}}.dump();
  }
};

void expect_answered(const Reply& reply, const std::string& what) {
  EXPECT_NE(reply.status, 124) << what << ": no answer";
  EXPECT_EQ(reply.status, 0) << what << ": " << reply.value.dump() << reply.err;
}

}  // namespace

TEST_F(PlantedNamesCli, NothingAtAWrittenNameHoldsTheCommandOrLeadsItsBytes) {
  ASSERT_EQ(invoke("lesson_save", json::parse(save_args("Bài cũ"))).status, 0);
  ASSERT_EQ(invoke("lesson_save", json::parse(save_args("Bài mới"))).status, 0);
  const fs::path lesson = data / "lessons/les_1";
  const std::string hash = vellora::sha256_hex(vellora::test::png_picture());
  const fs::path asset = lesson / "assets" / (hash + ".png");
  const auto before = outside_files();

  struct Road {
    fs::path name;
    // Runs the commands of the road; `replant` puts the thing back where a
    // command before took its name away.
    std::function<void(const std::string& what, const std::function<void()>& replant)> run;
  };
  const Road roads[] = {
      {data / "logs/app.log",
       [&](const std::string& what, const std::function<void()>&) {
         expect_answered(invoke("library_list", {{"all", true}}), what);
       }},
      {lesson / "lesson.json.tmp",
       [&](const std::string& what, const std::function<void()>& replant) {
         expect_answered(invoke("lesson_save", json::parse(save_args("Bài chưa lưu"))), what + " save");
         replant();
         expect_answered(invoke("lesson_restore_prev", {{"id", "les_1"}}), what + " restore");
         EXPECT_EQ(json::parse(read_text(lesson / "lesson.json"))["title"], "Bài mới") << what;
         EXPECT_EQ(json::parse(read_text(lesson / "lesson.prev.json"))["title"], "Bài chưa lưu") << what;
         // Back to the order the next kind starts from.
         expect_answered(invoke("lesson_save", json::parse(save_args("Bài mới"))), what + " save again");
       }},
      {lesson / "assets" / (hash + ".png.tmp"),
       [&](const std::string& what, const std::function<void()>&) {
         expect_answered(invoke("import_picked_asset", {{"lessonId", "les_1"}}, "--pick '" + picture.string() + "'"),
                         what + " import");
         EXPECT_EQ(read_text(asset), vellora::test::png_picture()) << what;
         fs::remove(asset);
         expect_answered(invoke("asset_put", json::object(),
                                "--header x-lesson-id=les_1 --header x-ext=png --body-file '" + picture.string() + "'"),
                         what + " paste");
         EXPECT_EQ(fs::symlink_status(asset).type(), fs::file_type::regular) << what;
         EXPECT_EQ(read_text(asset), vellora::test::png_picture()) << what;
         fs::remove(asset);
       }},
      {data / "feedback_queue.json.tmp",
       [&](const std::string& what, const std::function<void()>&) {
         auto sent = invoke("feedback_submit", {{"input", {{"category", "bug"}, {"message", "Không lưu được sổ"}}}});
         expect_answered(sent, what);
         EXPECT_EQ(sent.value["status"], "queued") << what << ": " << sent.value.dump();
         EXPECT_EQ(fs::symlink_status(data / "feedback_queue.json").type(), fs::file_type::regular) << what;
       }},
      {data / "dialog-folders.json.tmp",
       [&](const std::string& what, const std::function<void()>&) {
         expect_answered(invoke("file_pick_open", {{"kind", "image"}}, "--pick '" + picture.string() + "'"), what);
         EXPECT_EQ(fs::symlink_status(data / "dialog-folders.json").type(), fs::file_type::regular) << what;
       }},
  };
  for (const auto& road : roads) {
    for (const char* kind : kPlantedKinds) {
      const std::string what = road.name.filename().string() + " as a " + kind;
      SCOPED_TRACE(what);
      auto replant = [&] { plant(kind, road.name); };
      replant();
      road.run(what, replant);
      EXPECT_EQ(outside_files(), before) << what;
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "gone"))) << what;
      fs::remove(road.name);
    }
  }
}

TEST_F(PlantedNamesCli, WhatIsNoFileAtTheIndexsLogOrJournalIsToldByNameForGood) {
  ASSERT_EQ(invoke("library_list", {{"all", true}}).status, 0);
  const fs::path index = data / "index.sqlite";
  ASSERT_EQ(fs::symlink_status(index).type(), fs::file_type::regular);

  std::vector<std::pair<fs::path, std::string>> cases;
  for (const char* side : {"index.sqlite-wal", "index.sqlite-journal"}) {
    for (const char* kind : kPlantedKinds) cases.emplace_back(data / side, kind);
  }
  // The index itself moved out of the folder, a link left in its place.
  cases.emplace_back(index, "index elsewhere");

  for (const auto& [name, kind] : cases) {
    const std::string what = name.filename().string() + " as a " + kind;
    SCOPED_TRACE(what);
    if (kind == "index elsewhere") {
      fs::rename(index, outside / "index.sqlite");
      fs::create_symlink(outside / "index.sqlite", index);
    } else {
      plant(kind, name);
    }
    const auto before = outside_files();
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto reply = invoke("library_list", {{"all", true}});
      ASSERT_NE(reply.status, 124) << what << ": no answer";
      ASSERT_EQ(reply.status, 1) << what << ": " << reply.value.dump() << reply.err;
      EXPECT_EQ(reply.value["code"], "E_IO") << reply.value.dump();
      EXPECT_EQ(reply.value["retryable"], false) << reply.value.dump();
      EXPECT_EQ(reply.value["detail"]["name"], name.filename().string()) << reply.value.dump();
      EXPECT_NE(reply.value["message"].get<std::string>().find(name.string()), std::string::npos) << reply.value.dump();
    }
    EXPECT_EQ(outside_files(), before) << what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "gone"))) << what;
    fs::remove(name);
    if (kind == "index elsewhere") fs::rename(outside / "index.sqlite", index);
    // Taken away, the library opens as before.
    EXPECT_EQ(invoke("library_list", {{"all", true}}).status, 0) << what;
  }
}
