// The child of the crash tests, killed with SIGKILL by its parent.
//
// usage: vellora-crash-child DATA_DIR LESSON_ID FIRST_NUMBER [STOP_AT]
//   Saves one lesson in a loop through the dispatcher, with content that
//   changes every time, and reports each save that completed by writing its
//   number and a newline to standard output. It runs until it is killed;
//   given STOP_AT, it kills itself in that save, once the lesson's files are
//   swapped and before its index row is written.
//
// usage: vellora-crash-child restore DATA_DIR PACKAGE [STEP [N]]
//   Writes "restoring" and a newline, then restores the package into the
//   library, and writes "restored" once it has. With STEP ("staged",
//   "committed" or "moved", the last with the number N of the lesson moved,
//   from 1), the process kills itself at that step of the restore.
//
// usage: vellora-crash-child restore-held DATA_DIR PACKAGE STEP N
//   As restore, but at that step the process writes "held" and a newline
//   and reads one line from standard input: "go" lets the restore finish and
//   the process end as usual; anything else, or the end of the input, ends
//   it at once with status 0 and the restore unfinished, as the program
//   leaves when its close grace runs out.
//
// usage: vellora-crash-child export DATA_DIR TARGET [kill]
//   Exports the library to the package TARGET and writes "exported" and a
//   newline once it has; with "kill", the process kills itself once the
//   first lesson is in the package.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core.h"

namespace {

bool say(const std::string& line) {
  std::string text = line + "\n";
  return ::write(1, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Whether the restore may go on after being held: a line "go" says so.
bool told_to_go() {
  std::string line;
  char c;
  while (::read(0, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line == "go";
}

int restore(int argc, char** argv, bool held) {
  if (argc < 4 || argc > 6 || (held && argc != 6)) return 2;
  auto core = vellora::Core::create(argv[2], std::make_unique<vellora::MemorySecretStore>());
  if (!core) return 3;
  using Step = vellora::BackupService::RestoreStep;
  if (argc >= 5) {
    std::string name = argv[4];
    Step step = name == "staged" ? Step::Staged : name == "committed" ? Step::Committed : Step::Moved;
    long at = argc == 6 ? std::atol(argv[5]) : 1;
    auto seen = std::make_shared<long>(0);
    (*core)->state().backup.set_restore_probe([=](Step s, std::string_view) -> vellora::Status {
      if (s != step || ++*seen != at) return {};
      if (!held) ::raise(SIGKILL);
      if (!say("held") || !told_to_go()) std::_Exit(0);
      return {};
    });
  }
  if (!say("restoring")) return 5;
  auto& state = (*core)->state();
  auto guard = state.lock_library();
  if (!guard) return 4;
  auto restored = state.backup.restore_backup(**guard, argv[3], state.clock->wall_ms());
  if (!restored) return 4;
  return say("restored") ? 0 : 5;
}

int export_library(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  auto core = vellora::Core::create(argv[2], std::make_unique<vellora::MemorySecretStore>());
  if (!core) return 3;
  auto& state = (*core)->state();
  if (argc == 5) state.backup.set_export_probe([](const vellora::BackupExportProgress&) { ::raise(SIGKILL); });
  auto guard = state.lock_library();
  if (!guard) return 4;
  auto exported = state.backup.export_backup(**guard, argv[3], state.clock->wall_ms());
  if (!exported) return 4;
  return say("exported") ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "export") return export_library(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "restore") return restore(argc, argv, false);
  if (argc >= 2 && std::string(argv[1]) == "restore-held") return restore(argc, argv, true);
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
