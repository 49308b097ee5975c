// How a command with a raw-bytes body reads its call: parameters come as
// request headers, the content as the body.
#pragma once

#include <string>
#include <string_view>

#include "error/app_error.h"
#include "ipc/message.h"

namespace vellora {

// The header's value, unchanged. A missing header, or one holding a byte
// other than visible ASCII, the space or the tab, is E_INPUT "Thiếu tham số
// trong yêu cầu" with detail `header` naming it as asked.
Result<std::string> required_header(const IpcRequest& request, std::string_view name);

// The body when the call sent raw bytes; E_INPUT "Yêu cầu cần dữ liệu nhị
// phân" when it sent JSON.
Result<std::string_view> raw_body(const IpcRequest& request);

}  // namespace vellora
