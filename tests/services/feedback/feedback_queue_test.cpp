/*
 * Checks the saved feedback queue first as text and then as a file in a temporary folder. The text
 * tests pin the exact bytes written and which inputs are read back. The file tests change the
 * queue through FeedbackQueue and look at the result through the free load and save functions,
 * which work on the same path. Failures are real ones: a folder in the file's place, a disk that
 * takes no more bytes, and an exception thrown while the lock is held.
 */
#include "services/feedback/feedback_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

// The fields are given by position, in the same order as the ten keys of the file form. A test
// that needs to recognise its own item passes an attempts value other than 1.
QueuedFeedbackItem item(std::string client_id, std::uint32_t attempts = 1) {
  return QueuedFeedbackItem{
      std::move(client_id), "bug",    std::nullopt, "Bảng bị treo khi xoá", false, std::nullopt, std::nullopt,
      1700000000000,        attempts, std::nullopt};
}

// The ids run from vlf_1, the oldest, to vlf_n, the newest, so the ids left after a trim show
// which end was cut.
FeedbackQueueItems numbered(int n) {
  FeedbackQueueItems items;
  for (int i = 1; i <= n; ++i) items.push_back(item("vlf_" + std::to_string(i)));
  return items;
}

std::vector<std::string> ids(const FeedbackQueueItems& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.client_id);
  return out;
}

// The data folder is named but not created, so the tests start from a missing folder. queue is
// built from data and so must be declared after it.
struct FeedbackQueueFile : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  FeedbackQueue queue{data};
  fs::path file() const { return feedback_queue_path(data); }
  FeedbackQueueItems load() { return feedback_load_queue(data).value(); }
};

}  // namespace

TEST(FeedbackQueueFormat, FileFormListsTenKeysInOrderWithNullsAndNoTrailingNewline) {
  // This item fills every optional field while item("vlf_2") leaves them null, so both forms are
  // pinned. The time of -3 and the attempts of 4294967295, the largest 32-bit value, must come
  // through unchanged.
  QueuedFeedbackItem full{"vlf_1",      "ux",     5,  "Chữ \"đẹp\"\n", true,
                          "BoardView2", "lesson", -3, 4294967295u,     "Gửi quá nhanh"};
  std::string expected = R"([
  {
    "clientId": "vlf_1",
    "category": "ux",
    "rating": 5,
    "message": "Chữ \"đẹp\"\n",
    "includeDiagnostics": true,
    "screen": "BoardView2",
    "appMode": "lesson",
    "createdAtMs": -3,
    "attempts": 4294967295,
    "lastError": "Gửi quá nhanh"
  },
  {
    "clientId": "vlf_2",
    "category": "bug",
    "rating": null,
    "message": "Bảng bị treo khi xoá",
    "includeDiagnostics": false,
    "screen": null,
    "appMode": null,
    "createdAtMs": 1700000000000,
    "attempts": 1,
    "lastError": null
  }
])";
  FeedbackQueueItems items{full, item("vlf_2")};
  EXPECT_EQ(feedback_queue_file_form(items), expected);
  // Reading the expected text, and not the output just made, keeps the reader and the writer from
  // agreeing on the same mistake.
  EXPECT_EQ(parse_feedback_queue(expected), items);
  EXPECT_EQ(feedback_queue_json(items).dump(),
            R"([{"clientId":"vlf_1","category":"ux","rating":5,"message":"Chữ \"đẹp\"\n","includeDiagnostics":true,)"
            R"("screen":"BoardView2","appMode":"lesson","createdAtMs":-3,"attempts":4294967295,)"
            R"("lastError":"Gửi quá nhanh"},{"clientId":"vlf_2","category":"bug","rating":null,)"
            R"("message":"Bảng bị treo khi xoá","includeDiagnostics":false,"screen":null,"appMode":null,)"
            R"("createdAtMs":1700000000000,"attempts":1,"lastError":null}])");
}

TEST(FeedbackQueueFormat, ReadingRules) {
  // Leaves out attempts, the one required key that the cases then add, so "[{" + head + "}]" by
  // itself is the missing-key case.
  const std::string head = R"("clientId":"","category":"x","message":"m","includeDiagnostics":false,"createdAtMs":5)";
  // Optional keys may be absent and unknown ones are ignored, but a repeated known key is refused.
  // A record may also be an array of all ten values; nine are too few. Numbers must be integers
  // that fit their type: a rating of 255 passes and 300 does not, so reading checks the width of
  // the field and not the range of stars.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"[]", true},
      {" \t\r\n[]\r\n\t ", true},
      {"[{" + head + R"(,"attempts":0}])", true},
      {"[{" + head + R"(,"attempts":1,"extra":{"deep":[1,2]},"rating":255,"lastError":null}])", true},
      {R"([["vlf","bug",null,"m",true,null,null,5,1,null]])", true},
      {R"([["vlf","bug",null,"m",true,null,null,5,1]])", false},
      {"[{" + head + "}]", false},
      {"[{" + head + R"(,"attempts":1,"attempts":2}])", false},
      {"[{" + head + R"(,"attempts":1,"rating":300}])", false},
      {"[{" + head + R"(,"attempts":1,"rating":-1}])", false},
      {"[{" + head + R"(,"attempts":-1}])", false},
      {"[{" + head + R"(,"attempts":4294967296}])", false},
      {"[{" + head + R"(,"attempts":1.0}])", false},
      {R"([{"clientId":"","category":"x","message":"m","includeDiagnostics":false,"createdAtMs":5.5,"attempts":1}])",
       false},
      {"[{" + head + R"(,"attempts":1,"screen":7}])", false},
      {"[] x", false},
      {"[", false},
      {"{}", false},
      {"[1]", false},
      {"[{" + head + R"(,"attempts":1,"message":"\xff"}])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_feedback_queue(c.text).has_value(), c.valid) << c.text;
}

// Cut-off text, trailing text, missing keys and bytes that are not UTF-8 all read as an empty
// queue. Loading must not repair or delete the file.
TEST_F(FeedbackQueueFile, MissingOrInvalidFileIsAnEmptyQueueAndIsLeftAlone) {
  EXPECT_TRUE(load().empty());
  for (std::string bad : {"[{", "[] ]", "[{\"clientId\":\"a\"}]", "\xff\xfe"}) {
    write_text(file(), bad);
    EXPECT_TRUE(load().empty()) << bad;
    EXPECT_EQ(read_text(file()), bad);
  }
}

// Unlike damaged content, a folder at the path is an error for both load and enqueue. Treating it
// as an empty queue would promise a save that cannot happen.
TEST_F(FeedbackQueueFile, AFolderInPlaceOfTheFileIsRefusedByNameAndLeftAlone) {
  fs::create_directories(file());
  auto loaded = feedback_load_queue(data);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, ErrorCode::Input);
  EXPECT_FALSE(loaded.error().retryable);
  auto enqueued = queue.enqueue(item("vlf_new"));
  ASSERT_FALSE(enqueued);
  EXPECT_EQ(enqueued.error().code, ErrorCode::Input);
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(FeedbackQueueFile, EnqueueKeepsTwentyNewestAndReplacesTheSameClientInPlace) {
  // With 25 items a new one makes 26, so vlf_1 to vlf_6 are dropped and vlf_7 to vlf_25 stay with
  // the new one: 19 + 1 = 20. With 20 items only vlf_1 goes.
  struct Case {
    int before;
    std::string client_id;
    std::uint64_t size;
    std::vector<std::string> first, last;
  } cases[] = {
      {0, "vlf_new", 1, {"vlf_new"}, {"vlf_new"}},
      {20, "vlf_new", 20, {"vlf_2", "vlf_3"}, {"vlf_20", "vlf_new"}},
      {25, "vlf_new", 20, {"vlf_7", "vlf_8"}, {"vlf_25", "vlf_new"}},
      {5, "vlf_3", 5, {"vlf_1", "vlf_2"}, {"vlf_4", "vlf_5"}},
      // A replacement trims nothing, even in a hand-edited queue above 20.
      {25, "vlf_3", 25, {"vlf_1", "vlf_2"}, {"vlf_24", "vlf_25"}},
  };
  for (const auto& c : cases) {
    (void)fs::remove(file());
    if (c.before) write_text(file(), feedback_queue_file_form(numbered(c.before)));
    // The 7 marks the new item, as the stored ones have 1 attempt. Finding 7 under the id
    // afterwards shows that the old item was replaced and not merely kept.
    auto size = queue.enqueue(item(c.client_id, 7));
    ASSERT_TRUE(size) << size.error().message;
    EXPECT_EQ(*size, c.size);
    auto items = load();
    ASSERT_EQ(items.size(), c.size);
    auto got = ids(items);
    EXPECT_EQ(std::vector(got.begin(), got.begin() + static_cast<long>(c.first.size())), c.first) << c.before;
    EXPECT_EQ(std::vector(got.end() - static_cast<long>(c.last.size()), got.end()), c.last) << c.before;
    auto replaced = std::find(got.begin(), got.end(), c.client_id) - got.begin();
    EXPECT_EQ(items[static_cast<std::size_t>(replaced)].attempts, 7u);
  }
}

TEST_F(FeedbackQueueFile, EnqueueOverADamagedFileReplacesItAndDropsUnknownKeys) {
  write_text(file(), "[{\"broken\"");
  ASSERT_EQ(queue.enqueue(item("vlf_a")).value(), 1u);
  EXPECT_EQ(ids(load()), std::vector<std::string>{"vlf_a"});

  std::string with_extra = feedback_queue_file_form({item("vlf_a")});
  // The text stays valid with the extra key in it, so vlf_a is loaded; the save that follows
  // writes known keys only and the note is gone.
  with_extra.insert(with_extra.find("\"clientId\""), "\"note\": 1, ");
  write_text(file(), with_extra);
  ASSERT_EQ(queue.enqueue(item("vlf_b")).value(), 2u);
  EXPECT_EQ(read_text(file()), feedback_queue_file_form({item("vlf_a"), item("vlf_b")}));
}

// Clearing must not create the data folder when there is nothing to clear. A file holding "[]" is
// still a file and is removed, and saving an empty list deletes the file too.
TEST_F(FeedbackQueueFile, EmptyQueueIsNoFile) {
  ASSERT_TRUE(queue.clear());
  EXPECT_FALSE(fs::exists(data));
  write_text(file(), "[]");
  EXPECT_TRUE(load().empty());
  ASSERT_TRUE(queue.clear());
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(queue.enqueue(item("vlf_a")));
  ASSERT_TRUE(feedback_save_queue(data, {}));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(FeedbackQueueFile, AFailedSaveLeavesThePreviousFileWhole) {
  ASSERT_TRUE(queue.enqueue(item("vlf_a")));
  std::string before = read_text(file());
  // A disk that takes no more bytes makes the write fail.
  std::optional<vellora::test::FileSizeLimit> full(std::in_place, 1);
  auto enqueued = queue.enqueue(item("vlf_b"));
  full.reset();
  ASSERT_FALSE(enqueued);
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(FeedbackQueueFile, ABrokenLockRefusesEnqueueAndClearUntilRestart) {
  ASSERT_TRUE(queue.enqueue(item("vlf_a")));
  try {
    auto guard = queue.lock();
    ASSERT_TRUE(guard);
    // The exception destroys the guard while the stack unwinds, and that is what marks the lock as
    // broken.
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  // Two rounds, because a refusal must not mend the lock for the next caller.
  for (int i = 0; i < 2; ++i) {
    auto enqueued = queue.enqueue(item("vlf_b"));
    ASSERT_FALSE(enqueued);
    EXPECT_EQ(enqueued.error(), (AppError{ErrorCode::Busy, "Hàng đợi phản hồi đang bận", true, {}}));
    auto cleared = queue.clear();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().code, ErrorCode::Busy);
  }
  // Loading through the free function does not go through the broken lock, so the report saved
  // earlier can still be read.
  EXPECT_EQ(ids(load()), std::vector<std::string>{"vlf_a"});
}
