/*
 * Turns a command's JSON body into typed values, or throws ArgsRefused with the text of the
 * refusal. The constructor parses the body once into object_; each optional<T> then looks its key
 * up through find, checks the JSON type and hands a mismatch to refuse. Since find treats null as
 * absent, required<T> reports both as a missing field.
 */
#include "ipc/args.h"

#include "util/strict_json.h"

namespace vellora {

namespace {

// Scalars show their value, so the text "5" given for an integer reads: string "5". Arrays and
// objects are named by shape alone, so their contents stay out of the message.
std::string describe(const nlohmann::json& v) {
  if (v.is_string()) return "string " + v.dump();
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number()) return "number " + v.dump();
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "null";
}

}  // namespace

Args::Args(std::string_view command, std::string_view body) : command_(command) {
  // An empty body counts as an object with no keys, so a command without arguments may send
  // nothing.
  if (body.empty()) {
    object_ = nlohmann::json::object();
    return;
  }
  auto parsed = read_json(body);
  if (!parsed && parsed.error().too_deep) {
    throw ArgsRefused("invalid args for command `" + command_ + "`: " + parsed.error().reason);
  }
  if (!parsed || !parsed->is_object()) {
    throw ArgsRefused("invalid args for command `" + command_ + "`: the arguments are not a JSON object");
  }
  object_ = std::move(*parsed);
}

void Args::refuse(std::string_view key, const std::string& reason) const {
  throw ArgsRefused("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

const nlohmann::json* Args::find(std::string_view key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

template <>
std::optional<bool> Args::optional<bool>(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) refuse(key, "invalid type: " + describe(*v) + ", expected a boolean");
  return v->get<bool>();
}

template <>
std::optional<std::string> Args::optional<std::string>(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) refuse(key, "invalid type: " + describe(*v) + ", expected a string");
  return v->get<std::string>();
}

template <>
std::optional<std::int64_t> Args::optional<std::int64_t>(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (auto i = json_signed_integer(*v)) return *i;
  // Separates a whole number that is too big from a wrong type: 9223372036854775808 is one above
  // the largest i64.
  if (v->is_number_unsigned()) refuse(key, "invalid value: integer out of range for i64");
  refuse(key, "invalid type: " + describe(*v) + ", expected i64");
}

template <>
std::optional<double> Args::optional<double>(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  // Integers pass too, so 3 arrives as 3.0.
  if (!v->is_number()) refuse(key, "invalid type: " + describe(*v) + ", expected f64");
  return v->get<double>();
}

template <>
std::optional<nlohmann::json> Args::optional<nlohmann::json>(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace vellora
