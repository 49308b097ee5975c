/*
 * Packs small presentation archives in memory and checks what the reader makes of them: numbered
 * slides with a title, paragraphs and pictures as data URLs, a preview PDF, or a Vietnamese error
 * text. The markup helpers nest, runs inside paragraphs inside a slide, and the result goes into a
 * ZIP entry beside its relationships and media. Two helpers then run the import, one handing back
 * the slides and the other the failure text. Later tests spoil bytes, shrink the limits or falsify
 * a header to show which faults end the whole read and which only cost a picture.
 */
#include "services/pptx/presentation_reader.h"

#include <gtest/gtest.h>

#include "support/zip_writer.h"

using namespace vellora;
using test::zip_bytes;
using test::ZipEntry;

namespace {

// Compared as a whole, so a change of wording in the reader must be made here too.
const std::string kNoSlides = "Không tìm thấy slide trong tệp. Với Keynote (.key) hãy xuất sang PDF hoặc PPTX.";
// The length 8 is given by hand for the signature bytes. What follows is no real image data, and
// the tests still expect the picture, so the reader must pass media on without decoding it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// The body goes in unescaped, which lets a test hand over cut or odd markup. The prefixes are not
// declared anywhere, so the reader has to find its tags by their literal names.
std::string slide_xml(const std::string& body) {
  return "<?xml version=\"1.0\"?><p:sld><p:cSld><p:spTree>" + body + "</p:spTree></p:cSld></p:sld>";
}
std::string para(const std::string& runs) { return "<a:p>" + runs + "</a:p>"; }
// The text is not escaped here; a test that wants an entity writes it out itself.
std::string run(const std::string& text) { return "<a:r><a:rPr lang=\"vi-VN\"/><a:t>" + text + "</a:t></a:r>"; }
// Each target gets the same Type, even a slide layout, so the reader can only tell pictures apart
// by the target path.
std::string rels(const std::vector<std::string>& targets) {
  std::string out = "<Relationships>";
  int id = 1;
  for (const auto& t : targets)
    out += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"http://x/image\" Target=\"" + t + "\"/>";
  return out + "</Relationships>";
}

// A failed import is recorded but does not stop the test, and a preview PDF gives an empty list
// with no failure recorded. Callers therefore assert the size before they index into the result.
std::vector<ParsedSlide> slides_of(const std::string& package, PresentationLimits limits = {}) {
  auto parsed = PresentationReader(limits).import_presentation_file(package);
  if (!parsed) ADD_FAILURE() << parsed.error();
  if (!parsed || !std::holds_alternative<std::vector<ParsedSlide>>(*parsed)) return {};
  return std::get<std::vector<ParsedSlide>>(*parsed);
}

// A package that reads well gives "(read)", which matches no expected error text, so an unexpected
// success shows up as a plain mismatch.
std::string failure_of(const std::string& package, PresentationLimits limits = {}) {
  auto parsed = PresentationReader(limits).import_presentation_file(package);
  return parsed ? "(read)" : parsed.error();
}

std::vector<std::uint64_t> indexes(const std::vector<ParsedSlide>& slides) {
  std::vector<std::uint64_t> out;
  for (const auto& s : slides) out.push_back(s.index);
  return out;
}

}  // namespace

TEST(PresentationReader, SlidesComeInNumberOrderFromTheirEntryNames) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::uint64_t> indexes;
  };
  // Numbers sort by value, so 2 comes before 10, and gaps stay: 5 and 2 give 2, 5. Leading zeros
  // and a plus sign are accepted (07 is 7, +3 is 3). The largest 64-bit number is kept, while one
  // more overflows and the entry is dropped. No digits, letters, a minus sign, a lone plus or a
  // capital S also mean the entry is no slide.
  const Case cases[] = {
      {{"ppt/slides/slide10.xml", "ppt/slides/slide2.xml", "ppt/slides/slide1.xml"}, {1, 2, 10}},
      {{"ppt/slides/slide5.xml", "ppt/slides/slide2.xml"}, {2, 5}},
      {{"ppt/slides/slide07.xml", "ppt/slides/slide+3.xml"}, {3, 7}},
      {{"ppt/slides/slide18446744073709551615.xml", "ppt/slides/slide18446744073709551616.xml"},
       {18446744073709551615ull}},
      {{"ppt/slides/slide.xml", "ppt/slides/slideA.xml", "ppt/slides/slide-1.xml", "ppt/slides/Slide1.xml",
        "ppt/slides/slide+.xml", "ppt/slides/slide4.xml"},
       {4}},
  };
  for (const auto& c : cases) {
    std::vector<ZipEntry> entries;
    for (const auto& n : c.names) entries.push_back({n, slide_xml("")});
    EXPECT_EQ(indexes(slides_of(zip_bytes(entries))), c.indexes) << c.names.front();
  }
}

TEST(PresentationReader, EqualNumbersKeepArchiveOrderAndShareRelationships) {
  // Both slide01 and slide1 are number 1. B stands first in the archive and must stay first, so
  // the sort has to be stable. The one relationship file is found by slide number rather than by
  // entry name, which is why slide01 gets the picture as well.
  auto package = zip_bytes({
      {"ppt/slides/slide01.xml", slide_xml(para(run("B")))},
      {"ppt/media/a.png", kPng},
      {"ppt/slides/slide1.xml", slide_xml(para(run("A")))},
      {"ppt/slides/_rels/slide1.xml.rels", rels({"../media/a.png"})},
  });
  auto slides = slides_of(package);
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(slides[0].title, "B");
  EXPECT_EQ(slides[1].title, "A");
  EXPECT_EQ(slides[0].images.size(), 1u);
  EXPECT_EQ(slides[1].images, slides[0].images);
}

TEST(PresentationReader, ParagraphTextFromRunsAndEntities) {
  struct Case {
    std::string body;
    std::vector<std::string> paragraphs;
  };
  // Runs join with nothing between them, each paragraph is trimmed, and one left blank is dropped.
  // A numeric reference such as &#233; stays as written. The self-closing a:p must not swallow the
  // paragraph after it, each table cell gives its own paragraph, a line break may follow the tag
  // name, and a paragraph with no closing tag is dropped while those before it stay.
  const Case cases[] = {
      {para(run("Xin ") + run("chào")), {"Xin chào"}},
      {para(run("  ") + run(" ")) + para(run("  Bài 1 \t")), {"Bài 1"}},
      {para(run("&amp;lt; &lt;b&gt; &quot;x&quot; &apos;y&apos; &#233;")), {"< <b> \"x\" 'y' &#233;"}},
      // Tags that only begin like a:p or a:t give no text of their own.
      {"<a:p><a:pPr><a:tabLst><a:tab pos=\"1\"/></a:tabLst></a:pPr>" + run("Tab") + "</a:p>", {"Tab"}},
      {"<p:spPr><a:prstGeom prst=\"line\"/><a:ln><a:tailEnd type=\"arrow\"/></a:ln></p:spPr><a:p/>" + para(run("Line")),
       {"Line"}},
      {"<a:tbl><a:tr><a:tc><a:txBody>" + para(run("Ô 1")) + "</a:txBody></a:tc><a:tc><a:txBody>" + para(run("Ô 2")) +
           "</a:txBody></a:tc></a:tr></a:tbl>",
       {"Ô 1", "Ô 2"}},
      {"<a:p\n algn=\"ctr\"><a:t xml:space=\"preserve\">Kéo</a:t></a:p>", {"Kéo"}},
      {para(run("Không đóng")) + "<a:p><a:t>cut", {"Không đóng"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(slide_xml_text(slide_xml(c.body)), c.paragraphs) << c.body;
}

TEST(PresentationReader, TitleIsTheFirstParagraphOrTheSlideNumber) {
  auto slides = slides_of(zip_bytes({
      {"ppt/slides/slide3.xml", slide_xml("")},
      {"ppt/slides/slide4.xml", slide_xml(para(run("Đầu")) + para(run("Sau")))},
  }));
  ASSERT_EQ(slides.size(), 2u);
  // The number comes from the entry name: this slide is first in the list but is still called 3.
  EXPECT_EQ(slides[0].title, "Slide 3");
  EXPECT_TRUE(slides[0].paragraphs.empty());
  EXPECT_EQ(slides[1].title, "Đầu");
  // The paragraph used as the title also stays in the list.
  EXPECT_EQ(slides[1].paragraphs, (std::vector<std::string>{"Đầu", "Sau"}));
}

TEST(PresentationReader, RelationshipTargetsNameMediaUnderPpt) {
  // One or two leading parent steps give way to the ppt folder, and the two targets that then name
  // the same file are both kept. A bare media/ target and the slide layout are dropped.
  EXPECT_EQ(resolve_slide_rel_target(rels({"../media/image1.png", "../../media/image1.png", "media/x.png",
                                           "../slideLayouts/slideLayout1.xml", "/ppt/media/y.gif"})),
            (std::vector<std::string>{"ppt/media/image1.png", "ppt/media/image1.png", "ppt//ppt/media/y.gif"}));
  // A target whose closing quote is missing yields nothing, rather than the rest of the text.
  EXPECT_TRUE(resolve_slide_rel_target("Target=\"../media/open.png").empty());
}

TEST(PresentationReader, PicturesBecomeDataUrlsByTheirExtension) {
  // The extension is matched without regard to case. One that is not known falls back to the
  // generic type, and the slide below leaves such an entry out.
  EXPECT_EQ(media_mime_for_ext("ppt/media/PHOTO.JPG"), "image/jpeg");
  EXPECT_EQ(media_mime_for_ext("ppt/media/a.svg"), "image/svg+xml");
  EXPECT_EQ(media_mime_for_ext("ppt/media/a.emf"), "application/octet-stream");
  auto slides = slides_of(zip_bytes({
      {"ppt/slides/slide1.xml", slide_xml(para(run("Ảnh")))},
      {"ppt/slides/_rels/slide1.xml.rels", rels({"../media/a.png", "../media/v.mp4", "../media/e.emf",
                                                 "../media/missing.png", "../media/a.png", "../media/PHOTO.JPG"})},
      {"ppt/media/a.png", kPng},
      {"ppt/media/v.mp4", "video"},
      {"ppt/media/e.emf", "emf"},
      {"ppt/media/PHOTO.JPG", "\xff\xd8\xff"},
  }));
  ASSERT_EQ(slides.size(), 1u);
  const std::string png = "data:image/png;base64,iVBORw0KGgpwaXhlbHM=";
  // Pictures follow the order of the relationships, and a.png, named twice, appears twice. The
  // video, the EMF and the missing file leave no gap or placeholder. The three JPEG bytes make
  // exactly four base64 characters, so there is no padding.
  EXPECT_EQ(slides[0].images, (std::vector<std::string>{png, png, "data:image/jpeg;base64,/9j/"}));
}

TEST(PresentationReader, KeynotePreviewPdfAndJpegFallbacks) {
  // The package holds a readable slide too, yet the PDF preview wins.
  auto pdf = PresentationReader().import_presentation_file(zip_bytes({
      {"ppt/slides/slide1.xml", slide_xml(para(run("x")))},
      {"QuickLook/Preview.pdf", "%PDF-1.4 x"},
  }));
  ASSERT_TRUE(pdf) << pdf.error();
  ASSERT_TRUE(std::holds_alternative<PreviewPdf>(*pdf));
  EXPECT_EQ(std::get<PreviewPdf>(*pdf).base64, "JVBERi0xLjQgeA==");

  const std::string note = "Tệp Keynote chỉ có ảnh xem trước; xuất Keynote sang PDF để giữ đủ mọi trang.";
  struct Case {
    std::vector<ZipEntry> entries;
    std::string image;
  };
  // Without slides or a PDF, a JPEG stands in. In the last case the thumbnail comes first in the
  // archive and preview.jpg is still chosen, so the preference goes by name and not by position.
  const Case cases[] = {
      {{{"preview.jpg", "\xff\xd8\xff"}}, "data:image/jpeg;base64,/9j/"},
      {{{"QuickLook/Thumbnail.jpg", "abc"}}, "data:image/jpeg;base64,YWJj"},
      {{{"QuickLook/Thumbnail.jpg", "abc"}, {"preview.jpg", "\xff\xd8\xff"}}, "data:image/jpeg;base64,/9j/"},
  };
  for (const auto& c : cases) {
    auto slides = slides_of(zip_bytes(c.entries));
    ASSERT_EQ(slides.size(), 1u);
    // The whole record is compared: one slide numbered 1, a fixed title, and the note as its only
    // paragraph.
    EXPECT_EQ(slides[0], (ParsedSlide{1, "Keynote Preview", {note}, {c.image}}));
  }
}

TEST(PresentationReader, FailureTexts) {
  EXPECT_TRUE(failure_of("not a zip").starts_with("Tệp không phải định dạng PPTX/Keynote ZIP hợp lệ: "))
      << failure_of("not a zip");
  // An archive with no entries is still a valid ZIP, so it gets the text about missing slides and
  // not the one about the format.
  EXPECT_EQ(failure_of(zip_bytes({})), kNoSlides);
  EXPECT_EQ(failure_of(zip_bytes({{"index.apxl", "<x/>"}, {"Data/a.png", kPng}})), kNoSlides);
  // The bytes ff fe are not valid UTF-8. The number in the message is taken from the entry name.
  EXPECT_TRUE(
      failure_of(zip_bytes({{"ppt/slides/slide2.xml", "\xff\xfe bad"}})).starts_with("Lỗi đọc nội dung slide 2: "));
  // An entry that cannot be opened fails the read, whatever its name.
  auto locked = failure_of(zip_bytes({{"ppt/slides/slide1.xml", slide_xml("")}, {"docProps/x.xml", "x", false, true}}));
  EXPECT_TRUE(locked.starts_with("Lỗi đọc mục trong tệp trình chiếu: ")) << locked;
}

TEST(PresentationReader, UnreadableMediaIsLeftOutUnreadableSlideFails) {
  // Stored entries whose bytes are spoiled fail their checksum when read.
  auto spoil = [](std::string package, const std::string& content) {
    // The content must lie in the package as plain bytes, hence the stored flag on the entries
    // below. Flipping one bit turns the first S into s: the length and all offsets stay right and
    // only the checksum is off.
    auto at = package.find(content);
    package[at] ^= 0x20;
    return package;
  };
  auto package = spoil(zip_bytes({
                           {"ppt/slides/slide1.xml", slide_xml(para(run("x")))},
                           {"ppt/slides/_rels/slide1.xml.rels", rels({"../media/a.png", "../media/b.png"})},
                           {"ppt/media/a.png", "SPOILED-PICTURE", true},
                           {"ppt/media/b.png", kPng, true},
                       }),
                       "SPOILED-PICTURE");
  auto slides = slides_of(package);
  ASSERT_EQ(slides.size(), 1u);
  // Only the spoiled a.png is missing; the slide and its other picture survive.
  EXPECT_EQ(slides[0].images, (std::vector<std::string>{"data:image/png;base64,iVBORw0KGgpwaXhlbHM="}));

  auto broken_slide = spoil(zip_bytes({{"ppt/slides/slide3.xml", slide_xml("SPOILED-SLIDE"), true}}), "SPOILED-SLIDE");
  EXPECT_TRUE(failure_of(broken_slide).starts_with("Lỗi đọc nội dung slide 3: ")) << failure_of(broken_slide);

  // A preview PDF that cannot be read ends the import with its own message.
  auto broken_pdf = spoil(zip_bytes({{"QuickLook/Preview.pdf", "SPOILED-PDF", true}}), "SPOILED-PDF");
  EXPECT_TRUE(failure_of(broken_pdf).starts_with("Không đọc được bản xem trước Keynote: ")) << failure_of(broken_pdf);
}

TEST(PresentationReader, EntriesOverTheCapsFailOrAreSkipped) {
  const PresentationLimits small{.max_entry_bytes = 4096, .max_total_bytes = 16384};
  const std::string big(1 << 20, ' ');  // a small deflated entry that inflates to 1 MiB
  const std::string slide = slide_xml(para(run("x")));
  const std::string picture(3000, 'p');

  EXPECT_TRUE(
      failure_of(zip_bytes({{"ppt/slides/slide1.xml", slide + big}}), small).starts_with("Lỗi đọc nội dung slide 1: "));
  // Relationships over the cap fail the whole read, unlike media, which are skipped.
  EXPECT_TRUE(
      failure_of(zip_bytes({{"ppt/slides/slide1.xml", slide}, {"ppt/slides/_rels/slide1.xml.rels", big}}), small)
          .starts_with("Lỗi đọc mục trong tệp trình chiếu: "));
  EXPECT_TRUE(failure_of(zip_bytes({{"QuickLook/Preview.pdf", big}}), small)
                  .starts_with("Không đọc được bản xem trước Keynote: "));
  // An oversized preview image is passed over, which leaves nothing to show and so ends in the
  // text about missing slides.
  EXPECT_EQ(failure_of(zip_bytes({{"preview.jpg", big}}), small), kNoSlides);

  // Media over the entry cap, or past the total, are passed over.
  std::vector<ZipEntry> entries = {
      {"ppt/slides/slide1.xml", slide},
      {"ppt/slides/_rels/slide1.xml.rels",
       rels({"../media/big.png", "../media/1.png", "../media/2.png", "../media/3.png", "../media/4.png",
             "../media/5.png", "../media/6.png"})},
      {"ppt/media/big.png", big},
  };
  for (int i = 1; i <= 6; ++i) entries.push_back({"ppt/media/" + std::to_string(i) + ".png", picture});
  // Counts the slide, its relationships, three pictures of 3000 bytes and 1000 to spare. After the
  // third picture only 1000 bytes remain, so the fourth no longer fits. The skipped big.png must
  // not be charged: taking even 4096 for it would leave 5904, room for one picture.
  const std::uint64_t room_for_three = entries[0].bytes.size() + entries[1].bytes.size() + 3 * picture.size() + 1000;
  auto slides = slides_of(zip_bytes(entries), {.max_entry_bytes = 4096, .max_total_bytes = room_for_three});
  ASSERT_EQ(slides.size(), 1u);
  EXPECT_EQ(slides[0].images.size(), 3u);
  // Under the default limits the six pictures and big.png all fit.
  EXPECT_EQ(slides_of(zip_bytes(entries)).at(0).images.size(), 7u);
}

TEST(PresentationReader, ARecordedSizeThatLiesDoesNotLiftTheCap) {
  const std::string big(1 << 20, ' ');
  auto package = zip_bytes({{"ppt/slides/slide1.xml", slide_xml(para(run("x"))) + big}});
  // Uncompressed size: offset 22 of the local header, 24 of the central one.
  auto lie = [&](const std::string& signature, std::size_t offset) {
    // The assertion leaves only this lambda when it fails, not the test.
    auto at = package.find(signature);
    ASSERT_NE(at, std::string::npos);
    package.replace(at + offset, 4, std::string("\x10\x00\x00\x00", 4));
  };
  // Both headers now claim 16 bytes, far below the cap of 4096, while the data inflates to more
  // than 1 MiB. Whichever copy the reader looks at, it has to limit the bytes it really produces.
  lie("PK\x03\x04", 22);
  lie("PK\x01\x02", 24);
  auto failure = failure_of(package, {.max_entry_bytes = 4096, .max_total_bytes = 16384});
  EXPECT_TRUE(failure.starts_with("Lỗi đọc nội dung slide 1: ")) << failure;
}
