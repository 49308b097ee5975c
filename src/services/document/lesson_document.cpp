/*
 * Turns a stream of JSON events into facts about a lesson, without building a tree. A value event
 * goes through State::enter, which uses the innermost container's role and the current member name
 * to update the facts and choose a new container's role. Then push opens that container, and pop
 * closes it and folds a finished page, board or text item into its owner. A key must arrive before
 * its value, and starts and ends must balance. Checks and getters read the totals afterwards; a
 * run of pages can be scanned apart and joined in order.
 */
#include "services/document/lesson_document.h"

#include <algorithm>
#include <array>

#include "util/bit_stack.h"

namespace vellora {

namespace {

constexpr std::array<std::string_view, 6> kTextBearing = {"text", "name", "title", "latex", "label", "recognizedText"};

// Where an open container stands in the document, which decides what the names or elements
// directly inside it mean. Under Other nothing is read except depth and embedded data.
enum class Role : std::uint8_t {
  Other,
  Root,
  Pages,
  Page,
  Board,
  Strokes,
  Texts,
  Beautified,
  TextItem,
  Slide,
  Classroom,
  Picker
};
// Unsigned and Negative are kept apart because both pass their value as the same 64 bits. Nulls,
// booleans and fractions share Other, since no fact is taken from their value.
enum class Kind : std::uint8_t { Object, Array, String, Unsigned, Negative, Other };

// Whether the value being read stands under a text-bearing name, for the
// base64 rule: inside an object, the name of its member being read; inside
// an array, the name the array stands under (through arrays in arrays); at
// the top, the name given. Two bits a level, so that a hostile text nested
// millions deep costs a fraction of its size.
class NameTrail {
 public:
  explicit NameTrail(bool top_bearing = false) : top_(top_bearing) {}
  // An object's earlier names are not kept: once a member's value is read,
  // the next event in that object is its next name or its end.
  void key(std::string_view name) { key_bearing_ = is_text_bearing_member(name); }
  // The parent's answer must be read before the push changes which level is innermost. Under
  // "title", [["x"]] marks both arrays as bearing; an object inside them pushes false, and its own
  // names decide from there.
  void start(bool object) {
    bool bearing = text_bearing();
    objects_.push(object);
    arrays_bearing_.push(!object && bearing);
  }
  void end() {
    objects_.pop();
    arrays_bearing_.pop();
  }
  bool text_bearing() const {
    if (objects_.empty()) return top_;
    return objects_.back() ? key_bearing_ : arrays_bearing_.back();
  }
  std::size_t depth() const { return objects_.size(); }

 private:
  bool top_;
  bool key_bearing_ = false;
  BitStack objects_, arrays_bearing_;
};

struct PageFacts {
  bool id_text = false;
  bool strokes_array = false;
  std::int64_t strokes = 0;
  std::optional<std::string> paper;
  std::optional<std::string> name;
  std::vector<std::string> texts;
  std::vector<std::string> beautified;
  std::optional<std::string> slide_title;
  std::optional<std::string> item_text;  // the text box or item being read
};

// The count, not the emptiness of `out`, tells whether a space is due: an empty first piece
// followed by "a" gives " a".
void append_piece(std::string& out, std::size_t& count, std::string_view piece) {
  if (count++ > 0) out.push_back(' ');
  out.append(piece);
}

// The pieces come out in this order whatever order the members had in the text, so they are
// gathered in PageFacts until the page ends.
void append_page_pieces(std::string& out, std::size_t& count, const PageFacts& p) {
  if (p.name) append_piece(out, count, *p.name);
  for (const auto& t : p.texts) append_piece(out, count, t);
  for (const auto& t : p.beautified) append_piece(out, count, t);
  if (p.slide_title) append_piece(out, count, *p.slide_title);
}

}  // namespace

bool is_text_bearing_member(std::string_view name) {
  for (auto n : kTextBearing) {
    if (n == name) return true;
  }
  return false;
}

bool is_base64_data_text(std::string_view text) {
  return text.size() >= 5 && text.starts_with("data:") && text.find(";base64,") != std::string_view::npos;
}

struct LessonScan::State {
  // The open containers that have a role, outermost first: roles nest but a
  // few levels (document, pages, page, texts, text item). Inside a
  // container of no role every container has none, so those are only
  // counted, innermost last.
  std::vector<Role> roles;
  // Between events, roles.size() + plain_depth equals names.depth(); push and pop change both
  // sides by one.
  std::size_t plain_depth = 0;
  // The name of the member being read in the innermost object, while that
  // object has a role: no other name is asked for.
  std::string key;
  NameTrail names;
  // The levels open above a part's own (pages_part), so that the deepest
  // level reached counts from the document.
  std::size_t base_depth = 0;
  std::size_t deepest = 0;

  bool root_object = false;
  bool base64 = false;
  bool students = false;
  std::optional<std::uint64_t> schema_version, version;
  std::optional<std::string> id, title, mode;
  std::int64_t updated_at = 0;

  bool pages_array = false;
  std::int64_t pages = 0;
  bool page_invalid = false;
  std::optional<std::string> first_paper;
  std::int64_t pages_strokes = 0;
  std::string pages_search;
  std::size_t pages_pieces = 0;

  bool board_present = false;
  std::int64_t board_strokes = 0;
  std::string board_search;
  std::size_t board_pieces = 0;

  PageFacts page;  // the page or board being read (they never nest)

  // Drops what an earlier "pages" gave when the name comes again. The embedded-data flag and the
  // deepest level are left alone, because they count for shadowed duplicates too.
  void reset_pages() {
    pages_array = false;
    pages = 0;
    page_invalid = false;
    first_paper.reset();
    pages_strokes = 0;
    pages_search.clear();
    pages_pieces = 0;
  }

  // Applies what a value starting here means to the facts; returns the role
  // of a container value.
  Role enter(Kind kind, std::string_view text = {}, std::uint64_t number = 0) {
    // Names inside a container of no role are not recorded in `key`, so going on here would apply
    // a stale name: a "title" deep in an unknown object must not touch the document's own.
    if (plain_depth > 0) return Role::Other;
    if (roles.empty()) {
      root_object = kind == Kind::Object;
      return kind == Kind::Object ? Role::Root : Role::Other;
    }
    auto text_or_none = [&]() -> std::optional<std::string> {
      if (kind == Kind::String) return std::string(text);
      return std::nullopt;
    };
    switch (roles.back()) {
      case Role::Root:
        if (key == "schemaVersion") {
          // A later duplicate of the wrong kind clears the field instead of leaving the earlier
          // value: "schemaVersion": 2 followed by "schemaVersion": "x" ends as none.
          schema_version = kind == Kind::Unsigned ? std::optional(number) : std::nullopt;
        } else if (key == "version") {
          version = kind == Kind::Unsigned ? std::optional(number) : std::nullopt;
        } else if (key == "id") {
          id = text_or_none();
        } else if (key == "title") {
          title = text_or_none();
        } else if (key == "mode") {
          mode = text_or_none();
        } else if (key == "updatedAtMs") {
          updated_at = 0;
          // 9223372036854775807 is kept and 9223372036854775808 leaves 0. A negative number skips
          // the range test because its bits look like a huge unsigned value; the cast turns them
          // back, so -5 stays -5.
          if (kind == Kind::Negative || (kind == Kind::Unsigned && number <= static_cast<std::uint64_t>(INT64_MAX))) {
            updated_at = static_cast<std::int64_t>(number);
          }
        } else if (key == "pages") {
          reset_pages();
          pages_array = kind == Kind::Array;
          if (pages_array) return Role::Pages;
        } else if (key == "infiniteBoard") {
          // Cleared before the kind is looked at, so a later "infiniteBoard": null removes an
          // earlier board. The flag turns true again when the board object ends, in leave.
          board_present = false;
          board_strokes = 0;
          board_search.clear();
          board_pieces = 0;
          if (kind == Kind::Object) {
            page = PageFacts{};
            return Role::Board;
          }
        } else if (key == "classroom") {
          students = false;
          if (kind == Kind::Object) return Role::Classroom;
        }
        return Role::Other;
      case Role::Pages:
        // Counted before its kind is checked: [null, {...}] makes two pages and marks the list
        // invalid, and the object, being the second, does not supply the first page's paper.
        ++pages;
        if (kind == Kind::Object) {
          page = PageFacts{};
          return Role::Page;
        }
        page_invalid = true;
        return Role::Other;
      case Role::Page:
      case Role::Board:
        if (key == "id") {
          page.id_text = kind == Kind::String;
        } else if (key == "strokes") {
          // Restarted for a repeated "strokes", so that two arrays of 3 and 2 elements count as 2,
          // not 5.
          page.strokes = 0;
          page.strokes_array = kind == Kind::Array;
          if (page.strokes_array) return Role::Strokes;
        } else if (key == "paper") {
          page.paper = text_or_none();
        } else if (key == "name") {
          page.name = text_or_none();
        } else if (key == "texts") {
          page.texts.clear();
          if (kind == Kind::Array) return Role::Texts;
        } else if (key == "beautifiedItems") {
          page.beautified.clear();
          if (kind == Kind::Array) return Role::Beautified;
        } else if (key == "slideContent") {
          page.slide_title.reset();
          if (kind == Kind::Object) return Role::Slide;
        }
        return Role::Other;
      // An element counts once whatever its kind. If it is a container it gets no role, so the
      // points inside it are not counted as strokes.
      case Role::Strokes: ++page.strokes; return Role::Other;
      case Role::Texts:
      case Role::Beautified:
        if (kind == Kind::Object) {
          // Without this, an item that has no "text" could take over a text left from the one
          // before.
          page.item_text.reset();
          return Role::TextItem;
        }
        return Role::Other;
      case Role::TextItem:
        if (key == "text") page.item_text = text_or_none();
        return Role::Other;
      case Role::Slide:
        if (key == "title") page.slide_title = text_or_none();
        return Role::Other;
      case Role::Classroom:
        if (key == "picker") {
          students = false;
          if (kind == Kind::Object) return Role::Picker;
        }
        return Role::Other;
      case Role::Picker:
        // The name alone is enough, so a null or an empty array sets the flag as well.
        if (key == "students") students = true;
        return Role::Other;
      case Role::Other: return Role::Other;
    }
    return Role::Other;
  }

  // Runs after enter has chosen the role. As enter gives Other whenever plain_depth is above 0,
  // containers with a role always lie outside the plain ones, and a stack plus a counter can stand
  // for the whole nesting.
  void push(bool object, Role role) {
    names.start(object);
    // Measured after names.start, so the outermost container counts as level 1.
    deepest = std::max(deepest, base_depth + names.depth());
    if (role == Role::Other) {
      ++plain_depth;
    } else {
      roles.push_back(role);
    }
  }

  void pop() {
    names.end();
    if (plain_depth > 0) {
      --plain_depth;
      return;
    }
    // Taken off before leave runs, so that roles.back() there is the parent of the container that
    // has just closed.
    Role role = roles.back();
    roles.pop_back();
    leave(role);
  }

  void leave(Role role) {
    switch (role) {
      case Role::Page:
        if (!page.id_text || !page.strokes_array) page_invalid = true;
        pages_strokes += page.strokes;
        // In a scan made by pages_part the count starts at 0, so this records the first page of
        // the run; join_pages decides whether it is the first of the document.
        if (pages == 1) first_paper = page.paper;
        append_page_pieces(pages_search, pages_pieces, page);
        break;
      case Role::Board:
        board_present = true;
        board_strokes = page.strokes;
        append_page_pieces(board_search, board_pieces, page);
        break;
      case Role::TextItem:
        if (page.item_text) {
          // The parent is one of the two arrays, since enter gives the TextItem role only inside
          // them.
          auto& list = roles.back() == Role::Texts ? page.texts : page.beautified;
          list.push_back(std::move(*page.item_text));
          page.item_text.reset();
        }
        break;
      default: break;
    }
  }
};

LessonScan::LessonScan() : s_(std::make_unique<State>()) {}
// The special members are defined here, where State is complete, as unique_ptr needs for deletion.
// A moved-from scan holds no State: assign to it or destroy it, but feed or ask it nothing.
LessonScan::~LessonScan() = default;
LessonScan::LessonScan(LessonScan&&) noexcept = default;
LessonScan& LessonScan::operator=(LessonScan&&) noexcept = default;

void LessonScan::null_value() { s_->enter(Kind::Other); }
void LessonScan::boolean(bool) { s_->enter(Kind::Other); }
void LessonScan::unsigned_integer(std::uint64_t value) { s_->enter(Kind::Unsigned, {}, value); }
// The value travels as its two's-complement bits.
void LessonScan::negative_integer(std::int64_t value) {
  s_->enter(Kind::Negative, {}, static_cast<std::uint64_t>(value));
}
void LessonScan::floating(double) { s_->enter(Kind::Other); }

void LessonScan::string(std::string_view value) {
  // Tested at every depth, unlike the facts in enter. The flag comes first so that no further text
  // is searched after one hit.
  if (!s_->base64 && is_base64_data_text(value) && !s_->names.text_bearing()) s_->base64 = true;
  s_->enter(Kind::String, value);
}

void LessonScan::key(std::string_view name) {
  // The trail needs names at all levels for the base64 rule, while `key` serves enter alone and is
  // left untouched where enter would ignore it.
  s_->names.key(name);
  if (s_->plain_depth == 0) s_->key.assign(name);
}

void LessonScan::start_object() {
  // enter must run before push: it judges the new container by its parent's role and name, and
  // after the push the container itself would be innermost.
  Role role = s_->enter(Kind::Object);
  s_->push(true, role);
}

void LessonScan::start_array() {
  Role role = s_->enter(Kind::Array);
  s_->push(false, role);
}

void LessonScan::end_object() { s_->pop(); }
void LessonScan::end_array() { s_->pop(); }

// Inside a container of no role a value only passes through (`enter`);
// strokes' point arrays are such.
bool LessonScan::tracks_scalars() const { return s_->plain_depth == 0; }

bool LessonScan::reading_pages() const {
  // The role alone is not enough: while an array nested directly in "pages" is open, roles.back()
  // is still Pages but plain_depth is 1.
  return s_->plain_depth == 0 && !s_->roles.empty() && s_->roles.back() == Role::Pages;
}

// A page reaches nothing outside itself but the facts of the pages, kept
// apart from the rest (`reset_pages`), the embedded-data flag and the
// deepest level.
LessonScan LessonScan::pages_part() const {
  LessonScan part;
  part.s_->roles.push_back(Role::Pages);
  part.s_->names = NameTrail(s_->names.text_bearing());
  part.s_->names.start(false);
  // The part opens its own copy of the "pages" level, hence the -1. With "pages" at level 2 the
  // base is 1, and a page in the part, at its level 2, counts as 3, as it would in the whole scan.
  part.s_->base_depth = s_->base_depth + s_->names.depth() - 1;
  part.s_->pages_array = true;
  return part;
}

// Takes totals only, so the part must have closed its last page first; a page still open in it
// would be lost.
void LessonScan::join_pages(const LessonScan& part) {
  State& s = *s_;
  const State& p = *part.s_;
  // Must come before the counts are added. Joining runs of 3 and 2 pages keeps the first run's
  // paper, even when that is none; an empty run joined first leaves the choice to the next.
  if (s.pages == 0) s.first_paper = p.first_paper;
  s.pages += p.pages;
  s.page_invalid = s.page_invalid || p.page_invalid;
  s.pages_strokes += p.pages_strokes;
  if (s.pages_pieces > 0 && p.pages_pieces > 0) s.pages_search.push_back(' ');
  s.pages_search += p.pages_search;
  s.pages_pieces += p.pages_pieces;
  s.base64 = s.base64 || p.base64;
  s.students = s.students || p.students;
  s.deepest = std::max(s.deepest, p.deepest);
}

// "schemaVersion" wins wherever it stands in the text. One that is not an unsigned integer counts
// as missing: "schemaVersion": "2" with "version": 1 reads as 1.
Result<std::uint64_t> LessonScan::schema_version() const {
  if (s_->schema_version) return *s_->schema_version;
  if (s_->version) return *s_->version;
  return fail(app_error_new(ErrorCode::Corrupt, "Sổ không có trường phiên bản"));
}

std::size_t LessonScan::deepest_level() const { return s_->deepest; }

Status LessonScan::validate_v2() const {
  if (s_->deepest > kLessonMaxDepth) {
    return fail(app_error_input("Sổ lồng nhau quá sâu (hơn " + std::to_string(kLessonMaxDepth) + " tầng)"));
  }
  return validate_v2_content();
}

Status LessonScan::validate_v2_content() const {
  auto version = schema_version();
  if (!version) return fail(version.error());
  if (auto st = check_schema_version(*version); !st) return st;
  // Only version 1 can be refused here, as the check above has already turned away 0 and anything
  // over 2.
  if (*version != 2) return fail(app_error_input("Chỉ ghi sổ ở schema v2"));
  if (!s_->pages_array) return fail(app_error_input("Sổ thiếu danh sách trang"));
  if (s_->pages == 0) return fail(app_error_input("Sổ phải có ít nhất 1 trang"));
  if (!s_->id) return fail(app_error_input("Sổ thiếu mã"));
  if (s_->page_invalid) return fail(app_error_input("Trang trong sổ thiếu mã hoặc danh sách nét"));
  if (s_->base64) return fail(app_error_input("Sổ v2 không được nhúng dữ liệu base64, hãy dùng assets/"));
  if (s_->students) return fail(app_error_input("Sổ v2 không được chứa danh sách học sinh"));
  return {};
}

bool LessonScan::usable_for(std::string_view id) const {
  if (!s_->id || *s_->id != id) return false;
  auto version = schema_version();
  if (!version) return false;
  // Version 1 is held to less: its "pages" may be empty, hold incomplete pages or carry embedded
  // data. A version such as 3 fails both tests and gives false.
  if (*version == 2) return validate_v2_content().has_value();
  return *version == 1 && s_->pages_array;
}

std::optional<std::string> LessonScan::id() const { return s_->id; }
std::optional<std::string> LessonScan::title() const { return s_->title; }
std::optional<std::string> LessonScan::mode() const { return s_->mode; }
std::optional<std::string> LessonScan::first_page_paper() const {
  return s_->pages_array && s_->pages > 0 ? s_->first_paper : std::nullopt;
}
std::int64_t LessonScan::page_count() const { return s_->pages_array && s_->pages > 0 ? s_->pages : 1; }
std::int64_t LessonScan::stroke_count() const {
  return (s_->pages_array ? s_->pages_strokes : 0) + (s_->board_present ? s_->board_strokes : 0);
}
std::int64_t LessonScan::updated_at_ms() const { return s_->updated_at; }

std::string LessonScan::search_text() const {
  std::string out = s_->pages_array ? s_->pages_search : std::string();
  std::size_t count = s_->pages_array ? s_->pages_pieces : 0;
  // The piece count guards the space, so a board without texts leaves no trailing blank after the
  // pages' text.
  if (s_->board_present && s_->board_pieces > 0) {
    if (count > 0) out.push_back(' ');
    out += s_->board_search;
  }
  return out;
}

LessonScan scan_lesson_value(const nlohmann::json& value) {
  LessonScan scan;
  walk_json(value, scan);
  return scan;
}

// A name whose value is negative or not an integer is passed over and the next name is tried. A
// value that is not an object ends in the Corrupt error.
Result<std::uint64_t> read_schema_version(const nlohmann::json& document) {
  for (const char* name : {"schemaVersion", "version"}) {
    if (!document.is_object()) break;
    auto it = document.find(name);
    if (it == document.end()) continue;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // A tree built in code from a signed int holds even a positive number as signed, so this
    // accepts 2 stored that way.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return fail(app_error_new(ErrorCode::Corrupt, "Sổ không có trường phiên bản"));
}

// Succeeds for 1 and 2 alone. Zero is reported as a corrupt document and 3 or more as a newer one,
// with the number attached as a detail.
Status check_schema_version(std::uint64_t version) {
  if (version == 0) return fail(app_error_new(ErrorCode::Corrupt, "Phiên bản sổ không hợp lệ"));
  if (version > 2) {
    return fail(with_detail_number(
        app_error_new(ErrorCode::Version, "Sổ được tạo bởi phiên bản Vellora mới hơn, hãy cập nhật ứng dụng"),
        "schemaVersion", static_cast<double>(version)));
  }
  return {};
}

Status validate_lesson_v2(const nlohmann::json& document) { return scan_lesson_value(document).validate_v2(); }

namespace {

// Finds embedded data under the base64 rule, starting below a given name.
class Base64Finder final : public JsonSink {
 public:
  // The name matters when `value` is itself a text or an array: a data text under "title" is
  // passed over, and the same text with no name given is found. Inside an object its own names
  // take over.
  explicit Base64Finder(std::optional<std::string_view> top) : names_(top && is_text_bearing_member(*top)) {}
  bool found = false;
  void null_value() override {}
  void boolean(bool) override {}
  void unsigned_integer(std::uint64_t) override {}
  void negative_integer(std::int64_t) override {}
  void floating(double) override {}
  void string(std::string_view v) override { found = found || (is_base64_data_text(v) && !names_.text_bearing()); }
  void key(std::string_view k) override { names_.key(k); }
  void start_object() override { names_.start(true); }
  void start_array() override { names_.start(false); }
  void end_object() override { names_.end(); }
  void end_array() override { names_.end(); }

 private:
  NameTrail names_;
};

}  // namespace

bool contains_base64(const nlohmann::json& value, std::optional<std::string_view> member) {
  Base64Finder finder(member);
  walk_json(value, finder);
  return finder.found;
}

}  // namespace vellora
