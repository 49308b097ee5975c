// libFuzzer target: any bytes as what an AI command-line tool printed, read
// the way the status probe and the question read it. Every reading must end
// in a record or an error, never crash, and what it returns must be valid
// UTF-8 (it goes into JSON replies).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/ai_cli/ai_cli_tools.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellora;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = utf8_lossy(bytes);
  if (!is_valid_utf8(text)) __builtin_trap();

  AiCliStatus claude;
  read_claude_auth_status(text, claude);
  if (claude.plan && !is_valid_utf8(*claude.plan)) __builtin_trap();
  (void)serialize_ai_cli_status(claude).dump();

  AiCliOutput output{text, (size & 1) != 0, text};
  AiCliStatus codex;
  read_codex_login_status(output, codex);

  for (std::string_view provider : {"claude_cli", "codex_cli", "agy_cli"}) {
    auto answer = parse_ai_cli_answer(provider, output, std::optional<std::string>(text));
    if (answer && (!is_valid_utf8(*answer) || trim_white_space(*answer).empty())) __builtin_trap();
  }
  return 0;
}
