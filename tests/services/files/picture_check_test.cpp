// Pictures checked by what they are, a few at a time.
#include "services/files/picture_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/encoded_pictures.h"
#include "support/process_status.h"

using namespace vellora;
using test::status_kib;

// Reading a picture at the limits holds hundreds of megabytes, and a drop
// brings many at once: four checked together hold the memory of two. Each
// JPEG here keeps 96 MiB of coefficients while it is read, and its twenty
// scans keep the reader busy long after the four threads have all begun.
TEST(PictureCheck, ReadsTwoPicturesAtATime) {
  constexpr long kOnePictureKib = 3L * 4096 * 4096 * 2 / 1024;
  const std::string jpeg = test::empty_progressive_jpeg(4096, 3, 20);
  pid_t child = ::fork();
  if (child == 0) {
    long before = status_kib("VmRSS");
    std::vector<std::thread> drops;
    std::atomic<int> taken = 0;
    for (int i = 0; i < 4; ++i)
      drops.emplace_back([&] {
        if (check_picture_bytes(jpeg)) ++taken;
      });
    for (auto& drop : drops) drop.join();
    long grown = status_kib("VmHWM") - before;
    ::_exit(taken != 4 ? 1 : grown >= 3 * kOnePictureKib ? 2 : 0);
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
  EXPECT_NE(WEXITSTATUS(status), 2) << "more than two pictures were read at once";
}
