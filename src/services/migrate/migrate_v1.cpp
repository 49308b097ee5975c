/*
 * Rebuilds a parsed version-1 lesson as a new version-2 JSON tree, reading the input through small
 * lookups that replace a missing or mistyped member with a default. Control runs from
 * migrate_v1_to_v2 to convert_v1_page for the pages and then the infinite board, and from there to
 * the stroke, shape and beautified-item converters. Embedded data URLs leave the tree through the
 * sink, which hands back a reference to put in their place and carries the one count of dropped
 * content across the whole run. Errors travel up as failed Results and end the run; assets stored
 * before that point are not taken back here.
 */
#include "services/migrate/migrate_v1.h"

#include <algorithm>
#include <cmath>

#include "services/assets/asset_store.h"
#include "services/document/lesson_document.h"
#include "util/text.h"

namespace vellora {

namespace {

using json = nlohmann::json;

// Null means absent or not an object; a member that is present but holds JSON null still gives a
// pointer. That pointer looks into `obj`, so it must not outlive it. Accepting non-objects lets
// callers pass null values straight in and get defaults.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

json text_or(const json& obj, const char* key, const char* fallback) {
  const json* v = member(obj, key);
  return v && v->is_string() ? *v : json(fallback);
}

// Integers are accepted too but come back as double, so a width of 2 is written as 2.0.
double number_or(const json& obj, const char* key, double fallback) {
  const json* v = member(obj, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

bool bool_or(const json& obj, const char* key, bool fallback) {
  const json* v = member(obj, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Checks presence only, not type: an explicit null or a value of another type is copied as it
// stands, and the fallback serves only an absent member.
json copy_or(const json& obj, const char* key, json fallback) {
  const json* v = member(obj, key);
  return v ? *v : fallback;
}

const json& list_or_empty(const json& obj, const char* key) {
  // Static because the function returns a reference, which must stay valid after the call when the
  // list is missing.
  static const json empty = json::array();
  const json* v = member(obj, key);
  return v && v->is_array() ? *v : empty;
}

// Keeps two decimals, with halves going away from zero: 1.236 becomes 123.6, then 124, then 1.24.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Translates a version-1 word by exact match. An unknown word ends in the same fallback as a
// missing one, so a new word needs a table row or it is silently replaced.
const char* mapped(const json& obj, const char* key, std::initializer_list<std::pair<const char*, const char*>> table,
                   const char* fallback) {
  const json* v = member(obj, key);
  if (!v || !v->is_string()) return fallback;
  const auto& s = v->get_ref<const std::string&>();
  for (const auto& [from, to] : table) {
    if (s == from) return to;
  }
  return fallback;
}

// Negative and fractional numbers give nullopt, as do other types, so the caller's default
// applies: an index of -1 or 2.5 ends up as 0.
std::optional<std::uint64_t> unsigned_member(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A non-negative value parsed as a signed integer is still unsigned.
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// Version 2 expresses visibility by presence: a tool shown in version 1 keeps its settings without
// the flag, and anything else becomes null. {"visible": true, "x": 5} turns into {"x": 5}; with
// false, the x is lost as well.
json convert_stem_tool(const json& tools, const char* name) {
  const json* tool = member(tools, name);
  if (!tool || !tool->is_object()) return nullptr;
  const json* visible = member(*tool, "visible");
  if (!visible || !visible->is_boolean() || !visible->get<bool>()) return nullptr;
  json copy = *tool;
  copy.erase("visible");
  return copy;
}

}  // namespace

Result<json> store_migrated_asset(AssetStore& assets, const std::filesystem::path& lesson_dir, std::string_view bytes,
                                  const std::string& mime, const MigrationAssetCheck& check) {
  const std::string_view ext = asset_ext_for_mime(mime);
  // Remembers that the failure came from the check and not from storing. Both reach the caller as
  // a failed `put`, yet a refusal only leaves the content out while a storage failure must end the
  // upgrade.
  bool refused = false;
  std::function<Status()> judged;
  if (check) {
    judged = [&] {
      Status st = check(bytes, ext);
      refused = !st;
      return st;
    };
  }
  auto ref = assets.put(lesson_dir, bytes, ext, judged);
  if (!ref && refused) return json(nullptr);
  if (!ref) return fail(ref.error());
  auto ordered = asset_ref_to_json_value(*ref);
  json out;
  // The reference comes as ordered JSON, a different type from the document's, so each value is
  // carried over through its text form.
  for (const auto& [key, value] : ordered.items()) out[key] = json::parse(value.dump());
  return out;
}

MigrationAssetSink lesson_asset_sink(AssetStore& assets, const std::filesystem::path& lesson_dir,
                                     MigrationAssetCheck check) {
  MigrationAssetSink sink;
  // The store is held by reference and must outlive the sink; the folder path and the check are
  // the sink's own copies.
  sink.put = [&assets, lesson_dir, check = std::move(check)](std::string_view bytes, const std::string& mime) {
    return store_migrated_asset(assets, lesson_dir, bytes, mime, check);
  };
  return sink;
}

Result<json> data_url_to_asset(std::string_view text, MigrationAssetSink& sink) {
  // Text that is no data URL, such as an ordinary link, gives null without being counted; only
  // embedded content that gets lost adds to `dropped`.
  if (text.size() < 5 || !text.starts_with("data:")) return json(nullptr);
  auto decoded = asset_data_url(text);
  if (!decoded) {
    ++sink.dropped;
    return json(nullptr);
  }
  auto ref = sink.put(decoded->bytes, decoded->mime);
  if (!ref) return fail(ref.error());
  if (ref->is_null()) ++sink.dropped;
  return *ref;
}

// Flattens the point objects into one array of x, y, pressure triples, so its length is three
// times the number of points. A point {"x": 1.234, "y": 5} adds 1.23, 5.0, 0.5.
json convert_v1_stroke(const json& stroke) {
  json points = json::array();
  const json& source = list_or_empty(stroke, "points");
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool first = true;
  for (const json& p : source) {
    double x = number_or(p, "x", 0), y = number_or(p, "y", 0);
    double pressure = std::clamp(number_or(p, "pressure", 0.5), 0.0, 1.0);
    points.push_back(round2(x));
    points.push_back(round2(y));
    points.push_back(round2(pressure));
    // The first point seeds the box. Starting from the zeros would stretch it to the origin:
    // points at x 10 and 20 would give 0 to 20. A stroke without points keeps a box of four zeros.
    if (first) {
      min_x = max_x = x;
      min_y = max_y = y;
      first = false;
    } else {
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  }
  json out;
  out["id"] = text_or(stroke, "id", "st");
  out["tool"] = text_or(stroke, "tool", "pen");
  out["color"] = text_or(stroke, "color", "#0f172a");
  out["width"] = number_or(stroke, "width", 2);
  out["layer"] = text_or(stroke, "layer", "base");
  out["bbox"] = json::array({round2(min_x), round2(min_y), round2(max_x), round2(max_y)});
  out["points"] = std::move(points);
  return out;
}

// The two end points become one flat array x1, y1, x2, y2, unrounded, unlike stroke points.
json convert_v1_shape(const json& shape) {
  json out;
  out["id"] = text_or(shape, "id", "sh");
  out["kind"] = text_or(shape, "kind", "line");
  out["color"] = text_or(shape, "color", "#0f172a");
  out["width"] = number_or(shape, "width", 2);
  out["layer"] = text_or(shape, "layer", "base");
  out["dashed"] = bool_or(shape, "dashed", false);
  out["points"] = json::array(
      {number_or(shape, "x1", 0), number_or(shape, "y1", 0), number_or(shape, "x2", 0), number_or(shape, "y2", 0)});
  if (const json* fill = member(shape, "fill"); fill && fill->is_string()) out["fill"] = *fill;
  return out;
}

// The original strokes go through the same converter as page strokes, so both have the flat point
// layout.
json convert_v1_beautified(const json& item) {
  json out;
  out["id"] = text_or(item, "id", "bt");
  out["x"] = number_or(item, "x", 0);
  out["y"] = number_or(item, "y", 0);
  out["width"] = number_or(item, "width", 100);
  out["height"] = number_or(item, "height", 40);
  out["text"] = text_or(item, "text", "");
  out["latex"] = copy_or(item, "latex", nullptr);
  out["isFormula"] = bool_or(item, "isFormula", false);
  out["fontStyle"] = mapped(item, "fontStyle", {{"chalk", "pangolin"}, {"handwriting", "patrick"}}, "print");
  out["fontSize"] = number_or(item, "fontSize", 22);
  out["color"] = text_or(item, "color", "#0f172a");
  out["candidates"] = copy_or(item, "candidates", json::array());
  out["engineUsed"] =
      mapped(item, "engineUsed",
             {{"byok-ai", "byok_ai"}, {"windows-ocr", "winrt_ocr"}, {"apple-vision", "apple_vision"}}, "manual");
  json strokes = json::array();
  for (const json& s : list_or_empty(item, "originalStrokes")) strokes.push_back(convert_v1_stroke(s));
  out["originalStrokes"] = std::move(strokes);
  return out;
}

Result<json> convert_v1_page(const json& page, MigrationAssetSink& sink) {
  json background = nullptr;
  if (const json* url = member(page, "backgroundPdfUrl"); url && url->is_string()) {
    auto ref = data_url_to_asset(url->get_ref<const std::string&>(), sink);
    if (!ref) return fail(ref.error());
    background = std::move(*ref);
  }

  json images = json::array();
  for (const json& image : list_or_empty(page, "images")) {
    const json* url = member(image, "dataUrl");
    if (!url || !url->is_string()) continue;
    auto ref = data_url_to_asset(url->get_ref<const std::string&>(), sink);
    if (!ref) return fail(ref.error());
    // A picture without its content is left out entirely, whereas a 3-D item below stays even when
    // its model is dropped.
    if (ref->is_null()) continue;
    json out;
    out["id"] = text_or(image, "id", "im");
    out["x"] = number_or(image, "x", 0);
    out["y"] = number_or(image, "y", 0);
    out["width"] = number_or(image, "width", 100);
    out["height"] = number_or(image, "height", 100);
    out["asset"] = std::move(*ref);
    if (const json* label = member(image, "label"); label && label->is_string()) out["label"] = *label;
    images.push_back(std::move(out));
  }

  json models = json::array();
  for (const json& item : list_or_empty(page, "threeDItems")) {
    json copy = item;
    if (item.is_object() && item.contains("glbDataUrl")) {
      const json& url = item.at("glbDataUrl");
      // The data URL goes whatever its type, so embedded bytes never stay in the new document;
      // `modelAsset` appears only when the model was stored.
      copy.erase("glbDataUrl");
      if (url.is_string()) {
        auto ref = data_url_to_asset(url.get_ref<const std::string&>(), sink);
        if (!ref) return fail(ref.error());
        if (!ref->is_null()) copy["modelAsset"] = std::move(*ref);
      }
    }
    models.push_back(std::move(copy));
  }

  json beautified = json::array();
  for (const json& item : list_or_empty(page, "beautifiedItems")) beautified.push_back(convert_v1_beautified(item));
  json strokes = json::array();
  for (const json& s : list_or_empty(page, "strokes")) strokes.push_back(convert_v1_stroke(s));
  json shapes = json::array();
  for (const json& s : list_or_empty(page, "shapes")) shapes.push_back(convert_v1_shape(s));

  json out;
  out["id"] = text_or(page, "id", "pg");
  out["name"] = text_or(page, "name", "Trang");
  out["width"] = number_or(page, "width", 1280);
  out["height"] = number_or(page, "height", 820);
  out["paper"] =
      mapped(page, "paper", {{"blackboard", "blackboard"}, {"grid", "grid_5mm"}, {"dots", "dots_5mm"}}, "white");
  out["backgroundAsset"] = std::move(background);
  out["strokes"] = std::move(strokes);
  out["shapes"] = std::move(shapes);
  out["texts"] = copy_or(page, "texts", json::array());
  out["beautifiedItems"] = std::move(beautified);
  out["images"] = std::move(images);
  out["threeDItems"] = std::move(models);
  out["webVideos"] = copy_or(page, "webVideos", json::array());
  if (const json* slide = member(page, "slideContent")) out["slideContent"] = *slide;
  return out;
}

// True when every name is one of the samples, in any order or number: "An", "Chi" counts as a
// sample roster, while "An", "Nam" does not and is kept whole. An empty list also answers true,
// which is harmless as the caller only clears it.
bool is_sample_roster(const std::vector<std::string>& names) {
  static const std::vector<std::string> samples = {"An", "Bình", "Chi", "Dũng", "Giang", "Hà", "Khánh", "Linh"};
  return std::ranges::all_of(names,
                             [](const std::string& n) { return std::ranges::find(samples, n) != samples.end(); });
}

Result<MigrationResult> migrate_v1_to_v2(const json& v1, MigrationAssetSink& sink) {
  auto version = read_schema_version(v1);
  if (!version) return fail(version.error());
  if (*version != 1) return fail(app_error_input("Chỉ chuyển được sổ phiên bản 1"));
  const json* pages = member(v1, "pages");
  if (!pages || !pages->is_array()) return fail(app_error_corrupt("Sổ v1 thiếu danh sách trang"));

  json converted = json::array();
  for (const json& page : *pages) {
    auto p = convert_v1_page(page, sink);
    if (!p) return fail(p.error());
    converted.push_back(std::move(*p));
  }
  // Also guards the page index below, where `size() - 1` would wrap around on an empty list.
  if (converted.empty()) return fail(app_error_corrupt("Sổ v1 không có trang nào"));

  // A board of the wrong type counts as absent, like any other member.
  const json* board_v1 = member(v1, "infiniteBoard");
  // Only the id and name are given here; size, paper and empty lists come from the page
  // converter's defaults.
  json default_board = {{"id", "pg_inf"}, {"name", "Bảng vô hạn"}};
  auto board = convert_v1_page(board_v1 && board_v1->is_object() ? *board_v1 : default_board, sink);
  if (!board) return fail(board.error());

  const json* classroom = member(v1, "classroom");
  // A null timer or picker is fine from here on, since the lookups treat it as having no members.
  json timer = classroom ? copy_or(*classroom, "timer", nullptr) : json(nullptr);
  json picker = classroom ? copy_or(*classroom, "picker", nullptr) : json(nullptr);

  std::vector<std::string> names;
  for (const json& s : list_or_empty(picker, "students")) {
    if (!s.is_string()) continue;
    // Trimmed before the sample comparison, so " An " still matches "An"; names that are blank
    // after trimming are skipped.
    auto trimmed = trim_white_space(s.get_ref<const std::string&>());
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  if (is_sample_roster(names)) names.clear();

  json stem = json::object();
  const json* tools = member(v1, "stemTools");
  for (const char* name : {"ruler", "protractor", "compass", "axes2d"}) {
    stem[name] = tools ? convert_stem_tool(*tools, name) : json(nullptr);
  }

  std::uint64_t active = unsigned_member(v1, "activePageIndex").value_or(0);
  // Clamps to the last page: index 7 in a lesson of 3 pages becomes 2.
  active = std::min<std::uint64_t>(active, converted.size() - 1);

  json doc;
  doc["schemaVersion"] = 2;
  doc["id"] = text_or(v1, "id", "lesson");
  doc["title"] = text_or(v1, "title", "Sổ chưa đặt tên");
  doc["mode"] = text_or(v1, "mode", "paged");
  doc["activePageIndex"] = active;
  doc["updatedAtMs"] = unsigned_member(v1, "updatedAt").value_or(0);
  doc["pages"] = std::move(converted);
  doc["infiniteBoard"] = std::move(*board);
  doc["stemTools"] = std::move(stem);
  // The members are renamed, `secondsLeft` to `remainingSec` for one, and `endsAtMs` starts as
  // null whatever the old timer held.
  doc["classroomTimer"] = {{"visible", bool_or(timer, "visible", false)},
                           {"x", number_or(timer, "x", 40)},
                           {"y", number_or(timer, "y", 40)},
                           {"initialSec", number_or(timer, "initialSeconds", 300)},
                           {"remainingSec", number_or(timer, "secondsLeft", 300)},
                           {"endsAtMs", nullptr}};
  // The student names are not written here: they leave only through the result, for the caller to
  // keep elsewhere.
  doc["classroomPicker"] = {{"visible", bool_or(picker, "visible", false)},
                            {"x", number_or(picker, "x", 40)},
                            {"y", number_or(picker, "y", 160)}};
  // `dropped` is the sink's running total, so a sink used for an earlier lesson would bring that
  // count along.
  return MigrationResult{std::move(names), std::move(doc), sink.dropped};
}

}  // namespace vellora
