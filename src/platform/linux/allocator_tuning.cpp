/*
 * Fixes glibc's mmap threshold at 32 MiB and trim threshold at 64 MiB, ending their automatic
 * adjustment.
 */
#include "platform/allocator_tuning.h"

#include <malloc.h>

namespace vellora {

void keep_document_buffers_mapped() {
  constexpr int kMapped = 32 << 20;
  constexpr int kKeptFree = 64 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, kMapped);
  (void)::mallopt(M_TRIM_THRESHOLD, kKeptFree);
}

}  // namespace vellora
