// The child of the lesson crash test: saves one lesson in a loop through the
// dispatcher, with content that changes every time, and reports each save
// that completed by writing its number and a newline to standard output.
// It runs until it is killed; given STOP_AT, it kills itself in that save,
// once the lesson's files are swapped and before its index row is written.
//
// usage: vellora-crash-child DATA_DIR LESSON_ID FIRST_NUMBER [STOP_AT]
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const std::string id = argv[2];
  auto core = vellora::Core::create(argv[1], std::make_unique<vellora::MemorySecretStore>());
  if (!core) return 3;
  const long stop_at = argc == 5 ? std::atol(argv[4]) : 0;
  long n = std::atol(argv[3]);
  (*core)->state().library.set_swap_fault_for_tests([&n, stop_at] {
    if (n == stop_at) ::raise(SIGKILL);
  });
  for (;; ++n) {
    // The save's number is in the title and decides the stroke count and
    // size, so a document mixed from two saves is caught.
    nlohmann::json strokes = nlohmann::json::array();
    for (long s = 0; s < 50 + n % 50; ++s) {
      strokes.push_back(
          {{"id", "st_" + std::to_string(s)}, {"points", std::vector<double>(300, static_cast<double>(n))}});
    }
    nlohmann::json doc = {{"schemaVersion", 2},
                          {"id", id},
                          {"title", "save " + std::to_string(n)},
                          {"pages", {{{"id", "pg_1"}, {"strokes", strokes}}}}};
    auto reply = (*core)->invoke_and_wait({"lesson_save", nlohmann::json{{"id", id}, {"json", doc.dump()}}.dump(), {}});
    if (reply.kind != vellora::IpcReply::Kind::Json) return 4;
    std::string line = std::to_string(n) + "\n";
    if (::write(1, line.data(), line.size()) < 0) return 5;
  }
}
