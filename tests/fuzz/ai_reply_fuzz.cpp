// libFuzzer target: a cloud AI provider's reply, read the way the transport
// reads it (any bytes, parsed as JSON or refused) and then searched for the
// answer text in both providers' shapes. Whatever comes back, the text
// taken is never blank and nothing throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/ai_proxy/cloud_ai.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto reply = nlohmann::json::parse(bytes, nullptr, false);
  if (reply.is_discarded()) return 0;
  for (std::string_view provider : {"openai", "gemini"}) {
    auto text = vellora::extract_ai_text(provider, reply);
    if (text && vellora::trim_white_space(*text).empty()) std::abort();
  }
  return 0;
}
