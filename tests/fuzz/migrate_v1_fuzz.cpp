// libFuzzer target: any bytes that parse as JSON go through the version-1
// upgrade. It must answer a document or an AppError, never crash; stored
// assets go to a sink that only counts them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/migrate/migrate_v1.h"
#include "util/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = vellora::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  vellora::MigrationAssetSink sink;
  std::size_t stored = 0;
  sink.put = [&](std::string_view bytes, const std::string& mime) -> vellora::Result<nlohmann::json> {
    ++stored;
    return nlohmann::json{{"assetHash", std::to_string(bytes.size())}, {"mime", mime}};
  };
  auto result = vellora::migrate_v1_to_v2(*parsed, sink);
  if (result) (void)result->document.dump();
  return 0;
}
