// The cancel flags of the AI questions in flight, by the front end's
// requestId (compared byte for byte, any length).
//
// A flag is shared by its registry entry, the question's command task and
// its blocking job, and only ever goes from false to true. `cancel` never
// adds or removes entries; the question removes its own when its watch ends.
// A second registration under the same id replaces the entry: the first
// question keeps its flag but can no longer be reached. The lock is held for
// one map operation only; a flag is set after it is released.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error/app_error.h"
#include "util/breakable_mutex.h"

namespace vellora {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class CancelRegistry {
 public:
  // A new flag, false, under `request_id`; E_BUSY when the lock is broken.
  Result<CancelFlag> register_request(std::string_view request_id);
  // True when an entry was found; its flag is then set.
  bool cancel(std::string_view request_id);
  void remove(std::string_view request_id);

 private:
  BreakableMutex<std::unordered_map<std::string, CancelFlag>> entries_{"Sổ huỷ đang bận"};
};

}  // namespace vellora
