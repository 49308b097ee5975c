// Decoding of a command's camelCase arguments, one by one in the order the
// command declares them. The first argument that fails ends the call with
// the plain-text refusal "invalid args `key` for command `name`: reason";
// the body never runs and nothing is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellora {

class ArgsRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  // Throws ArgsRefused when the body is not a JSON object, or nests deeper
  // than kJsonMaxDepth.
  Args(std::string_view command, std::string_view body);

  template <typename T>
  T required(std::string_view key) const {
    auto v = optional<T>(key);
    if (!v) refuse(key, "missing field `" + std::string(key) + "`");
    return std::move(*v);
  }

  template <typename T>
  std::optional<T> optional(std::string_view key) const;

  const nlohmann::json& object() const { return object_; }

  // Refuses the call over `key`, for arguments a command decodes itself.
  [[noreturn]] void refuse(std::string_view key, const std::string& reason) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string command_;
  nlohmann::json object_;
};

template <>
std::optional<bool> Args::optional<bool>(std::string_view key) const;
template <>
std::optional<std::string> Args::optional<std::string>(std::string_view key) const;
template <>
std::optional<std::int64_t> Args::optional<std::int64_t>(std::string_view key) const;
template <>
std::optional<double> Args::optional<double>(std::string_view key) const;
template <>
std::optional<nlohmann::json> Args::optional<nlohmann::json>(std::string_view key) const;

}  // namespace vellora
