// Page view geometry and the texts of PDF values.

#include "pdf/geometry/view_geometry.h"

#include <gtest/gtest.h>

#include "base/text_string.h"

#include "annotate/model_fixture.h"
#include "support/pdf_fixture.h"

namespace qv::test {
namespace {

std::array<float, 2> apply(const Matrix& m, float x, float y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// A page under a parent node; each holds the given extra entries.
Matrix geometry_of(const std::string& page_entries, const std::string& parent_entries = "") {
  std::vector<uint8_t> bytes = pdf_from_bodies({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 " + parent_entries + " >>",
      "<< /Type /Page /Parent 2 0 R " + page_entries + " >>",
  });
  auto m = model_of(bytes);
  return page_view_geometry(m, {3, 0});
}

TEST(PageViewGeometry, BoxesAndRotation) {
  // No MediaBox anywhere: 612 x 792.
  EXPECT_EQ(apply(geometry_of(""), 0, 792), (std::array<float, 2>{0, 0}));
  EXPECT_EQ(geometry_of("/MediaBox [612 792 0 0]"), geometry_of("/MediaBox [0 0 612 792]"));
  // A CropBox inside the MediaBox moves the origin; one outside, or touching
  // only along an edge, is not applied.
  EXPECT_EQ(apply(geometry_of("/MediaBox [0 0 612 792] /CropBox [50 50 562 742]"), 50, 742),
            (std::array<float, 2>{0, 0}));
  EXPECT_EQ(geometry_of("/MediaBox [0 0 612 792] /CropBox [700 700 800 800]"), geometry_of(""));
  EXPECT_EQ(geometry_of("/MediaBox [0 0 612 792] /CropBox [612 0 700 792]"), geometry_of(""));
  // A malformed own MediaBox is not passed over for the parent's.
  EXPECT_EQ(geometry_of("/MediaBox [0 0 100]", "/MediaBox [0 0 200 200]"), geometry_of(""));
  EXPECT_EQ(geometry_of("", "/MediaBox [0 0 200 300] /Rotate 90"), geometry_of("/MediaBox [0 0 200 300] /Rotate 90"));

  const Matrix turned = geometry_of("/MediaBox [0 0 612 792] /Rotate 90");
  EXPECT_EQ(apply(turned, 100, 200), (std::array<float, 2>{200, 100}));
  EXPECT_EQ(apply(turned, 150, 220), (std::array<float, 2>{220, 150}));
  EXPECT_EQ(geometry_of("/Rotate -90"), geometry_of("/Rotate 270"));
  EXPECT_EQ(geometry_of("/Rotate 450"), geometry_of("/Rotate 90"));
  EXPECT_EQ(geometry_of("/Rotate 45"), geometry_of(""));
  EXPECT_EQ(geometry_of("/Rotate 90.0"), geometry_of(""));
  EXPECT_EQ(apply(geometry_of("/MediaBox [10 20 110 220] /Rotate 180"), 110, 20), (std::array<float, 2>{0, 0}));
  EXPECT_EQ(apply(geometry_of("/MediaBox [10 20 110 220] /Rotate 270"), 110, 220), (std::array<float, 2>{0, 0}));

  // Not a page dictionary: the identity.
  auto m = model_of(pdf_from_bodies({"<< /Type /Catalog >>"}));
  EXPECT_EQ(page_view_geometry(m, {1, 0}), (Matrix{1, 0, 0, -1, 0, 792}));  // a dictionary without boxes
  EXPECT_EQ(page_view_geometry(m, {9, 0}), (Matrix{1, 0, 0, 1, 0, 0}));

  // Inverting turns the map back.
  const Matrix back = invert_matrix(turned).value();
  EXPECT_EQ(apply(back, 200, 100), (std::array<float, 2>{100, 200}));
  // A map that flattens the page maps nothing back.
  EXPECT_FALSE(invert_matrix(Matrix{0, 0, 0, 0, 5, 5}));
}

TEST(PdfText, DecodesTextStrings) {
  EXPECT_EQ(text_string_utf8(std::string("\xFE\xFF\x00\x41\x00\x42", 6)), "AB");
  EXPECT_EQ(text_string_utf8(std::string("\xFE\xFF\x00", 3)), std::string(1, '\0'));
  EXPECT_EQ(text_string_utf8(std::string("\xFE\xFF", 2)), "");
  EXPECT_EQ(text_string_utf8("\xEF\xBB\xBF"
                             "A"),
            "A");
  EXPECT_EQ(text_string_utf8("\xE9"), "\xC3\xA9");
  EXPECT_EQ(text_string_utf8(""), "");
  EXPECT_EQ(text_string_utf8(std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)), "\xF0\x9F\x98\x80");
  EXPECT_EQ(text_string_utf8(std::string("\xFE\xFF\xD8\x3D\x00\x41", 6)),
            "\xEF\xBF\xBD"
            "A");

  // A string without a mark is PDFDocEncoding, not Latin-1: 80 is a
  // bullet, A0 the euro sign; FF FE marks UTF-16LE.
  EXPECT_EQ(object_text(model::Object::string("\x80 \xA0")), "\xE2\x80\xA2 \xE2\x82\xAC");
  EXPECT_EQ(object_text(model::Object::string(std::string("\xFF\xFE\x41\x00", 4))), "A");

  auto m = model_of(pdf_from_bodies({
      "<< /Type /Catalog /A /Field1 /B 5 /C (Caf\\351) /D 2 0 R /E 3 0 R >>",
      "(referenced)",
      "<< /Length 5 >>\nstream\nhello\nendstream",
  }));
  const model::Dictionary& d = dict_of(m, {1, 0});
  EXPECT_EQ(entry_text(m, d, "A"), "Field1");
  EXPECT_EQ(entry_text(m, d, "B"), std::nullopt);
  EXPECT_EQ(entry_text(m, d, "C"), "Caf\xC3\xA9");
  EXPECT_EQ(entry_text(m, d, "D"), "referenced");
  EXPECT_EQ(entry_text(m, d, "E"), "hello");
  EXPECT_EQ(entry_text(m, d, "Z"), std::nullopt);
  EXPECT_EQ(object_text(model::Object::integer(3)), "");
  EXPECT_EQ(object_text(model::Object::reference(2, 0)), "");
}

}  // namespace
}  // namespace qv::test
