// Pictures checked by what they are, a few at a time.
#include "services/files/picture_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/encoded_pictures.h"
#include "support/pictures.h"
#include "support/process_status.h"

using namespace vellora;
using test::status_kib;

namespace {

// The CPU time a thread has used so far.
double thread_cpu_seconds(std::thread& thread) {
  clockid_t clock{};
  timespec used{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || ::clock_gettime(clock, &used) != 0) return 0;
  return static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
}

}  // namespace

// A screenshot pasted while large pictures are being read is read at once:
// it waits neither for pictures that hold much memory nor for pictures that
// take long. The small picture is read once every large one is well into
// its reading, and none of them may have ended by the time it is taken.
TEST(PictureCheck, ASmallPictureWaitsForNoLargeOne) {
  const std::string small = test::encode_png(40, 30);
  struct Case {
    const char* what;
    std::string large;
  } cases[] = {
      // 96 MiB of coefficients each, and a hundred scans over them.
      {"progressive jpegs of 4,096²", test::empty_progressive_jpeg(4096, 3, 100)},
      // The rows that cost most to inflate for a file's size: 2 GiB.
      {"png of 16,384² 16-bit rows", test::black_rgba16_png(16384)},
  };
  for (const auto& c : cases) {
    std::atomic<int> ended = 0;
    std::vector<std::thread> large;
    for (int i = 0; i < 3; ++i)
      large.emplace_back([&] {
        EXPECT_TRUE(check_picture_bytes(c.large)) << c.what;
        ++ended;
      });
    for (auto& thread : large)
      while (thread_cpu_seconds(thread) < 0.02 && ended == 0) std::this_thread::yield();
    EXPECT_TRUE(check_picture_bytes(small)) << c.what;
    EXPECT_EQ(ended.load(), 0) << "the small picture waited for " << c.what;
    for (auto& thread : large) thread.join();
  }
}

// The reads running at once hold no more than their budget between them:
// each JPEG here keeps 192 MiB of coefficients while it is read, and six of
// them checked together may hold three at a time, not six.
TEST(PictureCheck, HoldsNoMoreMemoryAtOnceThanItsBudget) {
  constexpr long kOnePictureKib = 3L * 5792 * 5792 * 2 / 1024;
  const std::string jpeg = test::empty_progressive_jpeg(5792, 3, 20);
  pid_t child = ::fork();
  if (child == 0) {
    long before = status_kib("VmRSS");
    std::vector<std::thread> drops;
    std::atomic<int> taken = 0;
    for (int i = 0; i < 6; ++i)
      drops.emplace_back([&] {
        if (check_picture_bytes(jpeg)) ++taken;
      });
    for (auto& drop : drops) drop.join();
    long grown = status_kib("VmHWM") - before;
    ::_exit(taken != 6 ? 1 : grown >= 4 * kOnePictureKib ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), 1) << "a picture was refused";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer holds freed memory back for a while, so the peak also
  // holds pictures already read and says nothing of how many were read at
  // once.
  GTEST_SKIP() << "under AddressSanitizer the peak keeps pictures already read";
#endif
  EXPECT_NE(WEXITSTATUS(status), 2) << "more was read at once than the budget holds";
}

// A picture that cannot be read within what one read may hold is refused
// unread, and the message says why: a lossless WebP of 16,383² in 34 bytes.
TEST(PictureCheck, SaysWhenAPictureIsTooLargeToCheck) {
  // Its pixels, 1 GiB; its groups of codes, 0.74 GB of libwebp's tables.
  const std::string pixels = test::webp_of_chunks(test::one_colour_vp8l_chunk(16383, false));
  const std::string groups = test::webp_of_chunks(test::many_groups_vp8l_chunk(60000));
  for (const auto& webp : {pixels, groups}) {
    auto pasted = check_picture_bytes(webp);
    ASSERT_FALSE(pasted) << webp.size();
    EXPECT_EQ(pasted.error().message, "Ảnh này quá lớn để kiểm tra: đọc nó cần hơn 512 MB bộ nhớ.");
    auto dropped = check_picture_file(webp, "/tmp/bảng.webp");
    ASSERT_FALSE(dropped) << webp.size();
    EXPECT_EQ(dropped.error().message, "Ảnh “bảng.webp” quá lớn để kiểm tra: đọc nó cần hơn 512 MB bộ nhớ.");
  }
  EXPECT_FALSE(check_picture_head(pixels, "/tmp/bảng.webp"));
}
