#include "platform/save_name.h"

#include <gtest/gtest.h>

using namespace vellora;
namespace fs = std::filesystem;

TEST(SaveNames, TheKindsExtensionIsAddedOnlyToANameThatHasNone) {
  const FileDialogFilter pdf{"PDF", {"pdf"}, {}, {}};
  const FileDialogFilter png{"Ảnh PNG", {"png"}, {}, {}};
  const FileDialogFilter backup{"Sao lưu Vellora", {"vellorabackup"}, {}, {}};
  struct Case {
    const FileDialogFilter& filter;
    fs::path typed, written;
  } cases[] = {
      {pdf, "/d/bai", "/d/bai.pdf"},
      {png, "/d/bai", "/d/bai.png"},
      {backup, "/d/Vellora-2026", "/d/Vellora-2026.vellorabackup"},
      // Already there, in any case: kept as typed.
      {pdf, "/d/bai.pdf", "/d/bai.pdf"},
      {pdf, "/d/bai.PDF", "/d/bai.PDF"},
      {backup, "/d/x.VelloraBackup", "/d/x.VelloraBackup"},
      // Another extension is the teacher's choice.
      {pdf, "/d/bai.txt", "/d/bai.txt"},
      {png, "/d/anh.jpeg", "/d/anh.jpeg"},
      {pdf, "/d/bang diem.XLSX", "/d/bang diem.XLSX"},
      {backup, "/d/thu vien.zip", "/d/thu vien.zip"},
      // Dots that start no extension.
      {pdf, "/d/Toán 6.2", "/d/Toán 6.2.pdf"},
      {pdf, "/d/Bài 1. Phân số", "/d/Bài 1. Phân số.pdf"},
      {pdf, "/d/lop.6a-b", "/d/lop.6a-b.pdf"},
      {pdf, "/d/chuong.baitapve", "/d/chuong.baitapve.pdf"},
      {pdf, "/d/Toán 7.HK1", "/d/Toán 7.HK1.pdf"},
      {pdf, "/d/Lớp 6.A", "/d/Lớp 6.A.pdf"},
      {pdf, "/d/Bài 3.T2", "/d/Bài 3.T2.pdf"},
      {png, "/d/Lớp 8.b2", "/d/Lớp 8.b2.png"},
      {backup, "/d/Vellora-2026.HK2", "/d/Vellora-2026.HK2.vellorabackup"},
      {pdf, "/d/.an", "/d/.an.pdf"},
      {pdf, "/d/bai.", "/d/bai.pdf"},
      {pdf, "/d/thư mục.v2/bai", "/d/thư mục.v2/bai.pdf"},
      // Dots and spaces that end a name end no extension, and double none.
      {pdf, "/d/bai.pdf.", "/d/bai.pdf"},
      {pdf, "/d/bai.pdf..", "/d/bai.pdf"},
      {pdf, "/d/bai.pdf ", "/d/bai.pdf"},
      {pdf, "/d/bai.PDF . ", "/d/bai.PDF"},
      {pdf, "/d/bai ", "/d/bai.pdf"},
      {pdf, "/d/bai. ", "/d/bai.pdf"},
      {png, "/d/bai..", "/d/bai.png"},
      {pdf, "/d/bai.txt.", "/d/bai.txt"},
      {pdf, "/d/Toán 6.2 ", "/d/Toán 6.2.pdf"},
      {backup, "/d/Vellora-2026.vellorabackup.", "/d/Vellora-2026.vellorabackup"},
      // Spaces inside and before the name are the teacher's.
      {pdf, "/d/ bai  tap ", "/d/ bai  tap.pdf"},
      // A leading dot starts a hidden name, as on the open road, where
      // ".pdf" has no extension: it gets one, so the PDF filter opens it.
      {pdf, "/d/.pdf", "/d/.pdf.pdf"},
      {pdf, "/d/.PDF", "/d/.PDF.pdf"},
      {pdf, "/d/.pdf.", "/d/.pdf.pdf"},
      {png, "/d/.png ", "/d/.png.png"},
      // White space of any kind ends no extension either: a tab, a no-break
      // space, an ideographic space.
      {pdf, "/d/bai.pdf\t", "/d/bai.pdf"},
      {pdf, "/d/bai.pdf\u00A0", "/d/bai.pdf"},
      {pdf, "/d/bai.pdf\u3000", "/d/bai.pdf"},
      {pdf, "/d/bai\u00A0. \t", "/d/bai.pdf"},
      {png, "/d/Toán 6.2\u3000", "/d/Toán 6.2.png"},
      {pdf, "/d/bai\u00A0tap", "/d/bai\u00A0tap.pdf"},
      // Nothing but dots and white space is all the name there is: it is
      // kept, and gets the extension.
      {pdf, "/d/   ", "/d/   .pdf"},
      {pdf, "/d/. .", "/d/. ..pdf"},
      {pdf, "/d/\u00A0", "/d/\u00A0.pdf"},
      {backup, "/d/ ", "/d/ .vellorabackup"},
      // Only "." and "..", which name no file, are left for the write to refuse.
      {pdf, "/d/.", "/d/."},
      {pdf, "/d/..", "/d/.."},
  };
  for (const auto& c : cases) EXPECT_EQ(with_filter_extension(c.typed, c.filter), c.written) << c.typed;
  // A filter without extensions leaves every name alone.
  EXPECT_EQ(with_filter_extension("/d/bai", FileDialogFilter{}), fs::path("/d/bai"));
}
