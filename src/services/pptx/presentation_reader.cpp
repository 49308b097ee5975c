/*
 * Turns an opened ZIP package into slide text and picture names, or a preview PDF, and later hands
 * out picture bytes. Opening yields a package whose heap-held state joins the libzip archive, one
 * bounded reader and two lookup tables. read() has to run before picture_bytes(), because it fills
 * the tables that picture_bytes() searches. Both draw on the same byte budget, so what the slide
 * text uses up is no longer there for pictures. PresentationReader runs the whole sequence over a
 * buffer in memory and turns the pictures into base64 text.
 */
#include "services/pptx/presentation_reader.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include <unistd.h>

#include <openssl/evp.h>

#include "util/text.h"

namespace vellora {

namespace {

constexpr std::string_view kPreviewPdf = "QuickLook/Preview.pdf";
constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kSlideSuffix = ".xml";
constexpr std::string_view kRelsPrefix = "ppt/slides/_rels/slide";
constexpr std::string_view kRelsSuffix = ".xml.rels";
constexpr std::string_view kMediaPrefix = "ppt/media/";
constexpr std::string_view kNoSlides =
    "Không tìm thấy slide trong tệp. Với Keynote (.key) hãy xuất sang PDF hoặc PPTX.";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kOverCap = "mục vượt giới hạn dung lượng giải nén";

// zip_discard closes the archive without writing anything back, which suits a package that is only
// read.
struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The message belongs to the error object, so it is copied here and stays valid after the caller
// finishes that object with zip_error_fini.
std::string error_text(zip_error_t* error) {
  const char* s = zip_error_strerror(error);
  return s ? s : "unknown error";
}

// Standard base64 with padding. Only the last piece can have a length that is not a multiple of
// three, so "=" appears only at the very end.
std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; whole groups of three keep the
  // pieces free of inner padding.
  constexpr std::size_t kPiece = std::size_t{3} << 20;
  std::string out;
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. For 4 bytes that is 2 * 4 + 1 = 9; 8 are counted as written and the
  // final resize drops the NUL. Between pieces, the next piece overwrites it.
  out.resize((bytes.size() + 2) / 3 * 4 + 1);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    std::size_t n = std::min(kPiece, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                        static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

// Decimal digits with at most one leading plus: "12", "+12" and "012" all give 12. Empty text, any
// other character or a value beyond 64 bits gives nothing, and the entry is then not taken for a
// numbered one.
std::optional<std::uint64_t> parse_slide_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With 1844674407370955161 so far, a next
    // digit 5 still fits as the largest 64-bit value, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Returns the number between prefix and suffix: "ppt/slides/slide12.xml" has 22 characters, less
// 16 and 4, which leaves "12". The length test comes first so that prefix and suffix cannot
// overlap and the subtraction below cannot wrap.
std::optional<std::uint64_t> numbered_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  return parse_slide_number(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The two kinds are kept apart for read(): a relationship entry that is merely unreadable costs a
// slide its pictures, while one over the cap fails the package.
enum class ReadFailure { Error, OverCap };
struct EntryError {
  ReadFailure kind;
  std::string text;
};

// Reads entries within the limits, charging every byte it inflates (also of
// entries it then passes over) to the package's total.
class BoundedReader {
 public:
  BoundedReader(zip_t* za, PresentationLimits limits) : za_(za), limits_(limits) {}

  // Opening charges nothing to the total; the charge comes with the inflating in bytes(). The
  // returned Entry closes itself and has to go before the archive does.
  std::expected<Entry, std::string> open(zip_uint64_t index) {
    zip_file_t* f = zip_fopen_index(za_, index, 0);
    if (!f) return std::unexpected(error_text(zip_get_error(za_)));
    return Entry(f);
  }

  std::expected<std::string, EntryError> bytes(zip_uint64_t index, zip_file_t* f) {
    // Saturates at zero, because used_ can end up past the total: a chunk is charged before it is
    // checked. With the default limits and 500,000,000 bytes used, the room is 36,870,912, and
    // that becomes the cap in place of the larger entry limit. With no room left, an empty entry
    // can still be read.
    std::uint64_t room = limits_.max_total_bytes > used_ ? limits_.max_total_bytes - used_ : 0;
    std::uint64_t cap = std::min(limits_.max_entry_bytes, room);
    zip_stat_t st;
    zip_stat_init(&st);
    std::string out;
    if (zip_stat_index(za_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      // A recorded size over the cap is refused before anything is inflated, so it costs nothing
      // from the total. It also keeps the reserve below within the cap.
      if (st.size > cap) return std::unexpected(EntryError{ReadFailure::OverCap, std::string(kOverCap)});
      out.reserve(static_cast<std::size_t>(st.size));
    }
    // The recorded size may lie: the read itself stops one byte past the cap.
    char chunk[65536];
    while (true) {
      zip_int64_t n = zip_fread(f, chunk, sizeof chunk);
      if (n < 0) return std::unexpected(EntryError{ReadFailure::Error, error_text(zip_file_get_error(f))});
      if (n == 0) break;
      // Charged before the cap test, so an entry refused midway still uses up budget for what was
      // inflated. Otherwise many oversized entries could each be inflated up to the cap at no
      // cost.
      used_ += static_cast<std::uint64_t>(n);
      if (out.size() + static_cast<std::uint64_t>(n) > cap)
        return std::unexpected(EntryError{ReadFailure::OverCap, std::string(kOverCap)});
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }

  // For slide and relationship XML. Invalid UTF-8 is reported as Error, not OverCap, and read()
  // treats the two differently for relationships.
  std::expected<std::string, EntryError> text(zip_uint64_t index, zip_file_t* f) {
    auto read = bytes(index, f);
    if (read && !is_valid_utf8(*read))
      return std::unexpected(EntryError{ReadFailure::Error, std::string(kInvalidUtf8)});
    return read;
  }

  // Find, open and read one entry by its exact name; nothing when any step fails.
  std::optional<std::string> named_bytes(std::string_view name) {
    std::string key(name);
    // Raw names are compared byte for byte, without libzip's character set conversion, the same
    // form in which read() takes names from the archive.
    zip_int64_t index = zip_name_locate(za_, key.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    auto entry = open(static_cast<zip_uint64_t>(index));
    if (!entry) return std::nullopt;
    auto read = bytes(static_cast<zip_uint64_t>(index), entry->get());
    if (!read) return std::nullopt;
    return std::move(*read);
  }

 private:
  zip_t* za_;
  PresentationLimits limits_;
  std::uint64_t used_ = 0;
};

// Tells a whole tag name from a longer one: after "a:p" the P of "a:pPr" is refused. A slash is
// refused too, so a paragraph closed in its own tag is passed over and not paired with the closing
// marker of a later one.
bool tag_ends(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  char c = text[at];
  return c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The next start tag `<name` whose name ends there, at or after `from`.
std::size_t find_start_tag(std::string_view text, std::string_view open, std::size_t from) {
  for (auto at = text.find(open, from); at != std::string_view::npos; at = text.find(open, at + 1))
    if (tag_ends(text, at + open.size())) return at;
  return std::string_view::npos;
}

// One pass from left to right; inserted text is not searched again within the same call. `from`
// must not be empty. After a match, start lies beyond it, so start == 0 means there was none and
// text stays untouched.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  if (start == 0) return;
  out.append(text, start);
  text = std::move(out);
}

std::string decode_entities(std::string_view run) {
  std::string text(run);
  replace_all(text, "&amp;", "&");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&apos;", "'");
  return text;
}

// Joins the text runs of one paragraph with nothing between them, since a change of formatting can
// split a sentence or even a word: "Bài " and "1" become "Bài 1". A run without its closing marker
// ends the search and keeps what was found before it.
std::string paragraph_text(std::string_view region) {
  std::string text;
  std::size_t from = 0;
  while (true) {
    auto tag = find_start_tag(region, "<a:t", from);
    if (tag == std::string_view::npos) break;
    auto gt = region.find('>', tag);
    if (gt == std::string_view::npos) break;
    auto close = region.find("</a:t>", gt + 1);
    if (close == std::string_view::npos) break;
    text += decode_entities(region.substr(gt + 1, close - gt - 1));
    // 6 is the length of the closing marker, here and in slide_xml_text.
    from = close + 6;
  }
  return text;
}

std::string slide_read_error(std::uint64_t number, std::string_view text) {
  return "Lỗi đọc nội dung slide " + std::to_string(number) + ": " + std::string(text);
}

}  // namespace

// One trimmed string for each paragraph that has visible text, in document order. Blank paragraphs
// are dropped, so package_slide can take the first one as the title. XML that breaks off inside a
// paragraph yields the paragraphs completed before it.
std::vector<std::string> slide_xml_text(std::string_view xml) {
  std::vector<std::string> paragraphs;
  std::size_t from = 0;
  while (true) {
    auto start = find_start_tag(xml, "<a:p", from);
    if (start == std::string_view::npos) break;
    auto end = xml.find("</a:p>", start);
    if (end == std::string_view::npos) break;
    std::string text = paragraph_text(xml.substr(start, end - start));
    auto trimmed = trim_white_space(text);
    if (!trimmed.empty()) paragraphs.emplace_back(trimmed);
    from = end + 6;
  }
  return paragraphs;
}

// Gives the package paths of the media a slide refers to, in file order and with repeats kept.
// Relationships to layouts, notes or links are left out by the "/media/" test.
std::vector<std::string> resolve_slide_rel_target(std::string_view rels_xml) {
  constexpr std::string_view kTarget = "Target=\"";
  std::vector<std::string> paths;
  std::size_t from = 0;
  while (true) {
    auto at = rels_xml.find(kTarget, from);
    if (at == std::string_view::npos) break;
    auto begin = at + kTarget.size();
    auto close = rels_xml.find('"', begin);
    if (close == std::string_view::npos) break;
    std::string_view value = rels_xml.substr(begin, close - begin);
    if (value.find("/media/") != std::string_view::npos) {
      while (value.starts_with("../")) value.remove_prefix(3);
      // Targets are written relative to ppt/slides, so "../media/image1.png" loses its "../" and
      // becomes "ppt/media/image1.png", the form of the MediaIndex keys.
      paths.push_back("ppt/" + std::string(value));
    }
    from = close + 1;
  }
  return paths;
}

// Judges by the ending alone, ignoring ASCII case: "A.JPG" gives "image/jpeg". The result views a
// literal, not the argument, so a SlidePicture can keep it for good.
std::string_view media_mime_for_ext(std::string_view path) {
  std::string lower(path);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {".png", "image/png"}, {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".svg", "image/svg+xml"},
  };
  for (const auto& [ending, mime] : kTable)
    if (lower.ends_with(ending)) return mime;
  return "application/octet-stream";
}

namespace {

// Every entry of the package under "ppt/media/", by name, in archive order.
using MediaIndex = std::map<std::string, std::vector<zip_uint64_t>, std::less<>>;
using RelationshipMap = std::map<std::uint64_t, std::string>;

// Joins a slide's XML with the relationship entry of the same number. A slide without
// relationships has no pictures, and one without text is titled by its number, such as "Slide 3".
PackageSlide package_slide(std::uint64_t number, std::string_view xml, const RelationshipMap& rels,
                           const MediaIndex& media) {
  PackageSlide slide;
  slide.index = number;
  slide.paragraphs = slide_xml_text(xml);
  slide.title = slide.paragraphs.empty() ? "Slide " + std::to_string(number) : slide.paragraphs.front();
  if (auto rel = rels.find(number); rel != rels.end()) {
    for (auto& path : resolve_slide_rel_target(rel->second)) {
      // Drops targets the package does not hold. The type test below drops media that are not
      // pictures, such as a video, whose ending gives the fallback type.
      if (!media.contains(path)) continue;
      auto mime = media_mime_for_ext(path);
      if (!mime.starts_with("image/")) continue;
      slide.pictures.push_back(SlidePicture{std::move(path), mime});
    }
  }
  return slide;
}

}  // namespace

struct PresentationPackage::State {
  // Members are initialised in the order they are declared, so archive has to stay above reader,
  // which takes its raw pointer from it.
  State(Archive a, PresentationLimits limits) : archive(std::move(a)), reader(archive.get(), limits) {}
  Archive archive;
  BoundedReader reader;
  MediaIndex media;
  // Thumbnails read while looking for one, kept for picture_bytes.
  std::map<std::string, std::string, std::less<>> held;
};

PresentationPackage::PresentationPackage(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// State to destroy it, and the header only declares it.
PresentationPackage::PresentationPackage(PresentationPackage&&) noexcept = default;
PresentationPackage& PresentationPackage::operator=(PresentationPackage&&) noexcept = default;
PresentationPackage::~PresentationPackage() = default;

namespace {

std::expected<Archive, std::string> open_archive(zip_source_t* source, zip_error_t* error) {
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, error));
  if (!archive) {
    // zip_open_from_source takes the source over only when it succeeds; after a failure it is
    // still ours to free.
    zip_source_free(source);
    return std::unexpected("Tệp không phải định dạng PPTX/Keynote ZIP hợp lệ: " + error_text(error));
  }
  return archive;
}

}  // namespace

std::expected<PresentationPackage, std::string> PresentationPackage::open(std::string_view bytes,
                                                                          PresentationLimits limits) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip only reads this buffer; freep 0 leaves it to the caller.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  std::expected<Archive, std::string> archive =
      source ? open_archive(source, &error)
             : std::unexpected("Tệp không phải định dạng PPTX/Keynote ZIP hợp lệ: " + error_text(&error));
  // Any failure text has been copied out by now, so the error can be finished before the result is
  // looked at.
  zip_error_fini(&error);
  if (!archive) return std::unexpected(archive.error());
  return PresentationPackage(std::make_unique<State>(std::move(*archive), limits));
}

std::expected<PresentationPackage, std::string> PresentationPackage::open(UniqueFd file, PresentationLimits limits) {
  int code = 0;
  // Released first because libzip owns the descriptor once zip_fdopen succeeds; a UniqueFd still
  // holding it would close it a second time. When the open fails, it is closed by hand below.
  int fd = file.release();
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!za) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = "Tệp không phải định dạng PPTX/Keynote ZIP hợp lệ: " + error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  return PresentationPackage(std::make_unique<State>(Archive(za), limits));
}

// Tries three sources in turn: the preview PDF, the numbered slides, then a thumbnail image. The
// first that applies decides the result.
std::expected<PackageContent, std::string> PresentationPackage::read() {
  using Failure = std::unexpected<std::string>;
  zip_t* za = state_->archive.get();
  BoundedReader& reader = state_->reader;

  if (zip_int64_t at = zip_name_locate(za, std::string(kPreviewPdf).c_str(), ZIP_FL_ENC_RAW); at >= 0) {
    // A preview that cannot be opened falls through to the slide search, while one that opens but
    // cannot be read, or is over the cap, fails the whole read.
    if (auto entry = reader.open(static_cast<zip_uint64_t>(at))) {
      auto pdf = reader.bytes(static_cast<zip_uint64_t>(at), entry->get());
      if (!pdf) return Failure("Không đọc được bản xem trước Keynote: " + pdf.error().text);
      return PackagePreviewPdf{std::move(*pdf)};
    }
  }

  // Every entry is opened, also those passed over, so a package with an
  // entry that cannot be opened fails whole; pictures are only named here.
  std::vector<std::pair<std::uint64_t, std::string>> slides;
  RelationshipMap rels;
  MediaIndex& media = state_->media;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    auto entry = reader.open(index);
    if (!entry) return Failure("Lỗi đọc mục trong tệp trình chiếu: " + entry.error());
    const char* raw_name = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    if (!raw_name) return Failure("Lỗi đọc mục trong tệp trình chiếu: " + error_text(zip_get_error(za)));
    std::string_view name = raw_name;
    if (auto number = numbered_name(name, kSlidePrefix, kSlideSuffix)) {
      auto text = reader.text(index, entry->get());
      if (!text) return Failure(slide_read_error(*number, text.error().text));
      slides.emplace_back(*number, std::move(*text));
    } else if (auto rel_number = numbered_name(name, kRelsPrefix, kRelsSuffix)) {
      auto text = reader.text(index, entry->get());
      if (text) {
        // Two relationship entries with the same number leave the later one in force, whereas
        // slides sharing a number are all kept.
        rels.insert_or_assign(*rel_number, std::move(*text));
      } else if (text.error().kind == ReadFailure::OverCap) {
        return Failure("Lỗi đọc mục trong tệp trình chiếu: " + text.error().text);
      }
    } else if (name.starts_with(kMediaPrefix)) {
      // A ZIP archive may hold one name several times, so each name keeps a list of indexes in
      // archive order for picture_bytes to choose from.
      media[std::string(name)].push_back(index);
    }
  }

  if (!slides.empty()) {
    // The archive order need not be the slide order, and sorting by name would put slide10 before
    // slide2. Being stable, the sort leaves slides of equal number in archive order.
    std::ranges::stable_sort(slides, {}, &std::pair<std::uint64_t, std::string>::first);
    std::vector<PackageSlide> out;
    out.reserve(slides.size());
    for (const auto& [number, xml] : slides) out.push_back(package_slide(number, xml, rels, media));
    return out;
  }

  for (std::string_view name : {std::string_view("preview.jpg"), std::string_view("QuickLook/Thumbnail.jpg")}) {
    auto bytes = reader.named_bytes(name);
    if (!bytes) continue;
    // The bytes are already read and charged, and these names lie outside "ppt/media/", so
    // picture_bytes could not find them through the media index.
    state_->held.insert_or_assign(std::string(name), std::move(*bytes));
    PackageSlide slide;
    slide.index = 1;
    slide.title = "Keynote Preview";
    slide.paragraphs = {"Tệp Keynote chỉ có ảnh xem trước; xuất Keynote sang PDF để giữ đủ mọi trang."};
    slide.pictures = {SlidePicture{std::string(name), "image/jpeg"}};
    return std::vector<PackageSlide>{std::move(slide)};
  }
  return Failure(std::string(kNoSlides));
}

std::optional<std::string> PresentationPackage::picture_bytes(const SlidePicture& picture) {
  if (auto held = state_->held.find(picture.entry); held != state_->held.end()) return held->second;
  auto found = state_->media.find(picture.entry);
  if (found == state_->media.end()) return std::nullopt;
  // Walks from the last index to the first: with {4, 9} it tries 9, then 4. A failed attempt still
  // charges what it inflated, which leaves less room for the next.
  for (auto index = found->second.rbegin(); index != found->second.rend(); ++index) {
    auto entry = state_->reader.open(*index);
    if (!entry) continue;
    if (auto bytes = state_->reader.bytes(*index, entry->get())) return std::move(*bytes);
  }
  return std::nullopt;
}

// Opens a package of its own on each call, so no budget or picture carries over from one call to
// the next.
std::expected<ParsedPresentation, std::string> PresentationReader::import_presentation_file(
    std::string_view package) const {
  auto opened = PresentationPackage::open(package, limits_);
  if (!opened) return std::unexpected(opened.error());
  auto content = opened->read();
  if (!content) return std::unexpected(content.error());
  if (auto* pdf = std::get_if<PackagePreviewPdf>(&*content)) return PreviewPdf{base64(pdf->bytes)};

  // Each picture is read once, however many slides show it.
  std::map<std::string, std::optional<std::string>, std::less<>> urls;
  std::vector<ParsedSlide> out;
  for (auto& slide : std::get<std::vector<PackageSlide>>(*content)) {
    ParsedSlide parsed{slide.index, std::move(slide.title), std::move(slide.paragraphs), {}};
    for (const auto& picture : slide.pictures) {
      auto url = urls.find(picture.entry);
      if (url == urls.end()) {
        auto bytes = opened->picture_bytes(picture);
        std::optional<std::string> text;
        if (bytes) text = "data:" + std::string(picture.mime) + ";base64," + base64(*bytes);
        // A picture that failed is remembered as an empty value, so later slides showing it leave
        // it out without reading it again.
        url = urls.emplace(picture.entry, std::move(text)).first;
      }
      if (url->second) parsed.images.push_back(*url->second);
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

}  // namespace vellora
