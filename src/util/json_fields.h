// Records that leave the core as camelCase JSON declare their fields once,
// in one table of (key, member); the same table writes the record and reads
// it back, so the two cannot drift apart.
//
// Writing: an object with every key of the table, in table order (the front
// end and stored files see the same order as ever), absent optionals as null.
// Reading: strict. Every key of a non-optional member must be present with
// a value of exactly its type (integers through json_signed_integer, so a
// huge unsigned value is refused rather than wrapped); an optional member
// may be missing or null; unknown keys are skipped. The first field that
// fails, in table order, gives the reason text. Duplicate keys are a matter
// of the parser (read_json with DuplicateKeys::Refuse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "util/strict_json.h"

namespace vellora {

template <typename Record, typename T>
struct JsonField {
  const char* key;
  T Record::*member;
};

// A member written by its own writer (a nested record); write-only.
template <typename Record, typename T, typename Writer>
struct JsonFieldWith {
  const char* key;
  T Record::*member;
  Writer writer;
};

template <typename Record, typename T>
constexpr JsonField<Record, T> json_field(const char* key, T Record::*member) {
  return {key, member};
}

template <typename Record, typename T, typename Writer>
constexpr JsonFieldWith<Record, T, Writer> json_field(const char* key, T Record::*member, Writer writer) {
  return {key, member, writer};
}

template <typename... Fields>
constexpr std::tuple<Fields...> json_fields(Fields... fields) {
  return {fields...};
}

// Whether records read in array form (the members in table order) as well.
enum class JsonShape { Object, ObjectOrArray };

namespace json_fields_detail {

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename T>
nlohmann::ordered_json value_json(const T& v) {
  if constexpr (is_optional<T>) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  } else {
    return nlohmann::ordered_json(v);
  }
}

template <typename Record, typename T>
nlohmann::ordered_json field_json(const Record& r, const JsonField<Record, T>& f) {
  return value_json(r.*f.member);
}

template <typename Record, typename T, typename Writer>
nlohmann::ordered_json field_json(const Record& r, const JsonFieldWith<Record, T, Writer>& f) {
  const auto& v = r.*f.member;
  if constexpr (is_optional<T>) {
    return v ? nlohmann::ordered_json(f.writer(*v)) : nlohmann::ordered_json(nullptr);
  } else {
    return f.writer(v);
  }
}

inline std::string type_error(const nlohmann::json& v, std::string_view expected) {
  return std::string("invalid type: ") + v.type_name() + ", expected " + std::string(expected);
}

// Reads one JSON value into a member of its type; the reason when it does not fit.
inline std::optional<std::string> read_value(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return type_error(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}
inline std::optional<std::string> read_value(const nlohmann::json& v, std::int64_t& out) {
  if (auto i = json_signed_integer(v)) {
    out = *i;
    return std::nullopt;
  }
  if (v.is_number_unsigned()) return std::string("invalid value: integer out of range for i64");
  return type_error(v, "i64");
}
inline std::optional<std::string> read_value(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}
// Unsigned members of a fixed width (a rating, a count): a negative number,
// a fraction or a value too wide for the member is refused, never wrapped.
template <typename T>
requires(std::is_unsigned_v<T> &&
         !std::is_same_v<T, bool>) std::optional<std::string> read_value(const nlohmann::json& v, T& out) {
  constexpr const char* name = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
  // A value built in code may hold a non-negative number as signed.
  bool fits = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (fits && v.get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
    out = static_cast<T>(v.get<std::uint64_t>());
    return std::nullopt;
  }
  if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected " + name;
  return type_error(v, name);
}
template <typename T>
std::optional<std::string> read_value(const nlohmann::json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out = std::nullopt;
    return std::nullopt;
  }
  T value{};
  if (auto err = read_value(v, value)) return err;
  out = std::move(value);
  return std::nullopt;
}

// `v` is null when the key is missing.
template <typename Record, typename T>
std::optional<std::string> read_field(const nlohmann::json* v, Record& r, const JsonField<Record, T>& f) {
  if (!v) {
    if constexpr (is_optional<T>) return std::nullopt;
    return std::string("missing field `") + f.key + "`";
  }
  return read_value(*v, r.*f.member);
}

}  // namespace json_fields_detail

template <typename Record, typename Fields>
nlohmann::ordered_json write_json_fields(const Record& record, const Fields& fields) {
  auto j = nlohmann::ordered_json::object();
  std::apply([&](const auto&... f) { ((j[f.key] = json_fields_detail::field_json(record, f)), ...); }, fields);
  return j;
}

// `record_name` names the record in the reasons ("struct Folder").
template <typename Record, typename Fields>
std::expected<Record, std::string> read_json_fields(const nlohmann::json& value, const Fields& fields,
                                                    std::string_view record_name, JsonShape shape = JsonShape::Object) {
  constexpr std::size_t count = std::tuple_size_v<Fields>;
  Record record{};
  std::optional<std::string> error;
  if (shape == JsonShape::ObjectOrArray && value.is_array()) {
    if (value.size() != count) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             std::string(record_name) + " with " + std::to_string(count) + " elements");
    }
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          auto step = [&](const auto& field) {
            if (!error) error = json_fields_detail::read_field(&value[i], record, field);
            ++i;
          };
          (step(f), ...);
        },
        fields);
  } else if (value.is_object()) {
    std::apply(
        [&](const auto&... f) {
          auto step = [&](const auto& field) {
            if (error) return;
            auto it = value.find(field.key);
            error = json_fields_detail::read_field(it == value.end() ? nullptr : &*it, record, field);
          };
          (step(f), ...);
        },
        fields);
  } else {
    return std::unexpected(json_fields_detail::type_error(value, record_name));
  }
  if (error) return std::unexpected(*error);
  return record;
}

}  // namespace vellora
