// The content scrub on drawings and the page content walk: painted paths,
// clipping paths, paths across streams, inline images, image and form
// XObjects, nesting limits, and what the walk writes back.

#include <gtest/gtest.h>

#include "pdf/model/filters.h"
#include "pdf/model/resource_name.h"
#include "pdf/images/image_codec.h"
#include "pdf/redact/scrub/page_walk.h"
#include "pdf/redact/scrub/scrub_geometry.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

using model::Object;
using model::Operation;

// Scrubs the content of small generated pages and checks what is left of operations, resources and
// counters. walk_doc builds a fresh model from a RedactDoc, runs scrub_page_content on its first
// page and returns model, counters and outcome together in a Walk, so one document can be walked
// again under other areas without the runs affecting each other. The tests then read the result
// back as text, as parsed streams or through the XObject resources. They go from paths and images
// to nested forms, patterns and soft masks, then to how content is written back, and end with
// direct checks of the geometry helpers.
struct Walk {
  model::ObjectModel m;
  model::ObjectId page;
  ApplyStats stats;
  // Takes the return value of scrub_page_content, where true means that the page could not be
  // cleaned.
  bool failed = false;
  std::string text() { return page_content_text(m, page); }
  const model::Dictionary& page_dict() { return *m.get(page)->as_dict(); }
  // Looks in the page's own dictionary, not in what it inherits, and follows a reference at either
  // step. Null means that there is no such dictionary. The pointer leads into m, so it must not
  // outlive this Walk.
  const model::Dictionary* xobjects() {
    const Object* r = page_dict().get("Resources");
    const model::Dictionary* res = r ? model::resolve_reference(m, *r).as_dict() : nullptr;
    const Object* x = res ? res->get("XObject") : nullptr;
    return x ? model::resolve_reference(m, *x).as_dict() : nullptr;
  }
};

// `touched` makes an overlap enough to remove a whole path, and `dry` counts without writing. The
// zero triple matches the black that the image test finds in repainted pixels. A document without
// pages throws at at(0).
Walk walk_doc(const RedactDoc& doc, std::vector<PdfRect> areas, bool touched = false, bool dry = false) {
  Walk w{doc.model(), {}, {}, false};
  w.page = model::page_ids(w.m).at(0);
  w.failed = scrub_page_content(w.m, w.page, areas, ScrubOptions{{0, 0, 0}, touched}, w.stats, dry);
  return w;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ScrubPaths, InsideTouchingAndClipping) {
  const PdfRect area{90, 90, 160, 160};
  struct Case {
    const char* content;
    bool touched;
    uint32_t paths;
    const char* left;  // what must remain ("" for nothing of the path)
  };
  // Without `touched` a path goes when an area holds it, within the tolerance, and a filled
  // background is cut into the four pieces around the area: left, below, above and right. With it,
  // the whole background goes. Clipping paths stay in both modes, since dropping one would let
  // later drawing spill out; in "W f" just the painting is taken away, so f becomes n and one path
  // is counted. Meeting the area at the corner (160, 160) is no overlap, even with `touched`.
  const Case cases[] = {
      {"100 100 50 50 re f", false, 1, ""},
      {"100 100 50 50 re f", true, 1, ""},
      {"89.6 89.6 70 70 re f", false, 1, ""},  // within the 0.5 tolerance
      // A background under the area keeps only what lies around it.
      {"0 0 612 792 re f", false, 1,
       "90.0 792.0 m\n0.0 792.0 l\n0.0 0.0 l\n90.0 0.0 l\nh\n90.0 90.0 m\n90.0 0.0 l\n160.0 0.0 l\n160.0 90.0 l\nh\n"
       "160.0 160.0 m\n160.0 792.0 l\n90.0 792.0 l\n90.0 160.0 l\nh\n160.0 0.0 m\n612.0 0.0 l\n612.0 792.0 l\n160.0 "
       "792.0 l\nh\nf\n"},
      {"300 300 m 400 400 l S", false, 0, "300 300 m\n400 400 l\nS\n"},  // away from the area
      {"0 0 612 792 re f", true, 1, ""},
      {"100 100 50 50 re W n", false, 0, "100 100 50 50 re\nW\nn\n"},
      {"100 100 50 50 re W f", false, 1, "100 100 50 50 re\nW\nn\n"},
      {"160 160 m 200 200 l S", false, 0, "160 160 m\n200 200 l\nS\n"},
      {"160 160 m 200 200 l S", true, 0, "160 160 m\n200 200 l\nS\n"},  // touches only at the corner
  };
  for (const Case& c : cases) {
    RedactDoc doc;
    doc.add_page(c.content);
    Walk w = walk_doc(doc, {area}, c.touched);
    EXPECT_EQ(w.stats.paths, c.paths) << c.content;
    // The text is compared exactly, so the writing style is checked too: one operation a line,
    // kept numbers as they were ("100 100"), cut ones with a decimal ("90.0").
    EXPECT_EQ(w.text(), c.left) << c.content << " touched " << c.touched;
  }
}

// The streams of a page are one run of operations, so a path may be built in the first and painted
// in the second. What happens to it can be settled only at the painting operator.
TEST(ScrubPaths, PathAcrossTwoStreamsIsDecidedWhole) {
  RedactDoc doc;
  int s1 = doc.add_stream("100 100 50 50 re");
  int s2 = doc.add_stream("f 300 300 m 310 310 l S");
  doc.add_raw_page("/MediaBox [0 0 612 792] /Resources << >> /Contents [" + std::to_string(s1) + " 0 R " +
                   std::to_string(s2) + " 0 R]");
  Walk w = walk_doc(doc, {{90, 90, 160, 160}});
  EXPECT_EQ(w.stats.paths, 1u);
  auto contents = page_contents(w.m, w.page);
  ASSERT_EQ(contents.size(), 2u);
  // The rectangle was held back until its f in the next stream, which leaves nothing to write
  // here.
  EXPECT_TRUE(contents[0].operations.empty());
  std::string all = w.text();
  EXPECT_EQ(all.find("re"), std::string::npos) << all;
  EXPECT_NE(all.find("300 300 m"), std::string::npos);

  // Kept, the path comes out once, in the stream that paints it.
  Walk kept = walk_doc(doc, {{400, 400, 500, 500}});
  auto kc = page_contents(kept.m, kept.page);
  ASSERT_EQ(kc.size(), 2u);
  EXPECT_TRUE(kc[0].operations.empty());
  EXPECT_EQ(count(kept.text(), "100 100 50 50 re"), 1u);
}

TEST(ScrubImages, InlineImagesUnderAnAreaGo) {
  const std::string inline_image = "q 50 0 0 50 100 100 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q";
  RedactDoc doc;
  doc.add_page(inline_image);
  // The image covers 100 to 150 both ways and the area just 10 by 10 points inside it. An inline
  // image is not repainted in part; it goes as a whole.
  Walk w = walk_doc(doc, {{120, 120, 130, 130}});
  EXPECT_EQ(w.stats.images_removed, 1u);
  EXPECT_EQ(w.text().find("BI"), std::string::npos);
  Walk edge = walk_doc(doc, {{150, 100, 200, 150}});  // shares only an edge
  EXPECT_EQ(edge.stats.images_removed, 0u);
  EXPECT_NE(edge.text().find("BI"), std::string::npos);
}

// The pixels are stored without a filter, three bytes each, so tests can compare samples with the
// bytes written here. A 4 by 4 image has 48 of them, which /Length must match. `extra` adds
// entries to the image's dictionary.
std::string rgb_image_object(int w, int h, const std::string& extra = "") {
  std::string px;
  for (int i = 0; i < w * h; ++i) px += std::string("\xC8\x64\x32", 3);  // (200, 100, 50)
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
         " /ColorSpace /DeviceRGB /BitsPerComponent 8" + extra + " /Length " + std::to_string(px.size()) +
         " >>\nstream\n" + px + "\nendstream";
}

TEST(ScrubImages, ImageXObjectsAreRepaintedOrRemoved) {
  RedactDoc doc;
  int image = doc.add(rgb_image_object(4, 4));
  // Drawn at 100..200 (25 points a pixel); the area reaches 15 points into
  // the second column, whose centre lies within half a pixel of it.
  doc.add_page("q 100 0 0 100 100 100 cm /Im1 Do Q", "/XObject << /Im1 " + std::to_string(image) + " 0 R >>");
  // The area ends at x = 140. The second column spans 125 to 150 with its centre at 137.5, so it
  // is painted; the third has its centre at 162.5, well beyond. All four rows lie within 90 to
  // 210.
  Walk w = walk_doc(doc, {{90, 90, 140, 210}});
  EXPECT_EQ(w.stats.images_painted, 1u);
  const model::Dictionary* x = w.xobjects();
  ASSERT_TRUE(x);
  EXPECT_FALSE(x->has("Im1"));  // drawn only under the area
  ASSERT_EQ(x->size(), 1u);
  // The repainted copy gets a name of its own, so the entry and the image object that other
  // drawings may use stay as they are.
  const std::string fresh = x->begin()->first;
  EXPECT_EQ(fresh.rfind("QvRdx", 0), 0u) << fresh;
  EXPECT_NE(w.text().find("/" + fresh + " Do"), std::string::npos);
  const model::Stream* repainted = model::resolve_reference(w.m, x->begin()->second).as_stream();
  ASSERT_TRUE(repainted);
  auto decoded = decode_image_xobject(w.m, *repainted);
  ASSERT_TRUE(decoded);
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      // Rows follow each other without padding, four pixels of three samples each: row 1, column 2
      // starts at (4 + 2) * 3 = 18.
      const uint8_t* p = decoded->samples.data() + (row * 4 + col) * 3;
      if (col < 2) {
        EXPECT_EQ(p[0] + p[1] + p[2], 0) << row << "," << col;
      } else {
        EXPECT_EQ(p[0], 200) << row << "," << col;
      }
    }
  }
  // The document's own image is untouched.
  EXPECT_EQ(w.m.get({static_cast<uint32_t>(image), 0})->as_stream()->content[0], 200);

  // Drawn twice, once outside: the old name stays beside the new one.
  RedactDoc twice;
  int image2 = twice.add(rgb_image_object(4, 4));
  // The second drawing covers y 300 to 400, outside the area, and still needs the original pixels.
  // Dropping or repainting /Im1 in place would break it.
  twice.add_page("q 100 0 0 100 100 100 cm /Im1 Do Q q 100 0 0 100 300 300 cm /Im1 Do Q",
                 "/XObject << /Im1 " + std::to_string(image2) + " 0 R >>");
  Walk w2 = walk_doc(twice, {{90, 90, 150, 210}});
  ASSERT_TRUE(w2.xobjects());
  EXPECT_TRUE(w2.xobjects()->has("Im1"));
  EXPECT_EQ(w2.xobjects()->size(), 2u);

  // An image pixel redaction cannot decode loses its drawing.
  RedactDoc jpx;
  int bad = jpx.add(
      "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
      "/Filter /JPXDecode /Length 3 >>\nstream\nabc\nendstream");
  jpx.add_page("q 100 0 0 100 100 100 cm /Im1 Do Q", "/XObject << /Im1 " + std::to_string(bad) + " 0 R >>");
  Walk w3 = walk_doc(jpx, {{90, 90, 150, 210}});
  // Counted as removed, not as painted. With its one Do gone, the name leaves the resources as
  // well.
  EXPECT_EQ(w3.stats.images_removed, 1u);
  EXPECT_EQ(w3.text().find("Do"), std::string::npos);
  EXPECT_FALSE(w3.xobjects()->has("Im1"));
}

// /Alternates and /PieceInfo can carry another version of the picture or an editor's private data.
// Copied along, they would keep what was just painted over or cut out.
TEST(ScrubImages, CopiesLeaveOtherRepresentationsBehind) {
  RedactDoc doc;
  int alternate = doc.add(rgb_image_object(4, 4));
  int image = doc.add(rgb_image_object(
      4, 4,
      " /Alternates [<< /Image " + std::to_string(alternate) + " 0 R >>] /PieceInfo << /X << /Private (p) >> >>"));
  const std::string content = "BT /F1 10 Tf 0 5 Td (Secret) Tj ET";
  int form = doc.add(
      "<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /PieceInfo << /Illustrator << /Private (a) >> >>"
      " /Resources << /Font << /F1 3 0 R >> >> /Length " +
      std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  doc.add_page("q 100 0 0 100 100 100 cm /Im1 Do Q q 1 0 0 1 100 700 cm /Fm1 Do Q",
               "/XObject << /Im1 " + std::to_string(image) + " 0 R /Fm1 " + std::to_string(form) + " 0 R >>");
  // The first area covers the image and the second the form's text at (100, 705), so both are
  // replaced by copies.
  Walk w = walk_doc(doc, {{90, 90, 300, 300}, {90, 690, 300, 720}});
  // Two entries are the two copies. The originals' names are gone, as nothing on the page draws
  // them any more.
  ASSERT_EQ(w.xobjects()->size(), 2u);
  for (const auto& [name, value] : *w.xobjects()) {
    const model::Stream* s = model::resolve_reference(w.m, value).as_stream();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->dict.has("Alternates")) << name;
    EXPECT_FALSE(s->dict.has("PieceInfo")) << name;
  }
}

// Both pages take their resources from one shared object through the page tree. An edit of that
// object for the first page would change the second one too.
TEST(ScrubImages, InheritedResourcesAreCopiedNotChanged) {
  RedactDoc doc;
  int image = doc.add(rgb_image_object(2, 2));
  int shared = doc.add("<< /XObject << /Im1 " + std::to_string(image) + " 0 R >> >>");
  doc.pages_extra = " /Resources " + std::to_string(shared) + " 0 R";
  int s1 = doc.add_stream("q 100 0 0 100 100 100 cm /Im1 Do Q");
  int s2 = doc.add_stream("q 100 0 0 100 100 100 cm /Im1 Do Q");
  doc.add_raw_page("/MediaBox [0 0 612 792] /Contents " + std::to_string(s1) + " 0 R");
  doc.add_raw_page("/MediaBox [0 0 612 792] /Contents " + std::to_string(s2) + " 0 R");
  Walk w = walk_doc(doc, {{90, 90, 210, 210}});
  EXPECT_EQ(w.stats.images_painted, 1u);
  const model::Dictionary& page = w.page_dict();
  // The first page now carries a direct dictionary that overrides the inherited one, while the
  // shared object still has /Im1 and the second page goes on inheriting it.
  ASSERT_TRUE(page.get("Resources") && page.get("Resources")->as_dict());  // its own, direct
  EXPECT_TRUE(w.m.get({static_cast<uint32_t>(shared), 0})->as_dict()->get("XObject")->as_dict()->has("Im1"));
  const model::Dictionary& second = *w.m.get(model::page_ids(w.m).at(1))->as_dict();
  EXPECT_FALSE(second.has("Resources"));
}

// A form drawing a line of text at (0, 0) of its own space.
std::string text_form(const std::string& text, const std::string& extra_content = "", const std::string& extra = "") {
  // `extra_content` runs after the text, in the form's own space. `extra` goes into the form's
  // /Resources, where a form that draws another one has to name it.
  std::string content = "BT /F1 10 Tf 0 5 Td (" + text + ") Tj ET " + extra_content;
  return "<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 3 0 R >> " + extra +
         " >> /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

TEST(ScrubForms, ACopyForTheDrawingUnderTheArea) {
  RedactDoc doc;
  int form = doc.add(text_form("Secret"));
  doc.add_page("q 1 0 0 1 100 700 cm /Fm1 Do Q q 1 0 0 1 100 300 cm /Fm1 Do Q",
               "/XObject << /Fm1 " + std::to_string(form) + " 0 R >>");
  Walk w = walk_doc(doc, {{90, 690, 300, 720}});
  // Six glyphs for "Secret" drawn once: the second drawing, at y = 300, adds nothing.
  EXPECT_EQ(w.stats.glyphs, 6u);
  std::string text = w.text();
  EXPECT_EQ(count(text, "/Fm1 Do"), 1u) << text;
  EXPECT_EQ(count(text, "/QvRdx"), 1u) << text;
  EXPECT_TRUE(w.xobjects()->has("Fm1"));
  EXPECT_EQ(w.xobjects()->size(), 2u);
  // The copy has no text left; the original keeps it.
  for (const auto& [name, value] : *w.xobjects()) {
    const model::Stream* s = model::resolve_reference(w.m, value).as_stream();
    ASSERT_TRUE(s);
    // The content is decoded first, so the check does not depend on how the copy's stream is
    // stored.
    auto bytes = model::decoded_stream_content(*s);
    std::string content(bytes.begin(), bytes.end());
    // Checks both directions at once: under the name Fm1 the text must be there, under the other
    // name it must not.
    EXPECT_EQ(content.find("Secret") != std::string::npos, name == "Fm1") << name << ": " << content;
  }
}

TEST(ScrubForms, SelfDrawingFormsAndNestingLimits) {
  // Object 4 draws itself (through /Me) after its text: under a mark the
  // walk cannot rewrite it, and the page counts as one it cannot clean.
  RedactDoc doc;
  int form = doc.add(text_form("Secret", "/Me Do", "/XObject << /Me 4 0 R >>"));
  // The form refers to itself as 4 0 R. With another number /Me would lead elsewhere and there
  // would be no loop to test.
  ASSERT_EQ(form, 4);
  doc.add_page("q 1 0 0 1 100 700 cm /Fm1 Do Q", "/XObject << /Fm1 4 0 R >>");
  Walk w = walk_doc(doc, {{90, 690, 300, 720}});
  EXPECT_TRUE(w.failed);
  // The glyphs of "Secret" lie under the area, but a walk that fails reports no counts, not even
  // those found before it gave up.
  EXPECT_EQ(w.stats, ApplyStats{});
  // Away from the marks it is drawn as it is.
  Walk away = walk_doc(doc, {{400, 100, 500, 200}});
  EXPECT_FALSE(away.failed);

  // Forms each drawing the next; every one shows text. Twelve levels are
  // scrubbed whole; a thirteenth under the mark fails the walk.
  auto nested = [](int levels) {
    // Level n becomes object 3 + n and draws object 4 + n, which the next round adds; the last
    // level draws nothing. No level moves the origin, so all the texts sit at the same spot under
    // the mark.
    RedactDoc deep;
    const int first = 4;
    for (int level = 1; level <= levels; ++level) {
      std::string next = level < levels ? "/N Do" : "";
      std::string res = level < levels ? "/XObject << /N " + std::to_string(first + level) + " 0 R >>" : "";
      deep.add(text_form("L" + std::to_string(level), next, res));
    }
    deep.add_page("q 1 0 0 1 100 700 cm /N Do Q", "/XObject << /N " + std::to_string(first) + " 0 R >>");
    return deep;
  };
  Walk twelve = walk_doc(nested(12), {{90, 690, 300, 720}});
  EXPECT_FALSE(twelve.failed);
  EXPECT_EQ(twelve.stats.glyphs, 9u * 2 + 3 * 3);  // L1..L9 two glyphs, L10..L12 three
  Walk thirteen = walk_doc(nested(13), {{90, 690, 300, 720}});
  EXPECT_TRUE(thirteen.failed);
  // A dry run must fail just as the real one does, so that a caller asking ahead learns that the
  // page cannot be cleaned.
  Walk dry = walk_doc(nested(13), {{90, 690, 300, 720}}, false, true);
  EXPECT_TRUE(dry.failed);
}

TEST(ScrubForms, ContentsTheWalkDoesNotRewriteFailItUnderAMark) {
  // A tiling pattern whose cell shows text, and a soft mask whose group
  // does: over a mark the page cannot be cleaned; elsewhere nothing changes.
  const std::string cell = "BT /F1 8 Tf 0 2 Td (CELLSECRET) Tj ET";
  const std::string pattern = "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 60 10] /XStep 60 /YStep 10 "
                              "/Resources << /Font << /F1 3 0 R >> >> /Length " +
                              std::to_string(cell.size()) + " >>\nstream\n" + cell + "\nendstream";
  const std::string group = "<< /Type /XObject /Subtype /Form /Group << /S /Transparency >> /BBox [0 0 200 50] "
                            "/Resources << /Font << /F1 3 0 R >> >> /Length " +
                            std::to_string(cell.size()) + " >>\nstream\n" + cell + "\nendstream";
  struct Case {
    const char* what;
    std::string content;
    std::string resources;
    // Expected outcome with an area over the shape. Away from it, none of the cases may fail.
    bool fails_under_mark;
  };
  // "colour set again" selects the pattern but replaces it with plain black before painting. It
  // must pass, which shows that the pattern in use at the painting operator decides, not its mere
  // presence in the resources.
  const Case cases[] = {
      {"tiling fill", "/Pattern cs /P1 scn 100 700 200 50 re f", "/Pattern << /P1 4 0 R >>", true},
      {"tiling stroke", "/Pattern CS /P1 SCN 100 700 200 50 re S", "/Pattern << /P1 4 0 R >>", true},
      {"colour set again", "/Pattern cs /P1 scn 0 g 100 700 200 50 re f", "/Pattern << /P1 4 0 R >>", false},
      {"soft mask", "q 1 0 0 1 100 700 cm /G1 gs 0 0 1 rg 0 0 200 50 re f Q",
       "/ExtGState << /G1 << /SMask << /S /Luminosity /G 4 0 R >> >> >>", true},
  };
  for (const Case& c : cases) {
    RedactDoc doc;
    // The first letter of the name picks the object: "soft mask" gets the group, the others the
    // tiling pattern. A new case starting with s would get the group too. Either object becomes
    // number 4, which the resources refer to.
    doc.add(c.what[0] == 's' ? group : pattern);
    doc.add_page(c.content, c.resources);
    // Overlapping the shape (not holding it whole, so the path stays).
    Walk under = walk_doc(doc, {{150, 690, 220, 720}});
    EXPECT_EQ(under.failed, c.fails_under_mark) << c.what;
    Walk away = walk_doc(doc, {{400, 100, 450, 150}});
    EXPECT_FALSE(away.failed) << c.what;
  }
}

TEST(PageWalk, WhatTheWalkWritesBack) {
  // A single reference becomes an array even when nothing changed.
  RedactDoc doc;
  doc.add_page(helvetica_line(100, 700, 10, "Hello"));
  Walk w = walk_doc(doc, {{400, 400, 410, 410}});
  const Object* contents = w.page_dict().get("Contents");
  ASSERT_TRUE(contents && contents->as_array());
  EXPECT_EQ(contents->as_array()->items.size(), 1u);

  // Two streams, text only in the second: the first keeps its reference.
  RedactDoc two;
  int s1 = two.add_stream("0 0 1 rg 10 10 5 5 re f");
  int s2 = two.add_stream(helvetica_line(100, 700, 10, "Hello"));
  two.add_raw_page("/MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents [" + std::to_string(s1) +
                   " 0 R " + std::to_string(s2) + " 0 R]");
  Walk t = walk_doc(two, {{90, 690, 300, 720}});
  // Copies the list, so it does not depend on the page dictionary afterwards.
  auto items = t.page_dict().get("Contents")->as_array()->items;
  ASSERT_EQ(items.size(), 2u);
  // The blue square is far from the area, so its stream is left alone. The stream that lost glyphs
  // is written as a new object, because another page might share the old one.
  EXPECT_EQ(items[0].as_reference()->number, uint32_t(s1));
  EXPECT_NE(items[1].as_reference()->number, uint32_t(s2));
  EXPECT_TRUE(t.m.get({uint32_t(s2), 0}));  // the old stream stays, unreferenced

  // Dry run: counts the same, writes nothing.
  model::ObjectModel before = two.model();
  Walk dry = walk_doc(two, {{90, 690, 300, 720}}, false, true);
  EXPECT_EQ(dry.stats, t.stats);
  // Compares the whole object table, so a stray new stream or a changed page dictionary would
  // show.
  EXPECT_EQ(dry.m.objects, before.objects);

  // No /Contents: nothing counted, an empty array written.
  RedactDoc none;
  none.add_raw_page("/MediaBox [0 0 612 792]");
  Walk n = walk_doc(none, {{0, 0, 600, 600}});
  EXPECT_FALSE(n.failed);
  ASSERT_TRUE(n.page_dict().get("Contents")->as_array());
  EXPECT_TRUE(n.page_dict().get("Contents")->as_array()->items.empty());

  // A stream that does not parse fails the page; counters stay as they were.
  RedactDoc broken;
  int good = broken.add_stream(helvetica_line(100, 700, 10, "Hello"));
  // The string never closes, so the stream cannot be split into operations. The good stream before
  // it has glyphs under the area, and their count must not leak into the result.
  int bad = broken.add_stream("BT (unterminated Tj ET");
  broken.add_raw_page("/MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents [" +
                      std::to_string(good) + " 0 R " + std::to_string(bad) + " 0 R]");
  Walk b = walk_doc(broken, {{90, 690, 300, 720}});
  EXPECT_TRUE(b.failed);
  EXPECT_EQ(b.stats, ApplyStats{});

  RedactDoc missing;
  // A reference to an object that does not exist is a failure, unlike a page without /Contents,
  // which simply counts as empty.
  missing.add_raw_page("/MediaBox [0 0 612 792] /Contents [99 0 R]");
  EXPECT_TRUE(walk_doc(missing, {{0, 0, 10, 10}}).failed);
}

TEST(ScrubGeometry, NamesAndMatrices) {
  // The same argument twice must give two different names, or a second copy would take the place
  // of the first in the resources.
  EXPECT_NE(model::unique_resource_name("x"), model::unique_resource_name("x"));
  // The corners of the unit square land on (10, 20) and (110, 70). Under the quarter turn in the
  // next check x becomes -y, so the bounds must be sorted to give -1 to 0.
  EXPECT_EQ(unit_square_bounds({100, 0, 0, 50, 10, 20}), (PdfRect{10, 20, 110, 70}));
  EXPECT_EQ(unit_square_bounds({0, 1, -1, 0, 0, 0}), (PdfRect{-1, 0, 0, 1}));
  const std::vector<PdfRect> areas = {{0, 0, 10, 10}};
  // The tolerance is 0.5 on each side, with the limit itself included; 0.6 on one side is enough
  // to fail.
  EXPECT_TRUE(box_inside_any_area(areas, {-0.5f, -0.5f, 10.5f, 10.5f}));
  EXPECT_FALSE(box_inside_any_area(areas, {-0.6f, 0, 5, 5}));
  EXPECT_FALSE(box_inside_any_area({}, {1, 1, 2, 2}));
  // Sharing the edge x = 10 is no overlap, while reaching in by 0.1 is.
  EXPECT_FALSE(overlaps_any_area(areas, {10, 0, 20, 10}));
  EXPECT_TRUE(overlaps_any_area(areas, {9.9f, 0, 20, 10}));
  std::vector<Object> operands = {Object::integer(2), Object::real(1.5f), Object::name("x")};
  // An operand that is not a number reads as 0 and keeps its place, so the ones after it do not
  // shift.
  EXPECT_EQ(operand_numbers(operands), (std::vector<float>{2, 1.5f, 0}));
  model::ObjectModel m;
  Object six(model::Array{{Object::integer(1), Object::integer(0), Object::integer(0), Object::integer(1),
                           Object::real(5), Object::name("q")}});
  // The name in sixth place reads as 0 here too. The length is strict, though: five entries give
  // no matrix at all.
  EXPECT_EQ(*form_matrix(m, &six), (Matrix{1, 0, 0, 1, 5, 0}));
  Object five(
      model::Array{{Object::integer(1), Object::integer(0), Object::integer(0), Object::integer(1), Object::real(5)}});
  EXPECT_FALSE(form_matrix(m, &five));
}

}  // namespace
}  // namespace qv::test
