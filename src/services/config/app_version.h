// The application version: written into feedback and its User-Agent, crash
// summaries and usage-event rows.
#pragma once

namespace vellora {

inline constexpr const char* kAppVersion = "2.0.0-beta.2";

}  // namespace vellora
