// vellora-cli: the core without a window, for scripts and tests.
//
//   vellora-cli [--data-dir DIR] invoke COMMAND [JSON] [--header NAME=VALUE]...
//               [--body-file F] [--out F] [--pick PATH]...
//   vellora-cli [--data-dir DIR] serve [--port N] [--dist DIR] [--pick PATH]...
//   vellora-cli --help   (or -h, anywhere: prints the usage and touches nothing)
//
// --keyring (anywhere) keeps AI keys in the desktop keyring, as the program
// does; without it they live in this process's memory only.
// --release-host HOST puts the release server elsewhere (tests give a closed
// loopback port, so a page's start-up update check fails offline and never
// leaves the machine). --feedback-url URL (scheme, host and "/") does the
// same for the feedback server, so reports reach a fake one on 127.0.0.1.
// --release-http fetches the manifest and packages over plain HTTP from a
// loopback release server, --release-key HEX trusts that server's signing
// key, and --package-installer PROGRAM is what a verified package is handed
// to (xdg-open by default): a test's own release server and installer.
// --program-link PATH is the link to the file taken for the running program
// (/proc/self/exe by default) and --package-database DIR the dpkg database
// folder asked for the installed version (dpkg's own by default): an
// install that a test makes by replacing that file and listing a newer
// version in DIR/status.
// --folder-wait MS is how long to wait for another process (the program, or
// another vellora-cli) to let go of the data folder before giving up with
// E_BUSY, without touching the folder: 5000 by default, 0 to try once.
// --body-file sends the file's bytes as a raw body. --pick answers the file
// dialogs in their order, open or save alike; once the picks are used up a
// dialog counts as cancelled. A command that takes a picked-file token,
// invoked without one, is given a token for the next pick.
//
// invoke exits 0 with the JSON result, 1 with an error object (a core that
// cannot start included), 2 with a refusal on standard error. Without
// --data-dir, the folder it uses is named on standard error.
#include <algorithm>
#include <charconv>
#include <expected>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "platform/data_folder_lock.h"
#include "platform/known_folders.h"
#include "serve.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

constexpr std::string_view kUsage =
    "usage: vellora-cli [--data-dir DIR] [--keyring] invoke COMMAND [JSON] [--header NAME=VALUE]... "
    "[--body-file F] [--out F] [--pick PATH]...\n"
    "       vellora-cli [--data-dir DIR] [--keyring] serve [--port N] [--dist DIR] [--pick PATH]...\n"
    "       (either verb also takes --release-host HOST, --release-http, --release-key HEX,\n"
    "        --package-installer PROGRAM, --program-link PATH, --package-database DIR,\n"
    "        --feedback-url URL and --folder-wait MS)\n"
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

// A plain count of milliseconds.
std::optional<std::int64_t> parse_milliseconds(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The commands that take a picked-file token, and how.
struct TokenUse {
  std::string_view command;
  bool for_write;
  bool in_header;  // "x-token" of a raw call, else the "token" argument
};
constexpr TokenUse kTokenUses[] = {
    {"file_read_picked", false, false},    {"import_picked_asset", false, false},
    {"import_presentation", false, false}, {"nvidia_convert_picked", false, false},
    {"backup_restore", false, false},      {"backup_export", true, false},
    {"file_write_picked", true, true},
};

// A token is only good inside the process that issued it, so a token-taking
// command invoked without its token gets one for the next scripted pick, the
// way the front end passes on what its picker gave. No pick left: the
// command runs without one, as after a cancelled dialog.
bool supply_picked_token(Core& core, FileDialogs& dialogs, IpcRequest& request) {
  for (const auto& use : kTokenUses) {
    if (use.command != request.command) continue;
    nlohmann::json args;
    if (use.in_header) {
      if (request.headers.contains("x-token")) return true;
    } else {
      auto parsed = read_json(request.body);
      if (!parsed || !parsed->is_object() || parsed->contains("token")) return true;
      args = std::move(*parsed);
    }
    auto answer = dialogs.pick_open(FileDialogFilter{});
    if (!answer || !answer->local_path) return true;
    auto token = core.state().file_tokens.issue_file_token(*answer->local_path, use.for_write);
    if (!token) {
      std::cout << IpcReply::error(token.error()).body << "\n";
      return false;
    }
    if (use.in_header) {
      request.headers["x-token"] = *token;
    } else {
      args["token"] = *token;
      request.body = args.dump();
    }
  }
  return true;
}

// A verb's own arguments, read before the core is created: a call that is
// only asking for help, or is used wrongly, touches no data folder. An
// `Exit` is what to end with instead.
struct Exit {
  int status;
};

struct InvokeCall {
  IpcRequest request;
  std::optional<fs::path> out_file;
};

std::expected<InvokeCall, Exit> parse_invoke(const std::vector<std::string>& args) {
  if (args.empty()) return std::unexpected(Exit{usage()});
  InvokeCall call;
  IpcRequest& request = call.request;
  request.command = args[0];
  request.body = "{}";
  bool have_json = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--header" && i + 1 < args.size()) {
      const std::string& h = args[++i];
      auto eq = h.find('=');
      if (eq == std::string::npos) return std::unexpected(Exit{usage()});
      request.headers[lower_ascii(std::string_view(h).substr(0, eq))] = h.substr(eq + 1);
    } else if (a == "--body-file" && i + 1 < args.size()) {
      auto body = read_all(args[++i]);
      if (!body) {
        std::cerr << "cannot read " << args[i] << "\n";
        return std::unexpected(Exit{64});
      }
      request.body = std::move(*body);
      request.raw = true;
    } else if (a == "--out" && i + 1 < args.size()) {
      call.out_file = args[++i];
    } else if (!have_json && !a.starts_with("--")) {
      request.body = a;
      have_json = true;
    } else {
      return std::unexpected(Exit{usage()});
    }
  }
  return call;
}

int run_invoke(Core& core, FileDialogs& dialogs, InvokeCall call) {
  IpcRequest& request = call.request;
  if (!supply_picked_token(core, dialogs, request)) return 1;
  IpcReply reply = core.invoke_and_wait(std::move(request));
  reply.join_rest();
  switch (reply.kind) {
    case IpcReply::Kind::Json:
    case IpcReply::Kind::Bytes:
      if (call.out_file) {
        std::ofstream out(*call.out_file, std::ios::binary);
        out << reply.body;
        if (!out) {
          std::cerr << "cannot write " << call.out_file->string() << "\n";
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

// A TCP port: 0 (any free one) to 65535.
std::optional<int> parse_port(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) return std::nullopt;
  return value;
}

std::expected<cli::ServeOptions, Exit> parse_serve(const std::vector<std::string>& args) {
  cli::ServeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      auto port = parse_port(args[++i]);
      if (!port) return std::unexpected(Exit{usage()});
      options.port = *port;
    } else if (args[i] == "--dist" && i + 1 < args.size()) {
      options.dist = args[++i];
    } else {
      return std::unexpected(Exit{usage()});
    }
  }
  return options;
}

bool asks_for_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<fs::path> data_dir;
  if (args.size() >= 2 && args[0] == "--data-dir") {
    data_dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  // Taken out wherever they stand, before or after the verb.
  auto dialogs = std::make_shared<ScriptedFileDialogs>();
  Config config;
  for (std::size_t i = 0; i < args.size();) {
    if (args[i] != "--pick" && args[i] != "--release-host" && args[i] != "--feedback-url" &&
        args[i] != "--folder-wait" && args[i] != "--release-key" && args[i] != "--package-installer" &&
        args[i] != "--program-link" && args[i] != "--package-database") {
      ++i;
      continue;
    }
    if (i + 1 >= args.size()) return usage();
    if (args[i] == "--pick") {
      dialogs->push(fs::absolute(args[i + 1]));
    } else if (args[i] == "--release-host") {
      config.update_release_host = args[i + 1];
    } else if (args[i] == "--release-key") {
      config.update_public_key_hex = args[i + 1];
    } else if (args[i] == "--package-installer") {
      config.update_package_installer = args[i + 1];
    } else if (args[i] == "--program-link") {
      config.update_program_link = args[i + 1];
    } else if (args[i] == "--package-database") {
      config.update_package_database = args[i + 1];
    } else if (args[i] == "--feedback-url") {
      config.feedback_base_url = args[i + 1];
    } else {
      auto wait = parse_milliseconds(args[i + 1]);
      if (!wait) return usage();
      config.data_folder_wait_ms = *wait;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  }
  if (auto it = std::find(args.begin(), args.end(), "--release-http"); it != args.end()) {
    config.update_allow_loopback_http = true;
    args.erase(it);
  }
  bool keyring = false;
  if (auto it = std::find(args.begin(), args.end(), "--keyring"); it != args.end()) {
    keyring = true;
    args.erase(it);
  }
  if (args.empty()) return usage();
  // Asked anywhere, before or after the verb: help is all it does.
  if (std::ranges::any_of(args, asks_for_help)) return help();
  std::string verb = args[0];
  args.erase(args.begin());
  std::optional<InvokeCall> call;
  std::optional<cli::ServeOptions> serve_options;
  if (verb == "invoke") {
    auto parsed = parse_invoke(args);
    if (!parsed) return parsed.error().status;
    call = std::move(*parsed);
  } else if (verb == "serve") {
    auto parsed = parse_serve(args);
    if (!parsed) return parsed.error().status;
    serve_options = std::move(*parsed);
  } else {
    return usage();
  }
  if (!data_dir) {
    data_dir = default_data_dir();
    if (!data_dir) {
      std::cerr << "no data folder: set XDG_DATA_HOME or HOME, or pass --data-dir\n";
      return 64;
    }
    std::cerr << "vellora-cli: data folder " << data_dir->string() << "\n";
  }

  if (DataFolderLock::is_held(*data_dir)) {
    std::cerr << "vellora-cli: another process is using " << data_dir->string() << "; waiting up to "
              << config.data_folder_wait_ms << " ms for it to end" << std::endl;
  }

  std::unique_ptr<SecretStore> secrets = keyring ? make_keyring_secret_store() : std::make_unique<MemorySecretStore>();
  auto core = Core::create(*data_dir, std::move(secrets), std::make_shared<SystemClock>(), std::move(config), dialogs);
  if (!core) {
    // A caller of invoke reads every failure of the core the same way.
    if (call) std::cout << IpcReply::error(core.error()).body << "\n";
    else std::cerr << app_error_display(core.error()) << "\n";
    return 1;
  }
  return call ? run_invoke(**core, *dialogs, std::move(*call)) : cli::serve(**core, *serve_options);
}
