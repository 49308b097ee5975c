// The 3-D model commands through the dispatcher, against a fake dataset host
// on 127.0.0.1 and fake converters.
#include "commands/models3d_cmd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "services/document/sha256.h"
#include "services/models3d/usd_convert.h"
#include "support/fake_clock.h"
#include "support/model_fakes.h"
#include "support/temp_dir.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::Converts;
using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

// Building the core is left to start(), so that a test can first change config or the converters.
// The order of the members matters: the paths and converters are built from dir, and core stands
// last so that it is destroyed first, while the folder, the dataset host and the converters it
// uses still exist.
struct ModelCommands : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path cache_dir = data / "nvidia-3d-cache";
  // Shared with the core, so a path pushed here by a test is what the next pick command receives.
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  test::FakeDataset dataset;
  test::FakeConverters converters{dir.path()};
  Config config;
  std::unique_ptr<Core> core;

  // With usd2obj writing and blender failing, a conversion that succeeds can only have come from
  // usd2obj. Tests that need another outcome change the converters themselves.
  void SetUp() override {
    dataset.models = {{"Chair_01", "#usda 1.0\nchair\n"}};
    dataset.start();
    converters.set("usd2obj", Converts::Writes);
    converters.set("blender", Converts::Fails);
    config.model_dataset_origin = dataset.origin();
    config.model_usd2obj_program = converters.path_of("usd2obj");
    config.model_blender_program = converters.path_of("blender");
  }
  void start() {
    auto created =
        Core::create(data, std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>(), config, dialogs);
    ASSERT_TRUE(created);
    core = std::move(*created);
  }
  IpcReply call(const std::string& name, const json& args = json::object()) {
    return core->invoke_and_wait(IpcRequest{name, args.dump(), {}});
  }
  // For a reply of another kind this records a failure and returns a null value. A test that then
  // looks up e["code"] gets null and fails its comparison, instead of throwing on a body that is
  // no error.
  static json error(const IpcReply& r) {
    EXPECT_EQ(r.kind, IpcReply::Kind::Error) << r.body;
    return r.kind == IpcReply::Kind::Error ? json::parse(r.body) : json();
  }
  // Each line of the log is a JSON object of its own. If the log does not exist yet the stream
  // reads nothing and the result is empty, which is how tests see that nothing was logged.
  std::vector<json> log_lines() {
    std::ifstream in(data / "logs/app.log");
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  // Runs the real pick command with a scripted answer, since the convert command takes a token and
  // not a path. With for_save the token comes from the save dialog and stands for writing, which
  // the convert command must refuse.
  std::string pick(const fs::path& path, bool for_save = false) {
    dialogs->push(path);
    auto r = for_save ? call("file_pick_save", {{"kind", "model3d"}, {"defaultName", "x"}})
                      : call("file_pick_open", {{"kind", "model3d"}});
    EXPECT_EQ(r.kind, IpcReply::Kind::Json) << r.body;
    return json::parse(r.body)["token"].get<std::string>();
  }
  // The command-log lines of the model commands only (picks log too).
  std::vector<std::pair<std::string, std::string>> model_log() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : log_lines()) {
      std::string cmd = line["cmd"];
      if (cmd.starts_with("nvidia_")) out.emplace_back(cmd, line["code"]);
    }
    return out;
  }
};

using Log = std::vector<std::pair<std::string, std::string>>;

TEST_F(ModelCommands, ListingAnEmptyCacheAnswersAnEmptyArray) {
  start();
  auto r = call("nvidia_list_cached");
  ASSERT_EQ(r.kind, IpcReply::Kind::Json);
  EXPECT_EQ(r.body, "[]");
  EXPECT_EQ(model_log(), (Log{{"nvidia_list_cached", "OK"}}));
  // Listing only reads: it must not create the cache folder.
  EXPECT_FALSE(fs::exists(cache_dir));
}

TEST_F(ModelCommands, FetchedModelBecomesAnObjAssetOfTheLesson) {
  start();
  // A bad lesson id is refused before any request, and leaves no cache
  // folder and no log line behind.
  auto r = call("nvidia_fetch", {{"lessonId", "bad id"}, {"assetId", "Chair_01"}});
  auto e = error(r);
  EXPECT_EQ(e["code"], "E_ID");
  EXPECT_EQ(e["message"], "Mã không hợp lệ");
  EXPECT_EQ(dataset.hits("Chair_01"), 0);
  EXPECT_FALSE(fs::exists(cache_dir));
  EXPECT_TRUE(model_log().empty());

  r = call("nvidia_fetch", {{"lessonId", "les_1"}, {"assetId", "Chair_01"}});
  ASSERT_EQ(r.kind, IpcReply::Kind::Json) << r.body;
  // The expected hash is taken from the cached OBJ instead of being written out here, so the test
  // holds whatever the fake converter produces. The same hash names the asset file in the lesson,
  // which must have the same content as the cached one.
  std::string obj = read_text(cache_dir / "Chair_01.obj");
  EXPECT_EQ(json::parse(r.body),
            (json{{"assetHash", sha256_hex(obj)}, {"ext", "obj"}, {"mime", "model/obj"}, {"bytes", obj.size()}}));
  EXPECT_EQ(read_text(data / "lessons/les_1/assets" / (sha256_hex(obj) + ".obj")), obj);
  EXPECT_EQ(dataset.hits("Chair_01"), 1);

  auto listed = call("nvidia_list_cached");
  EXPECT_EQ(listed.body, R"(["Chair_01"])");
  EXPECT_EQ(model_log(), (Log{{"nvidia_fetch", "OK"}, {"nvidia_list_cached", "OK"}}));
}

TEST_F(ModelCommands, FetchFailuresAreFixedErrorsWithoutLogLines) {
  start();
  struct Case {
    std::string asset_id;
    std::string code;
    std::string message;
    bool retryable;
  };
  // The first two ids are refused for their form, and for "a.b" the test checks that no request
  // went out. "Unknown_9" is well formed but not in the dataset, so it costs one request and fails
  // as a network error that may be retried.
  const Case cases[] = {
      {"", "E_INPUT", "Mã mô hình NVIDIA không hợp lệ", false},
      {"a.b", "E_INPUT", "Mã mô hình NVIDIA chứa ký tự không được phép", false},
      {"Unknown_9", "E_NETWORK", "Không tải hoặc chuyển đổi được mô hình NVIDIA", true},
  };
  for (const auto& c : cases) {
    auto e = error(call("nvidia_fetch", {{"lessonId", "les_1"}, {"assetId", c.asset_id}}));
    EXPECT_EQ(e, (json{{"code", c.code}, {"message", c.message}, {"retryable", c.retryable}})) << c.asset_id;
  }
  EXPECT_EQ(dataset.hits("a.b"), 0);
  EXPECT_EQ(dataset.hits("Unknown_9"), 1);
  // The model can now be downloaded, but neither converter succeeds, blender failing since SetUp.
  // The caller gets the same code as for a failed download.
  converters.set("usd2obj", Converts::Fails);
  EXPECT_EQ(error(call("nvidia_fetch", {{"lessonId", "les_1"}, {"assetId", "Chair_01"}}))["code"], "E_NETWORK");
  EXPECT_TRUE(model_log().empty());
  // A missing argument is refused while the arguments are decoded, so the reply is a Refusal and
  // not an Error with a code.
  EXPECT_EQ(call("nvidia_fetch", {{"lessonId", "les_1"}}).kind, IpcReply::Kind::Refusal);
}

TEST_F(ModelCommands, PickedUsdConvertsIntoTheLesson) {
  start();
  write_text(dir / "Cái ghế.usd", "#usda 1.0\nghế\n");
  auto token = pick(dir / "Cái ghế.usd");
  auto first = call("nvidia_convert_picked", {{"lessonId", "les_1"}, {"token", token}});
  ASSERT_EQ(first.kind, IpcReply::Kind::Json) << first.body;
  // A reading token serves again within its life; the same output, the same asset.
  auto second = call("nvidia_convert_picked", {{"lessonId", "les_1"}, {"token", token}});
  EXPECT_EQ(second.body, first.body);
  // The second call converts again instead of answering from the cache, so two runs are counted.
  EXPECT_EQ(converters.runs().size(), 2u);
  // The cached name is "local_" and the file's stem, with an underscore for each character that is
  // replaced: "Cái ghế" gives "C_i_gh_", where á, the space and ế become one underscore each,
  // however many bytes they take in UTF-8.
  EXPECT_EQ(json::parse(first.body)["assetHash"], sha256_hex(read_text(cache_dir / "local_C_i_gh_.obj")));
  EXPECT_EQ(call("nvidia_list_cached").body, R"(["local_C_i_gh_"])");
  EXPECT_EQ(model_log(),
            (Log{{"nvidia_convert_picked", "OK"}, {"nvidia_convert_picked", "OK"}, {"nvidia_list_cached", "OK"}}));
}

// Whatever stopped a picked file's conversion before or instead of a
// converter, the reply says it: how to install one, or which file or folder
// failed.
TEST_F(ModelCommands, ConvertFailuresAreErrorsWithoutLogLines) {
  // Both are removed before the core starts, so no case here can reach a converter; the empty list
  // of runs at the end confirms it.
  converters.remove("usd2obj");
  converters.remove("blender");
  start();
  struct Case {
    std::string name;
    // Runs between the pick and the conversion, so the token is issued for a good file and the
    // trouble appears only afterwards.
    std::function<void(const fs::path& picked)> after_pick;
    json told;
  };
  auto unsupported = [](std::string message) {
    return json{{"code", "E_UNSUPPORTED"}, {"message", std::move(message)}, {"retryable", false}};
  };
  // What holds no file to convert is told as every reader of a picked file
  // tells it: by its name.
  const Case cases[] = {
      {"no converter installed", [](const fs::path&) {}, unsupported(std::string(kNoUsdConverterMessage))},
      {"the picked file gone",
       [](const fs::path& picked) { fs::remove(picked); },
       {{"code", "E_NOT_FOUND"},
        {"message", "Không tìm thấy tệp “gone.usdz”"},
        {"retryable", false},
        {"detail", {{"name", "gone.usdz"}}}}},
      {"the picked file a folder now",
       [](const fs::path& picked) {
         fs::remove(picked);
         fs::create_directory(picked);
       },
       {{"code", "E_INPUT"},
        {"message", "Không mở được “folder.usdc” vì đó không phải là một tệp"},
        {"retryable", false},
        {"detail", {{"name", "folder.usdc"}, {"kind", "IsADirectory"}}}}},
      {"the cache folder refused",
       [&](const fs::path&) {
         // A plain file in the folder's place makes creating the folder fail with the system's
         // "Not a directory". Nothing in this test puts the folder back, so a case added after
         // this one would meet the same obstacle.
         fs::remove_all(cache_dir);
         write_text(cache_dir, "a file where the cache goes");
       },
       unsupported("Không tạo được thư mục cache 3D " + cache_dir.string() + ": Not a directory")},
  };
  // Paired with cases by index, and some names also appear in the expected messages. A case that
  // is added or moved needs its file name moved with it.
  const char* files[] = {"scene.usd", "gone.usdz", "folder.usdc", "refused.usd"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const fs::path picked = dir / files[i];
    write_text(picked, "#usda 1.0\n");
    auto token = pick(picked);
    c.after_pick(picked);
    auto e = error(call("nvidia_convert_picked", {{"lessonId", "les_1"}, {"token", token}}));
    EXPECT_EQ(e, c.told) << c.name;
  }

  // The path need not exist, because a save dialog names a file still to be written.
  auto save = pick(dir / "out.usd", true);
  auto e = error(call("nvidia_convert_picked", {{"lessonId", "les_1"}, {"token", save}}));
  EXPECT_EQ(e, (json{{"code", "E_TOKEN"}, {"message", "Token tệp sai loại thao tác"}, {"retryable", false}}));
  // Refused for the wrong direction, the token stays for its own.
  EXPECT_TRUE(core->state().file_tokens.take_file_token(save, true));
  EXPECT_TRUE(converters.runs().empty());
  EXPECT_TRUE(model_log().empty());
}

// Each way a converter can fail is told as it happened, naming the
// converter; none stores anything or writes a log line. Only the converter
// that never ends meets its time limit: the others have all the time a
// loaded machine may need.
TEST_F(ModelCommands, ConvertFailuresSayWhatHappened) {
  // With blender gone, usd2obj is the only converter left and the error has to name it.
  converters.remove("blender");
  // Gives the link's target real content, so that the link case is refused for being a link and
  // cannot pass as empty output.
  write_text(converters.link_target, std::string(100, 's'));
  write_text(dir / "scene.usd", "#usda 1.0\n");
  const std::string who = "Bộ chuyển OpenUSD (usd2obj)";
  // The cases fall into three groups: a timeout, which may be retried; a converter that reports
  // failure; and one that ends but leaves nothing usable. A missing and an empty output share one
  // message, while a folder and a link share another.
  struct Case {
    Converts how;
    json error;
  } cases[] = {
      {Converts::Hangs,
       {{"code", "E_TIMEOUT"},
        {"message", who + " chạy quá 0.3 giây nên đã bị dừng."},
        {"retryable", true},
        {"detail", {{"converter", "usd2obj"}, {"timeoutSec", 0.3}}}}},
      {Converts::Fails,
       {{"code", "E_UNSUPPORTED"},
        {"message", who + " báo lỗi khi chuyển tệp này sang OBJ."},
        {"retryable", false},
        {"detail", {{"converter", "usd2obj"}}}}},
      {Converts::Silent,
       {{"code", "E_UNSUPPORTED"},
        {"message", who + " chạy xong nhưng không tạo ra dữ liệu OBJ nào."},
        {"retryable", false},
        {"detail", {{"converter", "usd2obj"}}}}},
      {Converts::WritesEmpty,
       {{"code", "E_UNSUPPORTED"},
        {"message", who + " chạy xong nhưng không tạo ra dữ liệu OBJ nào."},
        {"retryable", false},
        {"detail", {{"converter", "usd2obj"}}}}},
      {Converts::WritesFolder,
       {{"code", "E_UNSUPPORTED"},
        {"message", who + " để lại ở chỗ tệp OBJ một thứ không phải tệp thường, nên không dùng được."},
        {"retryable", false},
        {"detail", {{"converter", "usd2obj"}}}}},
      {Converts::WritesLink,
       {{"code", "E_UNSUPPORTED"},
        {"message", who + " để lại ở chỗ tệp OBJ một thứ không phải tệp thường, nên không dùng được."},
        {"retryable", false},
        {"detail", {{"converter", "usd2obj"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    // The limit is the core's: each case has a core of its own.
    core.reset();
    // The 300 ms for the hanging converter is what the expected error shows as 0.3 seconds, in its
    // message and in timeoutSec; a change here must be made there too. The others get ten minutes.
    config.model_convert_time_limit_ms = c.how == Converts::Hangs ? 300 : 600'000;
    start();
    // Can be set after the core has started, because the behaviour counts when the converter runs.
    // The file is picked anew in each case, since tokens are kept in the core's state and the
    // previous core is gone.
    converters.set("usd2obj", c.how);
    auto e = error(call("nvidia_convert_picked", {{"lessonId", "les_1"}, {"token", pick(dir / "scene.usd")}}));
    EXPECT_EQ(e, c.error);
  }
  EXPECT_FALSE(fs::exists(data / "lessons/les_1/assets"));
  // The empty files, folders and links left by the failed runs must not be listed as cached
  // models.
  EXPECT_EQ(call("nvidia_list_cached").body, "[]");
  EXPECT_EQ(model_log(), (Log{{"nvidia_list_cached", "OK"}}));
}

// A cached model is read as the file it is: a link put in its place is
// refused, not followed to some other file of the user's.
TEST_F(ModelCommands, ACachedModelThatIsALinkIsNotStored) {
  start();
  write_text(dir / "secret.txt", std::string(100, 's'));
  // No command has run yet, so the cache folder has to be made by hand. The link takes the very
  // name under which a fetch of Chair_01 keeps its OBJ.
  fs::create_directories(cache_dir);
  fs::create_symlink(dir / "secret.txt", cache_dir / "Chair_01.obj");
  auto r = call("nvidia_fetch", {{"lessonId", "les_1"}, {"assetId", "Chair_01"}});
  EXPECT_EQ(r.kind, IpcReply::Kind::Error) << r.body;
  EXPECT_FALSE(fs::exists(data / "lessons/les_1/assets"));
  // The target must not be written through the link either, so its content is compared as well.
  EXPECT_EQ(read_text(dir / "secret.txt"), std::string(100, 's'));
}

TEST_F(ModelCommands, OversizedObjIsRefusedUnreadAndRemoved) {
  // Set before start(), which hands the configuration to the core. The source written below has
  // 200 bytes against this limit of 100.
  config.asset_max_bytes = 100;
  start();
  write_text(dir / "big.usd", std::string(200, '#'));
  auto e = error(call("nvidia_convert_picked", {{"lessonId", "les_1"}, {"token", pick(dir / "big.usd")}}));
  EXPECT_EQ(e["code"], "E_TOO_LARGE");
  EXPECT_FALSE(fs::exists(cache_dir / "local_big.obj"));
  EXPECT_FALSE(fs::exists(data / "lessons/les_1/assets"));
  // Unlike the conversion failures above, this one does leave a log line, with its code.
  EXPECT_EQ(model_log(), (Log{{"nvidia_convert_picked", "E_TOO_LARGE"}}));
}

}  // namespace
