// Joining files by copying their pages' objects: what a merged page keeps
// and what it leaves, judged by qpdf and poppler, and the files the copy
// refuses so that the merge takes PDFium's import instead.

#include <gtest/gtest.h>

#include "pdf/model/model_io.h"
#include "pdf/model/page_merge.h"
#include "support/pdf_fixture.h"
#include "support/test_files.h"

namespace qv::model {
namespace {

// Two pages under a tree that hands down resources, a media box and a
// rotation (the second page through an inner node with a box of its own);
// the first page's annotations: a link to the second page, a widget naming
// its page, and one that names the catalog and the tree's root; its second
// content stream is written without a filter. A catalog
// with an outline and a form, which a merge does not carry.
std::vector<uint8_t> inheriting_file() {
  std::string strokes;
  for (int i = 0; i < 100; ++i) strokes += "0 0 m 10 10 l S\n";
  return test::pdf_from_bodies({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 12 0 R /AcroForm << /Fields [9 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] /Rotate 90"
      " /Resources << /Font << /F1 7 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 14 0 R] /Annots [8 0 R 9 0 R 10 0 R] >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [11 0 R] /Count 1 /MediaBox [0 0 200 250] >>",
      "<< /Length 6 0 R >>\nstream\nBT /F1 12 Tf 20 20 Td (Alpha) Tj ET\nendstream",
      "35",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest [11 0 R /Fit] /P 3 0 R >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (x) /Rect [60 60 150 80] /P 3 0 R >>",
      "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /Root 1 0 R /Tree 2 0 R /Kept 7 0 R >>",
      "<< /Type /Page /Parent 4 0 R /Contents 13 0 R >>",
      "<< /Type /Outlines /Count 0 >>",
      "<< /Length 34 >>\nstream\nBT /F1 12 Tf 20 20 Td (Beta) Tj ET\nendstream",
      "<< /Length " + std::to_string(strokes.size()) + " >>\nstream\n" + strokes + "\nendstream",
  });
}

const Dictionary& dict_at(const ObjectModel& model, const Object* ref) {
  static const Dictionary empty;
  const Object* object = ref && ref->as_reference() ? model.get(*ref->as_reference()) : nullptr;
  const Dictionary* dict = object ? object->dict_or_stream_dict() : nullptr;
  return dict ? *dict : empty;
}

std::string text_of_file(const test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  test::write_file(dir / name, bytes);
  return test::run_command("pdftotext -q '" + (dir / name).string() + "' -").output;
}

TEST(PageMerge, CopiesEachPageWithWhatItReachesAndInherits) {
  const std::vector<uint8_t> first = inheriting_file();
  const std::vector<uint8_t> second = test::pdf_with_text_pages(2);
  PageMerge merge;
  ASSERT_TRUE(merge.append(first));
  ASSERT_TRUE(merge.append(second));
  ASSERT_TRUE(merge.append(first));  // a file listed twice is copied twice
  EXPECT_EQ(merge.page_count(), 6u);
  auto bytes = std::move(merge).write();
  ASSERT_TRUE(bytes) << bytes.error();

  test::TempDir dir;
  test::write_file(dir / "merged.pdf", *bytes);
  const auto check = test::run_command("qpdf --check '" + (dir / "merged.pdf").string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  const std::string text = text_of_file(dir, "merged.pdf", *bytes);
  EXPECT_NE(text.find("Beta"), std::string::npos);
  EXPECT_EQ(text, text_of_file(dir, "a.pdf", first) + text_of_file(dir, "b.pdf", second) + text_of_file(dir, "a.pdf", first));

  auto model = load_object_model(*bytes, std::nullopt);
  ASSERT_TRUE(model);
  const Dictionary& catalog = dict_at(*model, model->trailer.get("Root"));
  EXPECT_FALSE(catalog.has("Outlines"));
  EXPECT_FALSE(catalog.has("AcroForm"));
  const Object* kids_object = dict_at(*model, catalog.get("Pages")).get("Kids");
  ASSERT_TRUE(kids_object && kids_object->as_array());
  const std::vector<Object>& kids = kids_object->as_array()->items;
  ASSERT_EQ(kids.size(), 6u);

  for (size_t copy : {size_t(0), size_t(4)}) {
    SCOPED_TRACE(copy);
    const Dictionary& page1 = dict_at(*model, &kids[copy]);
    const Dictionary& page2 = dict_at(*model, &kids[copy + 1]);
    // Inherited entries are the page's own now, the nearest node's first.
    for (const Dictionary* page : {&page1, &page2}) {
      ASSERT_TRUE(page->get("Rotate") && page->get("MediaBox") && page->get("MediaBox")->as_array());
      EXPECT_EQ(page->get("Rotate")->as_integer(), 90);
    }
    EXPECT_EQ(page1.get("MediaBox")->as_array()->items[3].as_number(), 400.0f);
    EXPECT_EQ(page2.get("MediaBox")->as_array()->items[3].as_number(), 250.0f);
    const Object* resources = page2.get("Resources");
    ASSERT_TRUE(resources && resources->as_dict());
    const Object* fonts = resources->as_dict()->get("Font");
    ASSERT_TRUE(fonts && fonts->as_dict());
    EXPECT_TRUE(dict_at(*model, fonts->as_dict()->get("F1")).get("BaseFont")->is_name("Helvetica"));

    ASSERT_TRUE(page1.get("Annots") && page1.get("Annots")->as_array());
    const std::vector<Object>& annots = page1.get("Annots")->as_array()->items;
    ASSERT_EQ(annots.size(), 3u);
    // The link goes to the copy of the page it named, in the same copy of the file.
    const Object* dest = dict_at(*model, &annots[0]).get("Dest");
    ASSERT_TRUE(dest && dest->as_array());
    EXPECT_EQ(dest->as_array()->items[0].as_reference(), kids[copy + 1].as_reference());
    ASSERT_TRUE(dict_at(*model, &annots[1]).get("P"));
    EXPECT_EQ(dict_at(*model, &annots[1]).get("P")->as_reference(), kids[copy].as_reference());
    // Content written without a filter is deflated, as a save does.
    const Object* contents = page1.get("Contents");
    ASSERT_TRUE(contents && contents->as_array() && contents->as_array()->items.size() == 2);
    const Object* strokes = model->get(*contents->as_array()->items[1].as_reference());
    ASSERT_TRUE(strokes && strokes->as_stream());
    EXPECT_TRUE(strokes->as_stream()->dict.get("Filter")->is_name("FlateDecode"));
    EXPECT_LT(strokes->as_stream()->content.size(), 800u);
    // What named the catalog or the tree is gone; the rest is kept.
    const Dictionary& square = dict_at(*model, &annots[2]);
    EXPECT_FALSE(square.has("Root"));
    EXPECT_FALSE(square.has("Tree"));
    EXPECT_TRUE(dict_at(*model, square.get("Kept")).has("BaseFont"));
  }
  // Each copy of a file has objects of its own.
  EXPECT_NE(dict_at(*model, &kids[1]).get("Contents")->as_reference(),
            dict_at(*model, &kids[5]).get("Contents")->as_reference());
}

TEST(PageMerge, RefusesFilesItCannotReadExactly) {
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
  std::vector<uint8_t> moved = test::pdf_with_text_pages(1);
  {
    // The cross-reference puts the first object a byte off.
    const std::string text = test::to_text(moved);
    const size_t entry = text.find("0000000015 00000 n");
    ASSERT_NE(entry, std::string::npos);
    moved[entry + 9] = '6';
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"not a PDF", test::to_bytes("hello, world")},
      {"no pages",
       test::pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"})},
      {"count other than the pages",
       test::pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2 >>", page})},
      {"tree that loops",
       test::pdf_from_bodies(
           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>", page})},
      {"kid that is no dictionary",
       test::pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "7"})},
      {"encrypted",
       test::pdf_from_objects({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                               {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                               {3, 0, page},
                               {4, 0, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>"}},
                              "/Root 1 0 R /Encrypt 4 0 R")},
      {"object away from where the cross-reference puts it", moved},
  };
  for (const auto& c : cases) {
    PageMerge merge;
    EXPECT_FALSE(merge.append(c.bytes)) << c.name;
  }
}

}  // namespace
}  // namespace qv::model
