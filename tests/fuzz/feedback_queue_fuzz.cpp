// libFuzzer target: the feedback queue file reader. Whatever the bytes, the
// reader either refuses them or gives items that, written back in the stored
// form, read again as the same items and write the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/feedback/feedback_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto items = vellora::parse_feedback_queue(bytes);
  if (!items) return 0;
  std::string written = vellora::feedback_queue_file_form(*items);
  auto again = vellora::parse_feedback_queue(written);
  if (!again || *again != *items) std::abort();
  if (vellora::feedback_queue_file_form(*again) != written) std::abort();
  return 0;
}
