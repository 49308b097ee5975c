// The model cache against a fake dataset host on 127.0.0.1 and fake
// converter scripts.
#include "services/models3d/model_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "support/model_fakes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;
using vellora::test::Converts;
using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

// The fake converters put a "# name" line before a copy of what they were given. Finding this text
// after that line therefore shows both which converter ran and that it read the right scene.
const std::string kUsd = "#usda 1.0\ndef Mesh \"chair\" {}\n";

// Members are built in the order they are declared, so `dir` must stay first: the cache path and
// the converter scripts are both derived from it. `cache_dir` is only a path at this point, which
// lets a test put a plain file where its parent folder should be.
struct ModelCacheTest : ::testing::Test {
  TempDir dir;
  fs::path cache_dir = dir / "data" / "nvidia-3d-cache";
  test::FakeDataset dataset;
  test::FakeConverters converters{dir.path()};
  // Both limits are copied into a cache when it is built. A test has to change them before it
  // calls cache() or cache_again(); a later change does not reach a cache it already holds.
  std::chrono::milliseconds deadline = 20s;
  std::chrono::milliseconds convert_limit = 60s;

  // The default is two working converters and two known models. Tests may switch a converter
  // later, even after the cache was built, because the scripts are run afresh for each conversion.
  void SetUp() override {
    dataset.models = {{"Chair_01", kUsd}, {"Table-2", "#usda 1.0\ntable\n"}};
    converters.set("usd2obj", Converts::Writes);
    converters.set("blender", Converts::Writes);
  }
  // Starts the host, so a test calls this once and sets up how the host answers beforehand.
  // cache_again() needs a started host too, since it asks for the origin.
  ModelCache cache() {
    dataset.start();
    return cache_again();
  }
  // Another cache of the same folder and host, with the limits as they are now.
  ModelCache cache_again() {
    return ModelCache(cache_dir, {.dataset_origin = dataset.origin(), .deadline = deadline},
                      UsdConverter({.usd2obj = converters.path_of("usd2obj"),
                                    .blender = converters.path_of("blender"),
                                    .time_limit = convert_limit}));
  }
  // The error code overload makes a folder that does not exist read as an empty list instead of
  // throwing. The names are sorted because directory order is unspecified, and they include
  // folders such as ".converting".
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache_dir, ec)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
  }
  // The outer sentence that a failed download gets in fetch_model, with the lower-level reason as
  // `inner`. Tests that cannot know the whole reason pass just its beginning and compare a prefix.
  std::string download_failure(const std::string& id, const std::string& inner) const {
    return "Không tải được geometries.usd của '" + id + "' từ Hugging Face: " + inner;
  }
};

TEST_F(ModelCacheTest, FetchDownloadsConvertsAndThenAnswersFromTheCache) {
  auto models = cache();
  auto first = models.fetch_model("Chair_01");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (cache_dir / "Chair_01.obj").string());
  EXPECT_EQ(read_text(*first).find("# usd2obj\n" + kUsd), 0u);
  // The finished model is the only entry: the downloaded scene and the intermediate output must
  // both be gone by the time the fetch answers.
  EXPECT_EQ(files(), std::vector<std::string>{"Chair_01.obj"});
  EXPECT_EQ(converters.runs(), std::vector<std::string>{"usd2obj 2"});

  auto again = models.fetch_model("Chair_01");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // The counts are unchanged from the first fetch, so the second answer came from the file alone,
  // without a request or a converter run.
  EXPECT_EQ(dataset.hits("Chair_01"), 1);
  EXPECT_EQ(converters.runs().size(), 1u);
  EXPECT_EQ(models.list_cached(), std::vector<std::string>{"Chair_01"});
}

// The limit is exclusive: 65 bytes are served as they are, while 64 bytes are treated as no model
// and fetched again. The content checks tell the two apart, as the first file keeps its filler and
// the second is replaced by converted text.
TEST_F(ModelCacheTest, OnlyAnObjAbove64BytesCountsAsCached) {
  auto models = cache();
  write_text(cache_dir / "Chair_01.obj", std::string(65, 'v'));
  write_text(cache_dir / "Table-2.obj", std::string(64, 'v'));
  ASSERT_TRUE(models.fetch_model("Chair_01"));
  ASSERT_TRUE(models.fetch_model("Table-2"));
  EXPECT_EQ(dataset.hits("Chair_01"), 0);
  EXPECT_EQ(read_text(cache_dir / "Chair_01.obj"), std::string(65, 'v'));
  EXPECT_EQ(dataset.hits("Table-2"), 1);
  EXPECT_EQ(read_text(cache_dir / "Table-2.obj").find("# usd2obj\n#usda 1.0\ntable\n"), 0u);
}

TEST_F(ModelCacheTest, MissingModelLeavesNothingBehind) {
  auto models = cache();
  // Five bytes are too few to count as cached, so the fetch does go to the host. The file also
  // shows that a failed download leaves whatever stood at the final name untouched.
  write_text(cache_dir / "Gone.obj", "small");
  auto out = models.fetch_model("Gone");
  ASSERT_FALSE(out);
  std::string url =
      dataset.origin() + "/datasets/nvidia/simready-assets/resolve/main/Gone/simready_usd/payloads/geometries.usd";
  EXPECT_EQ(out.error(), download_failure("Gone", "Không tải được dữ liệu từ " + url + ": HTTP status 404"));
  EXPECT_EQ(files(), std::vector<std::string>{"Gone.obj"});
  EXPECT_EQ(read_text(cache_dir / "Gone.obj"), "small");
  EXPECT_TRUE(converters.runs().empty());
}

TEST_F(ModelCacheTest, DownloadPastTheDeadlineIsRemoved) {
  deadline = 300ms;  // the fake host stalls until released
  auto models = cache();
  auto out = models.fetch_model("stalled");
  // Opened only after the fetch has answered, so nothing but the deadline can have ended the
  // download. It then lets the waiting host go on.
  dataset.release.open();
  ASSERT_FALSE(out);
  // rfind with position 0 matches only at the start of the text, so this is a prefix check. The
  // write error's own reason follows the prefix and is left open.
  EXPECT_EQ(out.error().rfind(download_failure("stalled", "Lỗi ghi dữ liệu tải xuống: "), 0), 0u) << out.error();
  EXPECT_TRUE(files().empty());
}

TEST_F(ModelCacheTest, UnreachableHostIsADownloadFailure) {
  auto models = cache();
  // Stopped after the cache was built, so the cache holds a well-formed origin at which nobody
  // answers any more.
  dataset.server.stop();
  auto out = models.fetch_model("Chair_01");
  ASSERT_FALSE(out);
  // The prefix ends at the origin because the connection error that comes later in the message
  // depends on the system.
  EXPECT_EQ(out.error().rfind(download_failure("Chair_01", "Không tải được dữ liệu từ " + dataset.origin()), 0), 0u)
      << out.error();
  EXPECT_TRUE(files().empty());
}

TEST_F(ModelCacheTest, FailedConversionKeepsTheOldModelAndDropsTheDownload) {
  converters.set("usd2obj", Converts::Fails);
  converters.set("blender", Converts::Fails);
  auto models = cache();
  // Three bytes do not count as a cached model, so the fetch downloads and converts. They must
  // still survive, which means the final name is not touched before a conversion has succeeded.
  write_text(cache_dir / "Chair_01.obj", "old");
  auto out = models.fetch_model("Chair_01");
  ASSERT_FALSE(out);
  // One sentence for each converter tried, in the order they ran, joined by a space.
  EXPECT_EQ(out.error(),
            "Bộ chuyển OpenUSD (usd2obj) báo lỗi khi chuyển tệp này sang OBJ. "
            "Bộ chuyển OpenUSD (blender) báo lỗi khi chuyển tệp này sang OBJ.");
  EXPECT_EQ(read_text(cache_dir / "Chair_01.obj"), "old");
  EXPECT_EQ(files(), std::vector<std::string>{"Chair_01.obj"});
  // Both were tried, `usd2obj` first, so its failure alone does not end the conversion.
  EXPECT_EQ(converters.runs(), (std::vector<std::string>{"usd2obj 2", "blender 6"}));
}

// Which converter's result is taken: Blender runs only when `usd2obj` gave
// no file with exit code 0, and a file is never taken without exit code 0.
TEST_F(ModelCacheTest, ConvertersRunInOrderUntilOneSucceeds) {
  struct Case {
    const char* name;
    std::optional<Converts> usd2obj;  // none: not installed
    Converts blender;
    std::vector<std::string> runs;
    const char* made_by;  // nullptr: the conversion fails
    // Compared only in rows where `made_by` is null; the rows that succeed leave it empty.
    std::vector<ConvertFailure> failures = {};
  };
  using F = ConvertFailure;
  // A converter that is not installed makes no attempt, so the last row expects one failure and
  // not two. The rows where a converter writes but fails leave a file behind with a bad exit code,
  // which must count as Failed and not as a result.
  const Case cases[] = {
      {"usd2obj works", Converts::Writes, Converts::Writes, {"usd2obj 2"}, "usd2obj"},
      {"usd2obj missing", std::nullopt, Converts::Writes, {"blender 6"}, "blender"},
      {"usd2obj silent", Converts::Silent, Converts::Writes, {"usd2obj 2", "blender 6"}, "blender"},
      {"usd2obj writes but fails", Converts::WritesFails, Converts::Writes, {"usd2obj 2", "blender 6"}, "blender"},
      {"usd2obj writes nothing", Converts::WritesEmpty, Converts::Writes, {"usd2obj 2", "blender 6"}, "blender"},
      {"both write but fail",
       Converts::WritesFails,
       Converts::WritesFails,
       {"usd2obj 2", "blender 6"},
       nullptr,
       {F::Failed, F::Failed}},
      {"both silent",
       Converts::Silent,
       Converts::Silent,
       {"usd2obj 2", "blender 6"},
       nullptr,
       {F::NoOutput, F::NoOutput}},
      {"usd2obj missing, blender silent", std::nullopt, Converts::Silent, {"blender 6"}, nullptr, {F::NoOutput}},
  };
  // One cache serves all rows, so "local_scene.obj" from an earlier success is still there when
  // the failing rows run. They must report the failure and not hand out that older model.
  auto models = cache();
  write_text(dir / "scene.usd", kUsd);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.usd2obj) converters.set("usd2obj", *c.usd2obj);
    else converters.remove("usd2obj");
    converters.set("blender", c.blender);
    // The run log grows across conversions, so it is emptied for each row to hold that row's runs
    // alone.
    converters.forget_runs();
    auto out = models.convert_local_usd(dir / "scene.usd");
    EXPECT_EQ(converters.runs(), c.runs);
    if (c.made_by) {
      ASSERT_TRUE(out) << out.error().message;
      // The first line names the converter whose output was taken, and the scene text after it
      // shows that the output is complete up to there.
      EXPECT_EQ(read_text(*out).rfind(std::string("# ") + c.made_by + "\n" + kUsd, 0), 0u);
    } else {
      ASSERT_FALSE(out);
      ASSERT_TRUE(out.error().conversion);
      std::vector<ConvertFailure> failures;
      for (const auto& attempt : out.error().conversion->attempts) failures.push_back(attempt.failure);
      EXPECT_EQ(failures, c.failures);
      // Blender is installed in every row and is tried last, so a conversion that failed always
      // ends with its attempt.
      EXPECT_EQ(out.error().conversion->attempts.back().converter, "blender");
    }
  }
}

TEST_F(ModelCacheTest, ALeftoverOutputIsNeverTakenForANewConversion) {
  converters.set("usd2obj", Converts::Silent);
  converters.set("blender", Converts::Silent);
  auto models = cache();
  // These are names a conversion might use for its output. At 100 bytes both files pass the size
  // check for a model, so they have to be ruled out for being old, not for being small.
  write_text(cache_dir / "Chair_01_tmp.obj", std::string(100, 'v'));
  write_text(cache_dir / "local_scene.obj", std::string(100, 'v'));
  write_text(dir / "scene.usd", kUsd);
  EXPECT_FALSE(models.fetch_model("Chair_01"));
  // The leftover must not have been moved to the final name after the silent converters ended
  // without writing anything.
  EXPECT_FALSE(fs::exists(cache_dir / "Chair_01.obj"));
  EXPECT_FALSE(models.convert_local_usd(dir / "scene.usd"));
}

// The hanging converter has written its output before it waits: only being
// stopped at the limit keeps that file from counting as a result.
TEST_F(ModelCacheTest, AConverterPastItsTimeLimitCountsAsFailed) {
  converters.set("usd2obj", Converts::Hangs);
  converters.set("blender", Converts::Fails);
  dataset.start();
  write_text(dir / "scene.usd", kUsd);
  // Only the converter that never ends may meet the limit, and that after it
  // has started: on a machine too loaded for either converter to start (or
  // the failing one to end) within it, the conversion is tried again with
  // twice the time.
  const std::vector<std::string> both_ran{"usd2obj 2", "blender 6"};
  LocalModelResult out;
  // The limit runs 2 s, 4 s, 8 s and so on up to 128 s, the first value past two minutes, where
  // the loop gives up and lets the checks below decide. Each round needs a new cache because the
  // limit is fixed when the converter is built.
  for (convert_limit = 2s;; convert_limit *= 2) {
    converters.forget_runs();
    out = cache_again().convert_local_usd(dir / "scene.usd");
    ASSERT_FALSE(out);
    ASSERT_TRUE(out.error().conversion);
    // Both scripts must have logged their start, and Blender must have failed by itself. Otherwise
    // the limit also cut off Blender, and the expected message would not fit.
    bool in_time =
        converters.runs() == both_ran && out.error().conversion->attempts.back().failure == ConvertFailure::Failed;
    if (in_time || convert_limit >= 2min) break;
  }
  // The message states the limit in whole seconds, so the expected text follows the round that
  // ended the loop: "2" on an idle machine, "4" after one retry.
  auto seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(convert_limit).count());
  EXPECT_EQ(out.error().message, "Bộ chuyển OpenUSD (usd2obj) chạy quá " + seconds +
                                     " giây nên đã bị dừng. "
                                     "Bộ chuyển OpenUSD (blender) báo lỗi khi chuyển tệp này sang OBJ.");
  EXPECT_EQ(converters.runs(), both_ran);
}

TEST_F(ModelCacheTest, PickedFilesConvertIntoTheirLocalName) {
  auto models = cache();
  write_text(dir / "Bài giảng.usdc", kUsd);
  auto out = models.convert_local_usd(dir / "Bài giảng.usdc");
  ASSERT_TRUE(out) << out.error().message;
  // Each character that is not kept becomes one underscore, however many bytes it has: "à", the
  // space and "ả" give "B_i_gi_ng".
  EXPECT_EQ(*out, (cache_dir / "local_B_i_gi_ng.obj").string());
  auto again = models.convert_local_usd(dir / "Bài giảng.usdc");
  ASSERT_TRUE(again);
  // A picked file is converted every time, unlike a fetched model, since a file of the same name
  // may have changed in between.
  EXPECT_EQ(converters.runs().size(), 2u);
  // The ".converting" folder stays after a picked file was converted. It is no model, so
  // list_cached() must leave it out.
  EXPECT_EQ(files(), (std::vector<std::string>{".converting", "local_B_i_gi_ng.obj"}));
  EXPECT_EQ(models.list_cached(), std::vector<std::string>{"local_B_i_gi_ng"});

  // What holds no file to convert is told by its name alone, as every
  // reader of a picked file tells it, before any converter runs.
  fs::create_directory(dir / "folder.usd");
  // Opening a FIFO for reading blocks until a writer comes, so a check that simply opened the
  // picked path would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo.usd").c_str(), 0600), 0);
  const std::pair<const char*, const char*> refusals[] = {
      {"folder.usd", "Không mở được “folder.usd” vì đó không phải là một tệp"},
      {"fifo.usd", "Không mở được “fifo.usd” vì đó không phải là một tệp"},
      {"nothing.usd", "Không tìm thấy tệp “nothing.usd”"},
  };
  for (const auto& [name, told] : refusals) {
    auto refused = models.convert_local_usd(dir / name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, told);
    ASSERT_TRUE(refused.error().unreadable);
    EXPECT_EQ(refused.error().unreadable->message, told);
    // An empty `conversion` tells the caller that no converter was tried; `unreadable` carries the
    // reason instead.
    EXPECT_FALSE(refused.error().conversion);
  }
  EXPECT_EQ(converters.runs().size(), 2u);
}

// Whatever a converter started is gone once the conversion has ended, also
// a helper in a session of its own, and also when the converter was stopped
// at its time limit.
TEST_F(ModelCacheTest, AConvertersHelpersDoNotOutliveIt) {
  struct Case {
    const char* what;
    Converts how;
    bool converts;
  } cases[] = {
      {"a helper in its group", Converts::LeavesHelper, true},
      {"a helper in its own session", Converts::LeavesSessionHelper, true},
      {"a helper in its own session of a converter past its limit", Converts::HangsWithSessionHelper, false},
  };
  dataset.start();
  write_text(dir / "scene.usd", kUsd);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the pid left by the previous row, so that a helper which never started is not
    // mistaken for one that has already ended.
    fs::remove(converters.helper_pid);
    converters.set("usd2obj", c.how);
    // With Blender failing, a conversion can succeed only through the `usd2obj` script that
    // started the helper.
    converters.set("blender", Converts::Fails);
    // Only the converter that never ends meets its limit, and that after it
    // has started its helper: on a machine too loaded for that, the
    // conversion is tried again with twice the time.
    convert_limit = c.converts ? std::chrono::milliseconds(10min) : std::chrono::milliseconds(1s);
    EXPECT_EQ(cache_again().convert_local_usd(dir / "scene.usd").has_value(), c.converts);
    // Runs only for the hanging row, and only while no helper has written its pid. The limit
    // doubles from 1 s and passes two minutes at 128 s, which ends the loop.
    while (!c.converts && read_text(converters.helper_pid).empty() && convert_limit < 2min) {
      convert_limit *= 2;
      EXPECT_FALSE(cache_again().convert_local_usd(dir / "scene.usd"));
    }
    int pid = std::stoi(read_text(converters.helper_pid));
    // Zero and negative numbers address whole process groups in kill(), and 1 is the init process,
    // so no such value may reach the checks or the kill below.
    ASSERT_GT(pid, 1);
    // Reaped before the conversion answered (a helper left alone would
    // sleep on for 1000 s).
    EXPECT_TRUE(test::process_ended(pid)) << "helper " << pid;
    // If the check above failed, the helper is ended here so that it does not outlast the test
    // run.
    if (!test::process_ended(pid)) ::kill(pid, SIGKILL);
  }
}

// A link at the output would make any file this user can read the model.
TEST_F(ModelCacheTest, AnOutputThatIsALinkIsRefusedAndRemoved) {
  // The target is over 64 bytes, so a size check that followed the link would accept it as a
  // model.
  write_text(converters.link_target, std::string(100, 's'));
  converters.set("usd2obj", Converts::WritesLink);
  converters.set("blender", Converts::WritesLink);
  auto models = cache();
  write_text(dir / "scene.usd", kUsd);
  auto local = models.convert_local_usd(dir / "scene.usd");
  ASSERT_FALSE(local);
  // The link is judged by what it is, not by the converter's exit code or by the file it points
  // to.
  EXPECT_EQ(local.error().conversion->last(), ConvertFailure::NotAFile);
  auto fetched = models.fetch_model("Chair_01");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(files(), std::vector<std::string>{".converting"});
  // The refused link is removed from the working folder, not just left out of the cache.
  EXPECT_TRUE(fs::is_empty(cache_dir / ".converting"));
  // Removing the output must act on the link itself, so the file it points to keeps its content.
  EXPECT_EQ(read_text(converters.link_target), std::string(100, 's'));
}

// A picked file converted once stays usable when converting it again fails.
TEST_F(ModelCacheTest, AFailedReconversionKeepsThePickedFilesModel) {
  auto models = cache();
  write_text(dir / "scene.usd", kUsd);
  auto first = models.convert_local_usd(dir / "scene.usd");
  ASSERT_TRUE(first) << first.error().message;
  std::string made = read_text(*first);
  // Three ways to fail: no success at all, a file with a bad exit code, and success without a
  // file. The second would overwrite the earlier model if converters wrote straight to the final
  // name.
  for (Converts how : {Converts::Fails, Converts::WritesFails, Converts::Silent}) {
    converters.set("usd2obj", how);
    converters.set("blender", how);
    EXPECT_FALSE(models.convert_local_usd(dir / "scene.usd"));
    EXPECT_EQ(read_text(*first), made);
  }
  EXPECT_EQ(models.list_cached(), std::vector<std::string>{"local_scene"});
}

TEST_F(ModelCacheTest, CacheFolderThatCannotBeMadeIsReported) {
  auto models = cache();
  // A plain file at "data" makes it impossible to create the cache folder below it, whatever
  // rights the user has.
  write_text(dir / "data", "a file where the data folder should be");
  write_text(dir / "scene.usd", kUsd);
  auto fetched = models.fetch_model("Chair_01");
  ASSERT_FALSE(fetched);
  const std::string refused = "Không tạo được thư mục cache 3D " + cache_dir.string() + ": ";
  EXPECT_EQ(fetched.error().rfind(refused, 0), 0u) << fetched.error();
  auto converted = models.convert_local_usd(dir / "scene.usd");
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message.rfind(refused, 0), 0u) << converted.error().message;
  // The folder is made before the download starts, so a cache that cannot store anything sends no
  // request.
  EXPECT_EQ(dataset.hits("Chair_01"), 0);
}

// The second fetch of a model waits for the first and finds it cached.
TEST_F(ModelCacheTest, ConcurrentFetchesOfOneModelDownloadOnce) {
  // The host counts a request but holds its answer until `hold` opens, which keeps the first fetch
  // in the middle of its download.
  dataset.holding = true;
  auto models = cache();
  ModelResult first, second;
  std::thread a([&] { first = models.fetch_model("Chair_01"); });
  while (dataset.hits("Chair_01") == 0) std::this_thread::yield();
  std::thread b([&] { second = models.fetch_model("Chair_01"); });
  while (models.callers_on("Chair_01.obj") < 2) std::this_thread::yield();
  // Opened only once both callers are counted on this file. Opened earlier, the first fetch might
  // finish before the second begins, and the test would merely show an ordinary cache hit.
  dataset.hold.open();
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(dataset.hits("Chair_01"), 1);
  // The count returns to zero, so an entry for a file does not stay in use after its last caller
  // has left.
  EXPECT_EQ(models.callers_on("Chair_01.obj"), 0u);
}

TEST_F(ModelCacheTest, DifferentModelsFetchSideBySide) {
  // Neither answer can arrive before `hold` opens, and it opens only after both requests were
  // seen. If fetches of different models waited for each other, the second request would never
  // come and the test would hang.
  dataset.holding = true;
  auto models = cache();
  ModelResult chair, table;
  std::thread a([&] { chair = models.fetch_model("Chair_01"); });
  std::thread b([&] { table = models.fetch_model("Table-2"); });
  // Both requests are in flight at once before either is answered.
  while (dataset.hits("Chair_01") == 0 || dataset.hits("Table-2") == 0) std::this_thread::yield();
  dataset.hold.open();
  a.join();
  b.join();
  ASSERT_TRUE(chair) << chair.error();
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(files(), (std::vector<std::string>{"Chair_01.obj", "Table-2.obj"}));
}

TEST_F(ModelCacheTest, ConvertersAreFoundOnPath) {
  dataset.start();
  // The converter gets no paths and is built before PATH changes, so it has to look up the
  // programs when it converts and not when it is constructed.
  ModelCache models(cache_dir, {.dataset_origin = dataset.origin()}, UsdConverter());
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (converters.bin.string() + ":" + saved).c_str(), 1);
  // The folder of fakes stands first in PATH, so they win over converters that are really
  // installed. PATH is restored before the checks, since a failed ASSERT leaves the test at once.
  auto out = models.fetch_model("Chair_01");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(converters.runs(), std::vector<std::string>{"usd2obj 2"});
}

}  // namespace
