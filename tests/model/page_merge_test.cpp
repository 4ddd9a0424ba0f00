// Joining files, and parting one, by copying their pages' objects: what a
// copied page keeps and what it leaves, judged by qpdf and poppler, and the
// files the copy refuses so that the merge or split takes PDFium's import
// instead.

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <optional>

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
    EXPECT_FALSE(PageSplit::open(c.bytes)) << c.name;
  }
  // A tree that readers may walk differently (a leaf without a type, a node
  // without a count) is merged but not parted by copying: a split must
  // find the pages PDFium counts, one for one.
  for (const std::string& tree : {std::string("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
                                  std::string("<< /Type /Pages /Kids [4 0 R] /Count 1 >>")}) {
    const auto bytes = test::pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>", tree,
                                              "<< /Parent 2 0 R /MediaBox [0 0 100 100] >>",
                                              "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] >>", page});
    EXPECT_FALSE(PageSplit::open(bytes)) << tree;
    PageMerge merge;
    EXPECT_TRUE(merge.append(bytes)) << tree;
  }
}

// Each new document holds its pages as they show in the file, with what they
// reach: a link or an annotation's /P naming a page of the same document
// names its copy, one naming a page left out names nothing.
TEST(PageSplit, WritesEachPartWithWhatItsPagesReach) {
  const std::vector<uint8_t> file = inheriting_file();
  std::optional<PageSplit> split = PageSplit::open(file);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->page_count(), 2u);
  test::TempDir dir;
  test::write_file(dir / "whole.pdf", file);
  const std::vector<test::GreyPage> whole = test::render_grey_pages((dir / "whole.pdf").string(), test::Renderer::poppler);
  ASSERT_EQ(whole.size(), 2u);
  const std::string page_text[] = {
      test::run_command("pdftotext -q -f 1 -l 1 '" + (dir / "whole.pdf").string() + "' -").output,
      test::run_command("pdftotext -q -f 2 -l 2 '" + (dir / "whole.pdf").string() + "' -").output};

  struct Case {
    std::vector<uint32_t> pages;
  } cases[] = {{{0}}, {{1}}, {{0, 1}}, {{1}}};
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(n);
    auto bytes = split->write(c.pages);
    ASSERT_TRUE(bytes) << bytes.error();
    const std::string path = (dir / ("part-" + std::to_string(n) + ".pdf")).string();
    test::write_file(path, *bytes);
    const auto check = test::run_command("qpdf --check '" + path + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    std::string expected_text;
    for (uint32_t p : c.pages) expected_text += page_text[p];
    EXPECT_EQ(test::run_command("pdftotext -q '" + path + "' -").output, expected_text);
    const std::vector<test::GreyPage> drawn = test::render_grey_pages(path, test::Renderer::poppler);
    ASSERT_EQ(drawn.size(), c.pages.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(drawn[i].width, whole[c.pages[i]].width);
      EXPECT_EQ(drawn[i].height, whole[c.pages[i]].height);
      EXPECT_TRUE(drawn[i].pixels == whole[c.pages[i]].pixels) << "page " << c.pages[i] + 1;
    }

    auto model = load_object_model(*bytes, std::nullopt);
    ASSERT_TRUE(model);
    const Dictionary& catalog = dict_at(*model, model->trailer.get("Root"));
    EXPECT_FALSE(catalog.has("Outlines"));
    EXPECT_FALSE(catalog.has("AcroForm"));
    const Object* kids = dict_at(*model, catalog.get("Pages")).get("Kids");
    ASSERT_TRUE(kids && kids->as_array() && kids->as_array()->items.size() == c.pages.size());
    const Dictionary& first = dict_at(*model, &kids->as_array()->items[0]);
    ASSERT_TRUE(first.get("Rotate"));
    EXPECT_EQ(first.get("Rotate")->as_integer(), 90);
    if (c.pages[0] != 0) continue;
    // The first page's link and widget.
    const std::vector<Object>& annots = first.get("Annots")->as_array()->items;
    ASSERT_EQ(annots.size(), 3u);
    const Object* dest = dict_at(*model, &annots[0]).get("Dest");
    ASSERT_TRUE(dest && dest->as_array());
    if (c.pages.size() == 2) {
      EXPECT_EQ(dest->as_array()->items[0].as_reference(), kids->as_array()->items[1].as_reference());
    } else {
      EXPECT_TRUE(dest->as_array()->items[0].is_null());
    }
    EXPECT_EQ(dict_at(*model, &annots[1]).get("P")->as_reference(), kids->as_array()->items[0].as_reference());
  }
}

// A page whose objects do not stand where the cross-reference puts them is
// found only when it is copied: that write fails, and so does every one
// after it, so that the caller parts the rest of the file by another road.
TEST(PageSplit, AnObjectOutOfPlaceSpoilsTheSplitFromWhereItIsFound) {
  std::vector<uint8_t> file = inheriting_file();
  {
    // Object 13, the second page's content, a byte off.
    const std::string text = test::to_text(file);
    const size_t at = text.find("13 0 obj");
    ASSERT_NE(at, std::string::npos);
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n", at);
    const size_t found = text.find(entry);
    ASSERT_NE(found, std::string::npos);
    std::snprintf(entry, sizeof entry, "%010zu", at + 1);
    std::copy(entry, entry + 10, file.begin() + static_cast<std::ptrdiff_t>(found));
  }
  std::optional<PageSplit> split = PageSplit::open(file);
  ASSERT_TRUE(split);
  EXPECT_TRUE(split->write(std::vector<uint32_t>{0}));
  EXPECT_FALSE(split->failed());
  EXPECT_FALSE(split->write(std::vector<uint32_t>{1}));
  EXPECT_TRUE(split->failed());
  EXPECT_FALSE(split->write(std::vector<uint32_t>{0}));
}

}  // namespace
}  // namespace qv::model
