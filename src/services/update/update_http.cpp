#include "services/update/update_http.h"

#include "util/http_client.h"

namespace vellora {

namespace {

bool success(long status) { return status >= 200 && status <= 299; }

AppError status_error(long status) {
  return with_detail_number(app_error_new(ErrorCode::Provider, "Máy chủ cập nhật trả HTTP " + std::to_string(status)),
                            "status", static_cast<double>(status));
}

}  // namespace

Result<std::string> update_http_get(const std::string& url, const UpdateTransfer& transfer) {
  http::Request request;
  request.url = url;
  request.connect_timeout = transfer.connect_timeout;
  request.total_timeout = transfer.timeout;
  request.stall_timeout = transfer.stall_timeout;
  request.max_response_bytes = transfer.max_bytes;
  request.redirects = http::Redirects::None;
  request.direct = true;
  request.closing = transfer.closing;
  auto out = http::perform(request);
  if (out) {
    if (!success(out->status)) return fail(status_error(out->status));
    return std::move(out->body);
  }
  const auto& e = out.error();
  // A refused status decides before anything its body did (an oversized
  // error page is still the status).
  if (e.status != 0 && !success(e.status)) return fail(status_error(e.status));
  if (e.kind == http::Failure::TooLarge)
    return fail(app_error_new(ErrorCode::TooLarge, "Gói cập nhật vượt quá giới hạn dung lượng cho phép"));
  // The connection was made: a server that stops sending is no server
  // that cannot be reached, and its wait ends at the stall limit.
  if (e.kind == http::Failure::Stalled)
    return fail(app_error_new(ErrorCode::Network,
                              "Việc tải bản cập nhật đã dừng vì máy chủ ngừng gửi dữ liệu. Hãy thử lại sau."));
  if (e.status == 0) return fail(app_error_new(ErrorCode::Network, "Không kết nối được máy chủ cập nhật"));
  return fail(app_error_new(ErrorCode::Network, "Đứt kết nối khi tải dữ liệu cập nhật"));
}

}  // namespace vellora
