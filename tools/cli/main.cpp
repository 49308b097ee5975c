// vellora-cli: the core without a window, for scripts and tests.
//
//   vellora-cli [--data-dir DIR] invoke COMMAND [JSON] [--header NAME=VALUE]...
//               [--body-file F] [--out F]
//   vellora-cli [--data-dir DIR] serve [--port N] [--dist DIR]
//   vellora-cli --help
//
// invoke exits 0 with the JSON result, 1 with an error object (a core that
// cannot start included), 2 with a refusal on standard error. Without
// --data-dir, the folder it uses is named on standard error.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/core.h"
#include "platform/known_folders.h"
#include "serve.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

constexpr std::string_view kUsage =
    "usage: vellora-cli [--data-dir DIR] invoke COMMAND [JSON] [--header NAME=VALUE]... "
    "[--body-file F] [--out F]\n"
    "       vellora-cli [--data-dir DIR] serve [--port N] [--dist DIR]\n"
    "       vellora-cli --help\n";

int usage() {
  std::cerr << kUsage;
  return 64;
}

int help() {
  CommandTable table;
  register_all_commands(table);
  std::cout << kUsage << "\nCOMMAND is one of:\n";
  for (auto name : table.names()) std::cout << "  " << name << "\n";
  return 0;
}

std::optional<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int run_invoke(Core& core, const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  IpcRequest request;
  request.command = args[0];
  request.body = "{}";
  std::optional<fs::path> out_file;
  bool have_json = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--header" && i + 1 < args.size()) {
      const std::string& h = args[++i];
      auto eq = h.find('=');
      if (eq == std::string::npos) return usage();
      std::string name = h.substr(0, eq);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      request.headers[name] = h.substr(eq + 1);
    } else if (a == "--body-file" && i + 1 < args.size()) {
      auto body = read_all(args[++i]);
      if (!body) {
        std::cerr << "cannot read " << args[i] << "\n";
        return 64;
      }
      request.body = std::move(*body);
    } else if (a == "--out" && i + 1 < args.size()) {
      out_file = args[++i];
    } else if (!have_json && !a.starts_with("--")) {
      request.body = a;
      have_json = true;
    } else {
      return usage();
    }
  }
  IpcReply reply = core.invoke_and_wait(std::move(request));
  switch (reply.kind) {
    case IpcReply::Kind::Json:
    case IpcReply::Kind::Bytes:
      if (out_file) {
        std::ofstream out(*out_file, std::ios::binary);
        out << reply.body;
        if (!out) {
          std::cerr << "cannot write " << out_file->string() << "\n";
          return 64;
        }
      } else {
        std::cout << reply.body;
        if (reply.kind == IpcReply::Kind::Json) std::cout << "\n";
      }
      return 0;
    case IpcReply::Kind::Error: std::cout << reply.body << "\n"; return 1;
    case IpcReply::Kind::Refusal: std::cerr << reply.body << "\n"; return 2;
  }
  return 1;
}

int run_serve(Core& core, const std::vector<std::string>& args) {
  cli::ServeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) options.port = std::stoi(args[++i]);
    else if (args[i] == "--dist" && i + 1 < args.size()) options.dist = args[++i];
    else return usage();
  }
  return cli::serve(core, options);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<fs::path> data_dir;
  if (args.size() >= 2 && args[0] == "--data-dir") {
    data_dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  if (args[0] == "--help" || args[0] == "-h") return help();
  std::string verb = args[0];
  args.erase(args.begin());
  if (verb != "invoke" && verb != "serve") return usage();
  if (!data_dir) {
    data_dir = default_data_dir();
    if (!data_dir) {
      std::cerr << "no data folder: set XDG_DATA_HOME or HOME, or pass --data-dir\n";
      return 64;
    }
    std::cerr << "vellora-cli: data folder " << data_dir->string() << "\n";
  }

  auto core = Core::create(*data_dir, std::make_unique<MemorySecretStore>());
  if (!core) {
    // A caller of invoke reads every failure of the core the same way.
    if (verb == "invoke") std::cout << IpcReply::error(core.error()).body << "\n";
    else std::cerr << app_error_display(core.error()) << "\n";
    return 1;
  }
  return verb == "invoke" ? run_invoke(**core, args) : run_serve(**core, args);
}
