#include "ipc/raw_request.h"

#include "util/text.h"

namespace vellora {

Result<std::string> required_header(const IpcRequest& request, std::string_view name) {
  auto missing = [&] { return fail(with_detail_str(app_error_input("Thiếu tham số trong yêu cầu"), "header", name)); };
  // Transports store names in lower case; the name asked for may not be.
  auto it = request.headers.find(lower_ascii(name));
  if (it == request.headers.end()) return missing();
  for (unsigned char ch : it->second) {
    if (ch != '\t' && (ch < 0x20 || ch > 0x7E)) return missing();
  }
  return it->second;
}

Result<std::string_view> raw_body(const IpcRequest& request) {
  if (!request.raw) return fail(app_error_input("Yêu cầu cần dữ liệu nhị phân"));
  return std::string_view(request.body);
}

}  // namespace vellora
