/*
 * Keeps one process-wide atomic flag that threads can set and poll without locking.
 */
#include "util/process_closing.h"

#include <atomic>

namespace vellora {

namespace {
std::atomic<bool> closing{false};
}  // namespace

void mark_process_closing() { closing.store(true); }

bool process_closing() { return closing.load(); }

}  // namespace vellora
