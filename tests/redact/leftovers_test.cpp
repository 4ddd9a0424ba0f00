// What the document still draws after scrubbing, and letting go of the
// originals nothing draws any more.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pdf/redact/leftovers.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

using model::ObjectId;

// Builds one small PDF whose images are reached from page content, through a form, through an
// annotation's appearance, or not at all, and checks which count as drawn and which are dropped.
// drawing() notes the number of each object of interest while it assembles the pages, and both
// tests turn those numbers into ids for a model made from the same document. The second test reads
// the first page by position, so the page order matters.
std::string ref(int n) { return std::to_string(n) + " 0 R"; }
ObjectId id(int n) { return {static_cast<uint32_t>(n), 0}; }

struct Drawing {
  RedactDoc doc;
  int listed_drawn = 0, listed_only = 0, unlisted = 0, form = 0, in_form = 0, appearance = 0, in_appearance = 0,
      unparsed = 0;
};

int image(RedactDoc& doc) {
  return doc.add_stream("x", " /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8");
}

// One page for each way content draws (or does not draw) an XObject.
Drawing drawing() {
  Drawing d;
  RedactDoc& doc = d.doc;
  d.listed_drawn = image(doc);
  d.listed_only = image(doc);
  // Both images are listed but the content paints Im1 alone, which separates being listed from
  // being drawn.
  doc.add_page("q /Im1 Do Q", "/XObject << /Im1 " + ref(d.listed_drawn) + " /Im2 " + ref(d.listed_only) + " >>");
  // A name the resources do not list draws nothing.
  d.unlisted = image(doc);
  doc.add_page("q /Im3 Do Q " + helvetica_line(10, 10, 12, "text"));
  d.in_form = image(doc);
  d.form = doc.add_stream("q /Im4 Do Q", " /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Im4 " +
                                             ref(d.in_form) + " >> >>");
  doc.add_page("/Fm1 Do", "/XObject << /Fm1 " + ref(d.form) + " >>");
  d.in_appearance = image(doc);
  d.appearance = doc.add_stream("/Im5 Do", " /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Im5 " +
                                               ref(d.in_appearance) + " >> >>");
  const int annot = doc.add("<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /AP << /N " + ref(d.appearance) + " >> >>");
  doc.add_page(helvetica_line(10, 10, 12, "stamped"), "", " /Annots [" + ref(annot) + "]");
  // Content that does not parse counts as drawing all its resources list.
  d.unparsed = image(doc);
  doc.add_page("q /Im6 Do [ (open", "/XObject << /Im6 " + ref(d.unparsed) + " >>");
  return d;
}

TEST(Leftovers, DrawnXObjectsFollowContentFormsAndAppearances) {
  const Drawing d = drawing();
  const model::ObjectModel m = d.doc.model();
  const std::set<ObjectId> drawn = drawn_xobject_ids(m);
  // The form and the appearance stream count as drawn themselves, besides the images inside them;
  // listed_only and unlisted must be missing.
  const std::set<ObjectId> expected{id(d.listed_drawn), id(d.form),          id(d.in_form),
                                    id(d.appearance),   id(d.in_appearance), id(d.unparsed)};
  EXPECT_EQ(drawn, expected);
}

TEST(Leftovers, OnlyOriginalsNothingDrawsAreLetGo) {
  const Drawing d = drawing();
  model::ObjectModel m = d.doc.model();
  // Two of the three candidates are drawn, one of them through a form, so just listed_only goes
  // and the count is 1.
  EXPECT_EQ(drop_undrawn_originals(m, {id(d.listed_drawn), id(d.listed_only), id(d.in_form)}), 1u);
  const auto pages = model::page_ids(m);
  const model::Dictionary* resources = m.get(pages[0])->as_dict()->get("Resources")->as_dict();
  const model::Dictionary* xobjects = resources->get("XObject")->as_dict();
  EXPECT_TRUE(xobjects->has("Im1"));
  EXPECT_FALSE(xobjects->has("Im2"));
  // The unlisted image is still undrawn, but it was not offered as a candidate.
  EXPECT_EQ(drop_undrawn_originals(m, {}), 0u);
}

}  // namespace
}  // namespace qv::test
