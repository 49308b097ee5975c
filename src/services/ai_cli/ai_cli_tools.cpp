/*
 * Finds the installed AI command-line tools, asks them whether they are logged in, and puts one
 * question through one of them. The kTools table drives it: an id gives the command name,
 * find_executable looks for that name folder by folder, and probe runs the tool's status command
 * where there is one. AiCliTools::ask chains these steps, then makes a private folder, builds the
 * arguments, runs the tool with the prompt on standard input, and has parse_ai_cli_answer turn the
 * output into an answer or a classified error. The free functions hold the parsing and argument
 * rules and start no child themselves.
 */
#include "services/ai_cli/ai_cli_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "util/read_file.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

struct Tool {
  std::string_view id;
  std::string_view command;
  std::string_view label;
  std::string_view login_action;
};

// The order matters twice: probe_all reports in it, and tool_of falls back to the entry at index
// 2.
constexpr Tool kTools[] = {
    {"claude_cli", "claude", "Gói Claude (Claude Code)", "chạy `claude` rồi gõ /login"},
    {"codex_cli", "codex", "Gói ChatGPT (Codex)", "chạy `codex login`"},
    {"agy_cli", "agy", "Gói Google (Antigravity)", "mở `agy` và đăng nhập"},
};

// An unknown id reads as agy_cli for its label and login action.
const Tool& tool_of(std::string_view id) {
  for (const auto& tool : kTools)
    if (tool.id == id) return tool;
  return kTools[2];
}

// Joined to HOME in this order, and the first hit wins: a tool in .local/bin is taken before the
// same one in .volta/bin.
constexpr std::string_view kHomeFolders[] = {
    ".local/bin", ".claude/local", ".npm-global/bin", "Library/pnpm", ".bun/bin", ".volta/bin", "AppData/Roaming/npm",
};

// Forbids access outside the working folder and denies every permission.
constexpr std::string_view kAgySettings =
    R"({"allowNonWorkspaceAccess":false,"permissions":{"allow":[],"deny":["*"]}})";

// Each name becomes its own "--disable" pair in the codex arguments, so these nine names add
// eighteen arguments.
constexpr std::string_view kCodexDisabledFeatures[] = {
    "shell_tool",       "unified_exec", "apps",        "browser_use", "in_app_browser",
    "image_generation", "view_image",   "search_tool", "tool_search",
};

// Used twice for a question: answer_file_within_limit compares the file size with it, and
// read_file_capped applies it again while reading.
constexpr std::uint64_t kAnswerFileMaxBytes = 2'097'152;

AppError unsupported_provider() { return app_error_input("Nguồn AI gói đăng ký không được hỗ trợ"); }

// One code covers a tool that is not installed, one that is not logged in and one logged in with
// an API key; only the message tells them apart.
AppError no_key(std::string message) { return AppError{ErrorCode::NoKey, std::move(message), false, {}}; }

// The search is case-sensitive, so the words must be lower case and the text lowered first, as
// classify_ai_cli_error does.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

// The parse error is dropped: callers only need to know that the text was not usable JSON.
std::optional<nlohmann::json> parse_json(std::string_view text) {
  auto value = read_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A member of a string value, or nothing: the tools' output is read by the
// members this program relies on and by nothing else.
std::optional<std::string> string_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Strict about the type: the string "true" or the number 1 counts as false, as does a missing
// member or a value that is not an object.
bool true_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::int64_t now_ns() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0, which keeps a minus sign out of the folder name.
  return ns.count() < 0 ? 0 : ns.count();
}

// Removes the question's folder on every way out; a refusal is left be.
struct FolderRemover {
  fs::path folder;
  ~FolderRemover() {
    std::error_code ec;
    // The error_code overload reports a filesystem failure instead of throwing it; an exception
    // leaving a destructor would end the program.
    fs::remove_all(folder, ec);
  }
};

}  // namespace

bool is_ai_cli_provider(std::string_view id) {
  for (const auto& tool : kTools)
    if (tool.id == id) return true;
  return false;
}

std::string_view ai_cli_label(std::string_view id) { return tool_of(id).label; }

// Checks the id before tool_of, whose fallback would otherwise answer an unknown id with the agy
// command.
Result<std::string_view> ai_cli_command_name(std::string_view id) {
  if (!is_ai_cli_provider(id)) return fail(unsupported_provider());
  return tool_of(id).command;
}

std::string ai_cli_login_hint(std::string_view id) {
  const auto& tool = tool_of(id);
  return std::string(tool.label) + " chưa đăng nhập: " + std::string(tool.login_action) + ", rồi thử lại";
}

// Every key is written each time, with null for an empty optional, so loggedIn null (not known)
// stays distinct from false.
nlohmann::ordered_json serialize_ai_cli_status(const AiCliStatus& s) {
  nlohmann::ordered_json out;
  out["provider"] = s.provider;
  out["label"] = s.label;
  out["installed"] = s.installed;
  out["path"] = s.path ? nlohmann::ordered_json(*s.path) : nullptr;
  out["loggedIn"] = s.logged_in ? nlohmann::ordered_json(*s.logged_in) : nullptr;
  out["plan"] = s.plan ? nlohmann::ordered_json(*s.plan) : nullptr;
  out["detail"] = s.detail;
  return out;
}

std::vector<fs::path> ai_cli_search_folders(const AiCliEnvironment& env) {
  std::vector<fs::path> folders;
  if (env.home)
    for (auto sub : kHomeFolders) folders.push_back(*env.home / sub);
  folders.insert(folders.end(), env.fixed_folders.begin(), env.fixed_folders.end());
  std::string_view rest = env.path;
  // Empty pieces are skipped, not read as the current folder: "/a::/b" yields "/a", then an empty
  // piece, then "/b". Without a further colon the rest becomes empty, which ends the loop.
  // Repeated folders are kept and merely searched again.
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto piece = rest.substr(0, colon);
    if (!piece.empty()) folders.emplace_back(piece);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return folders;
}

void read_claude_auth_status(std::string_view out, AiCliStatus& status) {
  // Set first, so that each early return below leaves a definite "not logged in" rather than an
  // unknown state.
  status.logged_in = false;
  // Takes the text from the first '{' to the last '}', so notices printed around the JSON do no
  // harm: "note {...} done" parses as "{...}". Text that parses is therefore an object, which the
  // find below relies on.
  auto open = out.find('{');
  auto close = out.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
  auto value = parse_json(out.substr(open, close - open + 1));
  if (!value) return;
  auto logged_in = value->find("loggedIn");
  status.logged_in = logged_in != value->end() && logged_in->is_boolean() && logged_in->get<bool>();
  // A missing or non-string authMethod is an empty optional, which also differs from "claude.ai",
  // so an unknown login method is reported as "API key" and ask refuses it.
  if (*status.logged_in && string_member(*value, "authMethod") != "claude.ai") {
    status.plan = "API key";
  } else {
    status.plan = string_member(*value, "subscriptionType");
  }
}

void read_codex_login_status(const AiCliOutput& output, AiCliStatus& status) {
  // Both streams are searched because the message may come on either; the newline keeps a phrase
  // from forming across the join. The match is case-sensitive, so "Not logged in" does not pass
  // for "Logged in".
  std::string combined = output.stdout_text + "\n" + output.stderr_text;
  status.logged_in = output.success && combined.find("Logged in") != std::string::npos;
  if (*status.logged_in) status.plan = combined.find("ChatGPT") != std::string::npos ? "ChatGPT" : "API key";
}

std::optional<fs::path> AiCliTools::find_executable(std::string_view name) const {
  for (const auto& folder : ai_cli_search_folders(env_)) {
    auto candidate = folder / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

AiCliStatus AiCliTools::probe(std::string_view id, const fs::path& executable) const {
  AiCliStatus status{std::string(id), std::string(ai_cli_label(id)), true, path_text(executable), {}, {}, {}};
  // A run that fails, for instance by deadline or failed start, becomes an empty AiCliOutput. Both
  // readers turn that into logged_in = false, so the probe still returns a status.
  auto run_status = [&](std::vector<std::string> args) -> AiCliOutput {
    auto command = ai_cli_command(env_, executable, std::nullopt);
    command.args = std::move(args);
    // Nothing ever sets this flag: a probe ends by itself or by its deadline.
    auto never = std::make_shared<std::atomic<bool>>(false);
    auto output = ai_cli_run_with_timeout(env_, command, std::nullopt, env_.probe_timeout, never);
    return output ? std::move(*output) : AiCliOutput{};
  };
  if (id == "codex_cli") {
    read_codex_login_status(run_status({"login", "status"}), status);
  } else if (id == "claude_cli") {
    auto output = run_status({"auth", "status", "--json"});
    read_claude_auth_status(output.stdout_text, status);
  } else {
    // No status command is run for this tool, so logged_in stays empty; ask lets that pass and
    // leaves a login problem to the answer's error handling.
    status.detail = "Đã cài; trạng thái đăng nhập chỉ biết khi gửi yêu cầu đầu tiên";
    return status;
  }
  // The dereference is valid because both readers set logged_in on every path, and the branch that
  // leaves it empty has already returned.
  if (*status.logged_in) {
    status.detail = status.plan == "API key"
                        ? "Đang đăng nhập bằng khoá API (tính phí theo lượt), không phải gói đăng ký"
                        : "Sẵn sàng";
  } else {
    status.detail = ai_cli_login_hint(id);
  }
  return status;
}

AiCliStatus AiCliTools::status_for(std::string_view id) const {
  auto name = ai_cli_command_name(id);
  // An unknown id gives a record with installed false and an empty detail; a known tool that is
  // not found gets a detail naming its command.
  if (!name) return {std::string(id), std::string(ai_cli_label(id)), false, {}, {}, {}, {}};
  if (auto executable = find_executable(*name)) return probe(id, *executable);
  return {
      std::string(id), std::string(ai_cli_label(id)), false, {}, {}, {}, "Chưa cài lệnh `" + std::string(*name) + "`"};
}

std::vector<AiCliStatus> AiCliTools::probe_all() const {
  std::vector<AiCliStatus> out;
  for (const auto& tool : kTools) out.push_back(status_for(tool.id));
  return out;
}

// The name ends up as a command-line argument, so a leading '-' is refused lest the tool read it
// as an option. "default" passes at once and later means that no model option is added. Otherwise
// 1 to 128 characters from the set below are allowed: "a/b:1" passes, "a b" does not.
Status check_ai_cli_model(std::string_view model) {
  if (model == "default") return {};
  auto refused = [] { return fail(app_error_input("Tên model không hợp lệ")); };
  if (model.empty() || model.size() > 128 || model.front() == '-') return refused();
  for (char c : model) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '/' || c == ':' || c == '@' || c == '_';
    if (!ok) return refused();
  }
  return {};
}

// Only assembles arguments; nothing is run or created. The output options must match
// parse_ai_cli_answer, which expects JSON on standard output from claude and agy and the answer
// file from codex. The model is checked again here, so a direct caller gets the same rule as ask.
Result<AiCliInvocation> build_ai_cli_invocation(std::string_view provider, const fs::path& executable,
                                                const fs::path& folder, std::string_view model) {
  if (auto checked = check_ai_cli_model(model); !checked) return fail(checked.error());
  if (!is_ai_cli_provider(provider)) return fail(unsupported_provider());
  AiCliInvocation out{executable, {}, std::nullopt};
  auto& a = out.args;
  bool with_model = model != "default";
  if (provider == "claude_cli") {
    a = {"-p",
         "--tools",
         "",
         "--strict-mcp-config",
         "--setting-sources",
         "",
         "--disable-slash-commands",
         "--no-session-persistence",
         "--output-format",
         "json"};
    if (with_model) a.insert(a.end(), {"--model", std::string(model)});
  } else if (provider == "codex_cli") {
    out.answer_file = folder / "answer.txt";
    a = {"exec",      "--ephemeral", "--ignore-user-config", "--ignore-rules", "--skip-git-repo-check", "--sandbox",
         "read-only", "-C",          path_text(folder)};
    for (auto feature : kCodexDisabledFeatures) a.insert(a.end(), {"--disable", std::string(feature)});
    a.insert(a.end(), {"-c", "web_search=disabled", "-o", path_text(*out.answer_file)});
    if (with_model) a.insert(a.end(), {"-m", std::string(model)});
    // The lone "-" tells codex to read the prompt from standard input; it is the positional
    // argument, so it comes after the options.
    a.push_back("-");
  } else {
    // The tool's own limit of 110 s lies below the default run_timeout of 120 s, so by default it
    // can give up and report before the child is ended from outside.
    a = {"--sandbox",  "--disable-slash-commands", "--output-format", "json", "--print-timeout", "110s",
         "--settings", std::string(kAgySettings)};
    if (with_model) a.insert(a.end(), {"--model", std::string(model)});
  }
  return out;
}

std::optional<fs::path> answer_file_within_limit(const std::optional<fs::path>& answer_file) {
  if (!answer_file) return std::nullopt;
  std::error_code ec;
  // A missing file sets ec and reads as no answer file, just like one that is too large.
  auto size = fs::file_size(*answer_file, ec);
  if (ec || size > kAnswerFileMaxBytes) return std::nullopt;
  return answer_file;
}

AppError classify_ai_cli_error(std::string_view provider, std::string_view out, std::string_view err) {
  std::string text = lower_ascii(std::string(out) + "\n" + std::string(err));
  // The limit words are tested first, so a text with both kinds, such as "usage limit reached,
  // login again", is reported as Quota and not as a login problem. The tool's text only selects
  // the error and is never copied into it.
  if (contains_any(text, {"rate limit", "usage limit", "quota", "429"}))
    return AppError{ErrorCode::Quota, "Gói đăng ký đã hết hạn mức, hãy thử lại sau", false, {}};
  if (contains_any(text, {"not logged in", "login", "credentials", "unauthorized", "authenticate", "401"}))
    return no_key(ai_cli_login_hint(provider));
  return app_error_new(ErrorCode::Provider, std::string(ai_cli_label(provider)) + " báo lỗi");
}

Result<std::string> parse_ai_cli_answer(std::string_view provider, const AiCliOutput& output,
                                        const std::optional<std::string>& answer_file_text) {
  std::string answer;
  if (provider == "codex_cli") {
    // Only codex is judged by its exit code; the other two are judged by their JSON, whatever the
    // exit code was.
    if (!output.success) return fail(classify_ai_cli_error(provider, output.stdout_text, output.stderr_text));
    // A missing, oversized or non-UTF-8 answer file arrives here as no text and ends in the
    // empty-answer error below.
    answer = answer_file_text.value_or("");
  } else {
    auto value = parse_json(trim_white_space(output.stdout_text));
    if (!value) return fail(classify_ai_cli_error(provider, output.stdout_text, output.stderr_text));
    if (provider == "claude_cli") {
      answer = string_member(*value, "result").value_or("");
      // With is_error set, "result" holds the error text, so that is classified instead of the raw
      // JSON around it.
      if (true_member(*value, "is_error")) return fail(classify_ai_cli_error(provider, answer, output.stderr_text));
    } else {
      if (string_member(*value, "status") != "SUCCESS")
        return fail(classify_ai_cli_error(provider, output.stdout_text, output.stderr_text));
      answer = string_member(*value, "response").value_or("");
    }
  }
  // White space only counts as empty, but the answer itself is returned untrimmed.
  if (trim_white_space(answer).empty())
    return fail(app_error_new(ErrorCode::Provider, "AI qua gói đăng ký trả kết quả rỗng"));
  return answer;
}

std::string ai_cli_question_folder_name(std::string_view request_id, long pid, std::int64_t time_ns,
                                        std::uint64_t counter) {
  return "vellora-ai-" + ascii_slug(request_id, 64) + "-" + std::to_string(pid) + "-" + std::to_string(time_ns) + "-" +
         std::to_string(counter);
}

// The checks run from cheap to costly: model name, provider, search, then the probe, which may
// start a child. The folder is made only after all of them pass, so a refused question leaves
// nothing on disk.
Result<std::string> AiCliTools::ask(std::string_view provider, std::string_view model, std::string_view request_id,
                                    std::string_view prompt, const std::shared_ptr<std::atomic<bool>>& cancel) const {
  if (auto checked = check_ai_cli_model(model); !checked) return fail(checked.error());
  auto name = ai_cli_command_name(provider);
  if (!name) return fail(name.error());
  auto executable = find_executable(*name);
  if (!executable) return fail(no_key("Chưa cài " + std::string(ai_cli_label(provider)) + " trên máy này"));
  auto status = probe(provider, *executable);
  // An empty logged_in is not equal to false, so a tool whose login state is unknown goes on to
  // the question.
  if (status.logged_in == false) return fail(no_key(ai_cli_login_hint(provider)));
  if (status.plan == "API key")
    return fail(no_key(std::string(ai_cli_label(provider)) +
                       " đang đăng nhập bằng khoá API (tính phí theo lượt), không phải gói đăng ký. Hãy đăng nhập "
                       "lại bằng tài khoản gói, hoặc chọn nguồn khoá API trong Cài đặt"));

  auto folder_failed = [] { return fail(app_error_new(ErrorCode::Io, "Không tạo được thư mục tạm cho AI")); };
  std::error_code ec;
  fs::path parent = env_.temp_dir ? *env_.temp_dir : fs::temp_directory_path(ec);
  if (ec) return folder_failed();
  fs::path folder = parent / ai_cli_question_folder_name(request_id, static_cast<long>(::getpid()), now_ns(),
                                                         questions_started_.fetch_add(1));
  // The tool may leave what it was asked in there; no one else may read it.
  if (::mkdir(folder.c_str(), 0700) != 0) return folder_failed();
  // Declared only after mkdir succeeded. mkdir fails when the name already exists, so the folder
  // removed here is one this call made.
  FolderRemover remover{folder};

  auto invocation = build_ai_cli_invocation(provider, *executable, folder, model);
  if (!invocation) return fail(invocation.error());
  auto command = ai_cli_command(env_, invocation->program, folder);
  command.args = std::move(invocation->args);
  auto output = ai_cli_run_with_timeout(env_, command, std::string(prompt), env_.run_timeout, cancel);
  if (!output) return fail(output.error());

  std::optional<std::string> answer_file_text;
  // The size was checked on the path, but the file may change before it is read, so the read has
  // its own cap. Its error is not passed on; the question then ends as an empty answer.
  if (auto path = answer_file_within_limit(invocation->answer_file)) {
    auto bytes = read_file_capped(*path, kAnswerFileMaxBytes, app_error_new(ErrorCode::TooLarge, ""));
    if (bytes && is_valid_utf8(*bytes)) answer_file_text = std::move(*bytes);
  }
  return parse_ai_cli_answer(provider, *output, answer_file_text);
}

}  // namespace vellora
