// Removing the annotations that lie under marks, with their pop-ups and
// their places in the form's field structure.

#include <gtest/gtest.h>

#include "pdf/model/model_io.h"
#include "pdf/redact/annotation_text.h"
#include "pdf/redact/annotations.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

using model::Object;

const std::vector<PdfRect> kBox = {{100, 100, 200, 200}};

// One page's removal, both steps at once.
uint32_t remove_marked_annotations(model::ObjectModel& model, model::ObjectId page, std::span<const PdfRect> boxes) {
  std::set<model::ObjectId> taken;
  const uint32_t count = take_marked_annotations(model, page, boxes, taken);
  drop_removed_fields(model, std::move(taken));
  return count;
}

struct Removal {
  model::ObjectModel m;
  model::ObjectId page;
  uint32_t count;
  std::vector<Object> annots() {
    const Object* a = m.get(page)->as_dict()->get("Annots");
    const model::Array* arr = a ? model::resolve_reference(m, *a).as_array() : nullptr;
    return arr ? arr->items : std::vector<Object>{};
  }
};

Removal remove(const RedactDoc& doc, std::vector<PdfRect> boxes = kBox) {
  Removal r{doc.model(), {}, 0};
  r.page = model::page_ids(r.m).at(0);
  r.count = remove_marked_annotations(r.m, r.page, boxes);
  return r;
}

std::string annot(const std::string& rect, const std::string& extra = "") {
  return "<< /Type /Annot /Subtype /Square /Rect [" + rect + "]" + extra + " >>";
}

TEST(RemoveMarkedAnnotations, HitTests) {
  struct Case {
    const char* rect;
    bool removed;
  };
  const Case cases[] = {
      {"150 150 250 250", true},                                 // overlaps
      {"200 100 300 200", false},                                // shares an edge
      {"250 250 150 150", true},                                 // upside down
      {"200 150 200 300", true},                                 // zero width, lower-left corner on the right edge
      {"100 300 100 100", true},                                 // zero width, lower-left corner on the box corner
      {"99 150 99 300", false},                                  // zero width, left of the box
      {"150 150 160", false},                                    // three numbers
      {"150 150 160 160 170", false}, {"150 /x 160 160", true},  // a name counts as 0: [0..160] x [150..160]
  };
  for (const Case& c : cases) {
    RedactDoc doc;
    int a = doc.add(annot(c.rect));
    doc.add_page("", "", " /Annots [" + std::to_string(a) + " 0 R]");
    Removal r = remove(doc);
    EXPECT_EQ(r.count, c.removed ? 1u : 0u) << c.rect;
    EXPECT_EQ(r.annots().size(), c.removed ? 0u : 1u) << c.rect;
    EXPECT_EQ(r.m.get({uint32_t(a), 0}) == nullptr, c.removed) << c.rect;
  }
}

TEST(RemoveMarkedAnnotations, PopupsDirectDictionariesAndEmptyPages) {
  RedactDoc doc;
  int note = doc.add(annot("120 120 140 140", " /Subtype /Text /Popup 5 0 R"));
  int popup = doc.add(annot("300 300 400 400", " /Subtype /Popup /Parent 4 0 R"));
  ASSERT_EQ(popup, 5);
  int other = doc.add(annot("500 500 510 510"));
  doc.add_page("", "", " /Annots [" + std::to_string(note) + " 0 R 5 0 R " + std::to_string(other) + " 0 R]");
  Removal r = remove(doc);
  EXPECT_EQ(r.count, 2u);
  ASSERT_EQ(r.annots().size(), 1u);
  EXPECT_EQ(r.annots()[0].as_reference()->number, uint32_t(other));
  EXPECT_FALSE(r.m.get({uint32_t(note), 0}));
  EXPECT_FALSE(r.m.get({5, 0}));

  // Direct dictionaries under a mark go and count like numbered ones;
  // one outside the marks stays.
  RedactDoc direct;
  direct.add_page("", "", " /Annots [" + annot("120 120 140 140", " /Contents (secret) /T (author)") +
                              annot("500 500 510 510") + "]");
  Removal d = remove(direct);
  EXPECT_EQ(d.count, 1u);
  ASSERT_EQ(d.annots().size(), 1u);
  EXPECT_FALSE(d.annots()[0].as_dict()->has("Contents"));

  // One referenced and one direct under a mark: both go, both count.
  RedactDoc mixed;
  int ref = mixed.add(annot("120 120 140 140"));
  mixed.add_page("", "", " /Annots [" + std::to_string(ref) + " 0 R " + annot("130 130 150 150") + "]");
  Removal x = remove(mixed);
  EXPECT_EQ(x.count, 2u);
  EXPECT_TRUE(x.annots().empty());

  RedactDoc none;
  none.add_page("", "", " /Annots []");
  EXPECT_EQ(remove(none).count, 0u);
  RedactDoc absent;
  absent.add_page("");
  Removal a = remove(absent);
  EXPECT_EQ(a.count, 0u);
  EXPECT_FALSE(a.m.get(a.page)->as_dict()->has("Annots"));
}

TEST(RemoveMarkedAnnotations, WidgetsLeaveTheFormStructure) {
  RedactDoc doc;
  // 4: the widget (a kid of field 5); 5: the field; 6: the /AcroForm, by reference.
  int widget = doc.add(annot("120 120 180 140", " /Subtype /Widget /Parent 5 0 R"));
  int field = doc.add("<< /FT /Tx /T (name) /Kids [4 0 R] >>");
  int form = doc.add("<< /Fields [5 0 R 4 0 R] >>");
  ASSERT_EQ(widget, 4);
  ASSERT_EQ(field, 5);
  doc.catalog_extra = " /AcroForm " + std::to_string(form) + " 0 R";
  doc.add_page("", "", " /Annots [4 0 R]");
  Removal r = remove(doc);
  EXPECT_EQ(r.count, 1u);
  const model::Dictionary* catalog = r.m.get({1, 0})->as_dict();
  const Object* acro = catalog->get("AcroForm");
  ASSERT_TRUE(acro && acro->as_dict());  // now direct
  const model::Array* fields = acro->as_dict()->get("Fields")->as_array();
  ASSERT_TRUE(fields);
  // The field lost its only widget: it goes too, with its value.
  EXPECT_TRUE(fields->items.empty());
  EXPECT_FALSE(r.m.get({5, 0}));

  // A field that keeps another widget stays, without the removed one.
  RedactDoc two;
  two.add(annot("120 120 180 140", " /Subtype /Widget /Parent 5 0 R"));  // 4
  two.add("<< /FT /Tx /T (name) /V (value) /Kids [4 0 R 6 0 R] >>");     // 5
  two.add(annot("400 400 480 420", " /Subtype /Widget /Parent 5 0 R"));  // 6
  two.catalog_extra = " /AcroForm << /Fields [5 0 R] >>";
  two.add_page("", "", " /Annots [4 0 R 6 0 R]");
  Removal t = remove(two);
  EXPECT_EQ(t.count, 1u);
  ASSERT_TRUE(t.m.get({5, 0}));
  EXPECT_EQ(t.m.get({5, 0})->as_dict()->get("Kids")->as_array()->items.size(), 1u);
  EXPECT_EQ(t.m.get({1, 0})->as_dict()->get("AcroForm")->as_dict()->get("Fields")->as_array()->items.size(), 1u);

  // An annotation listed on two pages: removed with the first, left on the second.
  RedactDoc shared;
  int a = shared.add(annot("120 120 140 140"));
  shared.add_page("", "", " /Annots [" + std::to_string(a) + " 0 R]");
  shared.add_page("", "", " /Annots [" + std::to_string(a) + " 0 R]");
  model::ObjectModel m = shared.model();
  auto pages = model::page_ids(m);
  EXPECT_EQ(remove_marked_annotations(m, pages[0], kBox), 1u);
  EXPECT_EQ(remove_marked_annotations(m, pages[1], kBox), 0u);
  EXPECT_EQ(m.get(pages[1])->as_dict()->get("Annots")->as_array()->items.size(), 1u);
}

// The apply takes each page's annotations first and clears the form's
// structure of all of them once at the end: the same document as removing
// page after page, also when the widgets of one field (and so the field and
// its parent) go on different pages.
TEST(RemoveMarkedAnnotations, TakenPageByPageThenDroppedFromTheFormAtOnce) {
  RedactDoc doc;
  doc.add(annot("120 120 180 140", " /Subtype /Widget /Parent 5 0 R"));     // 4, on the first page
  doc.add("<< /T (name) /Kids [4 0 R 6 0 R] /Parent 7 0 R >>");              // 5
  doc.add(annot("110 150 190 170", " /Subtype /Widget /Parent 5 0 R"));     // 6, on the second page
  doc.add("<< /FT /Tx /T (group) /Kids [5 0 R] >>");                         // 7
  doc.add(annot("400 400 480 420", " /Subtype /Widget /T (kept) /FT /Tx"));  // 8, beside the box
  doc.catalog_extra = " /AcroForm << /Fields [7 0 R 8 0 R] >>";
  doc.add_page("", "", " /Annots [4 0 R 8 0 R]");
  doc.add_page("", "", " /Annots [6 0 R]");

  model::ObjectModel one_by_one = doc.model();
  model::ObjectModel together = doc.model();
  const auto pages = model::page_ids(one_by_one);
  uint32_t removed = 0;
  for (model::ObjectId page : pages) removed += remove_marked_annotations(one_by_one, page, kBox);
  EXPECT_EQ(removed, 2u);
  std::set<model::ObjectId> taken;
  removed = 0;
  for (model::ObjectId page : pages) removed += take_marked_annotations(together, page, kBox, taken);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(taken, (std::set<model::ObjectId>{{4, 0}, {6, 0}}));
  drop_removed_fields(together, std::move(taken));

  for (uint32_t id : {4u, 5u, 6u, 7u}) EXPECT_FALSE(together.get({id, 0})) << id;
  ASSERT_TRUE(together.get({8, 0}));
  const model::Array* fields =
      together.get({1, 0})->as_dict()->get("AcroForm")->as_dict()->get("Fields")->as_array();
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->items.size(), 1u);
  auto a = model::write_object_model(one_by_one);
  auto b = model::write_object_model(together);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
}

// Comments and field texts are text strings: without a mark they are
// PDFDocEncoding (80 a bullet, A0 the euro sign), with FF FE UTF-16LE, and
// a broken UTF-16 string still reads as far as it is whole.
TEST(PageAnnotationTexts, ReadTextStringsInTheirEncodings) {
  struct Case {
    const char* contents;
    std::u32string text;
  };
  const Case cases[] = {
      {"(\\200 note \\240)", U"\u2022 note \u20AC"},
      {"<FFFE41004200>", U"AB"},
      {"<FEFF0041D83D0042>", U"A\uFFFDB"},
      {"<EFBBBF41E282AC>", U"A\u20AC"},
  };
  for (const Case& c : cases) {
    RedactDoc doc;
    const std::string contents = std::string(" /Contents ") + c.contents;
    doc.add_page("", "", " /Annots [" + annot("120 120 140 140", contents) + "]");
    const model::ObjectModel m = doc.model();
    const std::vector<PageAnnotation> found = page_annotation_texts(m, model::page_ids(m).at(0));
    ASSERT_EQ(found.size(), 1u) << c.contents;
    ASSERT_EQ(found[0].texts.size(), 1u) << c.contents;
    EXPECT_EQ(found[0].texts[0].place, AnnotationTextPlace::contents);
    EXPECT_EQ(found[0].texts[0].text, c.text) << c.contents;
  }
}

}  // namespace
}  // namespace qv::test
