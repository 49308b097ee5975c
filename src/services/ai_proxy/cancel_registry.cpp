/*
 * Registering gives the question the same shared flag that a later cancel finds by id and sets,
 * for as long as the entry stays.
 */
#include "services/ai_proxy/cancel_registry.h"

namespace vellora {

Result<CancelFlag> CancelRegistry::register_request(std::string_view request_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto entries = entries_.lock();
  if (!entries) return fail(entries.error());
  (**entries).insert_or_assign(std::string(request_id), flag);
  return flag;
}

bool CancelRegistry::cancel(std::string_view request_id) {
  CancelFlag flag;
  {
    auto entries = entries_.lock();
    if (!entries) return false;
    auto it = (*entries)->find(std::string(request_id));
    if (it == (*entries)->end()) return false;
    // The copied pointer keeps the flag alive even if the question removes its entry before the
    // flag is set below.
    flag = it->second;
  }
  flag->exchange(true);
  return true;
}

void CancelRegistry::remove(std::string_view request_id) {
  auto entries = entries_.lock();
  if (!entries) return;
  (*entries)->erase(std::string(request_id));
}

}  // namespace vellora
