/*
 * Turns the manifest text into an UpdateManifest, or returns the reason for the first problem
 * found. It works in two stages: a parser callback watches the keys go by to catch repeats, which
 * the finished document no longer shows, and then each known field is checked for its type and
 * copied. Unknown fields are ignored. Signatures, hashes and addresses are only carried as text
 * here, not verified.
 */
#include "services/update/manifest.h"

#include <set>

#include <nlohmann/json.hpp>

#include "util/strict_json.h"

namespace vellora {

namespace {

using nlohmann::json;

// Where an object stands, which decides whether a repeated key is refused.
enum class Place { Manifest, Flags, Platforms, Artifact, Other };

// One open object or array. last_key stays set after its key event, so when a nested object
// starts, child_place can tell which key it belongs to. seen is filled only where repeats are
// refused.
struct Frame {
  Place place;
  std::set<std::string> seen;
  std::string last_key;
};

// Thrown out of the callback to stop the parse at once; returning false would merely discard a
// value and go on. It is no json::exception, so it has its own catch.
struct DuplicateField {
  std::string key;
};

// In {"platforms":{"p":{"url":"u"}}} the outer object is Manifest, the next Platforms and the
// innermost Artifact. An object deeper than that, or inside an array, is Other.
Place child_place(const Frame* parent) {
  if (!parent) return Place::Manifest;
  if (parent->place == Place::Manifest) {
    if (parent->last_key == "featureFlags") return Place::Flags;
    if (parent->last_key == "platforms") return Place::Platforms;
  }
  if (parent->place == Place::Platforms) return Place::Artifact;
  return Place::Other;
}

// The result is the error text, so an empty optional means success and out has been filled. An
// empty string passes.
std::optional<std::string> check_string(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::string("missing field `") + key + "`";
  if (!it->is_string()) return std::string("field `") + key + "` is not a string";
  out = it->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> check_optional_string(const json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  // Null counts as absent and leaves out untouched; a value of another type is still refused.
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::string("field `") + key + "` is not a string or null";
  out = it->get<std::string>();
  return std::nullopt;
}

std::expected<PlatformArtifact, std::string> read_artifact(const json& value) {
  if (!value.is_object()) return std::unexpected("a platform entry is not an object");
  PlatformArtifact a;
  // The pairs point into a, so each text is written straight to its member. All three fields are
  // required.
  for (auto [key, out] : {std::pair{"url", &a.url}, {"sha256", &a.sha256}, {"signature", &a.signature}})
    if (auto err = check_string(value, key, *out)) return std::unexpected(*err);
  if (auto it = value.find("sizeBytes"); it != value.end() && !it->is_null()) {
    // Refuses -1 and 5.0, and also 18446744073709551616: one past the 64-bit range, it is parsed
    // as a floating-point number.
    if (!it->is_number_unsigned()) return std::unexpected("field `sizeBytes` is not an unsigned integer");
    a.size_bytes = it->get<std::uint64_t>();
  }
  return a;
}

}  // namespace

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text) {
  // The parser would skip a byte-order mark; the manifest must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");
  // Runs on the raw text before the parser sees it, so nesting that is too deep is refused before
  // any frame is pushed.
  if (auto too_deep = json_depth_refusal(text)) return std::unexpected(too_deep->reason);
  std::vector<Frame> frames;
  json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    switch (event) {
      // The place is worked out from the parent's frame before the new one is pushed on top of it.
      case E::object_start: frames.push_back({child_place(frames.empty() ? nullptr : &frames.back()), {}, {}}); break;
      // Arrays get a frame too, so that each end event pops exactly the frame its start pushed.
      case E::array_start: frames.push_back({Place::Other, {}, {}}); break;
      case E::object_end:
      case E::array_end: frames.pop_back(); break;
      case E::key: {
        Frame& f = frames.back();
        f.last_key = parsed.get<std::string>();
        // Only the manifest itself and platform entries refuse repeats, even of keys that are not
        // read below. Under featureFlags or platforms a repeated name is accepted and the later
        // value stands.
        bool record = f.place == Place::Manifest || f.place == Place::Artifact;
        if (record && !f.seen.insert(f.last_key).second) throw DuplicateField{f.last_key};
        break;
      }
      case E::value: break;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateField& dup) {
    return std::unexpected("duplicate field `" + dup.key + "`");
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // A lone number, string or array is valid JSON and gets through the parser, so it is refused
  // here.
  if (!doc.is_object()) return std::unexpected("the manifest is not an object");

  UpdateManifest m;
  if (auto err = check_string(doc, "version", m.version)) return std::unexpected(*err);
  for (auto [key, out] : {std::pair{"publishedAt", &m.published_at},
                          {"title", &m.title},
                          {"storeUrl", &m.store_url},
                          {"releasePageUrl", &m.release_page_url},
                          {"minSupportedVersion", &m.min_supported_version},
                          {"maintenanceBanner", &m.maintenance_banner},
                          {"controlSignature", &m.control_signature}}) {
    if (auto err = check_optional_string(doc, key, *out)) return std::unexpected(*err);
  }
  // Unlike the optional strings above, an explicit null is refused for notes, and likewise for
  // featureFlags and platforms; only leaving the key out gives an empty list or map.
  if (auto it = doc.find("notes"); it != doc.end()) {
    if (!it->is_array()) return std::unexpected("field `notes` is not an array");
    for (const auto& line : *it) {
      if (!line.is_string()) return std::unexpected("a note is not a string");
      m.notes.push_back(line.get<std::string>());
    }
  }
  if (auto it = doc.find("featureFlags"); it != doc.end()) {
    if (!it->is_object()) return std::unexpected("field `featureFlags` is not an object");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_boolean()) return std::unexpected("flag `" + name + "` is not a boolean");
      m.feature_flags[name] = value.get<bool>();
    }
  }
  if (auto it = doc.find("platforms"); it != doc.end()) {
    if (!it->is_object()) return std::unexpected("field `platforms` is not an object");
    // One bad entry refuses the whole manifest, even if it belongs to another platform. The
    // platform names themselves are kept as they come.
    for (const auto& [key, value] : it->items()) {
      auto artifact = read_artifact(value);
      if (!artifact) return std::unexpected(artifact.error());
      m.platforms[key] = std::move(*artifact);
    }
  }
  return m;
}

}  // namespace vellora
