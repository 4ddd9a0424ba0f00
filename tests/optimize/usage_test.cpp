// The content usage walk: drawn image sizes and shown font codes.

#include "pdf/optimize/usage.h"

#include <gtest/gtest.h>

#include "optimize/optimize_fixture.h"
#include "pdf/optimize/passes.h"

namespace qv {
namespace {

using namespace test;

ContentUsage walk(const ObjectModel& m, const std::string& content, const Dictionary& resources) {
  ContentUsage usage;
  collect_content_usage(m, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()), resources,
                        kIdentityMatrix, usage, 0);
  return usage;
}

// A form XObject with the content and resources.
ObjectId add_form(ObjectModel& m, const std::string& content, Dictionary resources, std::vector<float> matrix = {}) {
  Dictionary dict{{"Type", Object::name("XObject")},
                  {"Subtype", Object::name("Form")},
                  {"Resources", Object(std::move(resources))}};
  if (!matrix.empty()) {
    model::Array a;
    for (float v : matrix) a.items.push_back(Object::real(v));
    dict.set("Matrix", Object(std::move(a)));
  }
  return m.add_object(Object(model::new_stream(std::move(dict), std::vector<uint8_t>(content.begin(), content.end()))));
}

TEST(ContentUsage, ImageSizes) {
  ObjectModel m = optimize_empty_document();
  ObjectId img = optimize_add_image(m, 4, 4);
  Dictionary res = optimize_xobjects({{"Im", img}});
  auto usage = walk(m, optimize_draw("Im", 100, 50) + optimize_draw("Im", 40, 200), res);
  EXPECT_EQ(usage.images.at(img), (ImageUsage{100, 200}));
  EXPECT_EQ(walk(m, "q 0 50 -100 0 0 0 cm /Im Do Q", res).images.at(img), (ImageUsage{50, 100}));
  EXPECT_EQ(walk(m, "q 2 0 0 2 0 cm /Im Do Q", res).images.at(img), (ImageUsage{1, 1}));  // five operands: ignored
  EXPECT_EQ(walk(m, "Q Q 3 0 0 3 0 0 cm /Im Do", res).images.at(img), (ImageUsage{3, 3}));
  EXPECT_TRUE(walk(m, "q 1 0 0 1 0 0 cm /Im Do Q (open", res).incomplete.count(img));  // does not parse
  EXPECT_TRUE(walk(m, "/Missing Do", res).images.empty());
}

TEST(ContentUsage, FontCodes) {
  ObjectModel m = optimize_empty_document();
  ObjectId font = m.add_object(Object(Dictionary{{"Type", Object::name("Font")}}));
  Dictionary res{{"Font", Object(Dictionary{{"F1", Object(font)}, {"Direct", Object(Dictionary{})}})}};
  auto usage = walk(m, "BT /F1 12 Tf [(\\001\\002) 120 (\\003)] TJ ET", res);
  EXPECT_EQ(usage.fonts.at(font), (std::set<uint16_t>{0x0102, 0x03}));
  usage = walk(m, "BT /F1 12 Tf Q (AB) Tj (C) ' 1 2 (DE) \" ET", res);
  EXPECT_EQ(usage.fonts.at(font), (std::set<uint16_t>{0x4142, 0x43, 0x4445}));
  usage = walk(m, "BT /F1 12 Tf /Direct 12 Tf (AB) Tj ET", res);  // not a reference: nothing recorded
  EXPECT_TRUE(usage.fonts.empty());
}

TEST(ContentUsage, FormsInheritTheFontSetBeforeTheirDo) {
  ObjectModel m = optimize_empty_document();
  ObjectId font = m.add_object(Object(Dictionary{{"Type", Object::name("Font")}}));
  Dictionary fonts{{"Font", Object(Dictionary{{"F1", Object(font)}})}};
  ObjectId form = add_form(m, "BT (XY) Tj ET", fonts);
  Dictionary res = fonts;
  res.set("XObject", Object(Dictionary{{"Fm", Object(form)}}));
  EXPECT_EQ(walk(m, "BT /F1 10 Tf ET /Fm Do", res).fonts.at(font), (std::set<uint16_t>{0x5859}));
  // A graphics-state dictionary that sets the font counts like Tf.
  res.set("ExtGState", Object(Dictionary{{"G", Object(Dictionary{{"Font", Object(model::Array{{Object(font), Object::integer(9)}})}})}}));
  EXPECT_EQ(walk(m, "/G gs BT (AB) Tj ET", res).fonts.at(font), (std::set<uint16_t>{0x4142}));
}

TEST(ContentUsage, EveryFormCallCountsWithItsOwnMatrix) {
  ObjectModel m = optimize_empty_document();
  ObjectId img = optimize_add_image(m, 4, 4);
  Dictionary image_res = optimize_xobjects({{"Im", img}});
  ObjectId inner = add_form(m, optimize_draw("Im", 10, 10), image_res, {2, 0, 0, 2, 0, 0});
  Dictionary page_res = optimize_xobjects({{"In", inner}});
  auto usage = walk(m, "q 1 0 0 1 0 0 cm /In Do Q q 3 0 0 3 0 0 cm /In Do Q", page_res);
  EXPECT_EQ(usage.images.at(img), (ImageUsage{60, 60}));
  // Called from inside another form, small first and large second: the large use decides.
  ObjectId outer = add_form(m, "q 1 0 0 1 0 0 cm /In Do Q q 28 0 0 28 0 0 cm /In Do Q", page_res);
  usage = walk(m, "/Out Do", optimize_xobjects({{"Out", outer}}));
  EXPECT_EQ(usage.images.at(img), (ImageUsage{560, 560}));
}

TEST(ContentUsage, PatternsGlyphProceduresAndStrayBrackets) {
  ObjectModel m = optimize_empty_document();
  ObjectId font = m.add_object(Object(Dictionary{{"Type", Object::name("Font")}}));
  Dictionary fonts{{"Font", Object(Dictionary{{"F1", Object(font)}})}};
  // A stray ']' that renderers skip does not hide what follows.
  EXPECT_EQ(walk(m, "] BT /F1 10 Tf (AB) Tj ET", fonts).fonts.at(font), (std::set<uint16_t>{0x4142}));
  // A tiling pattern's cell shows text: walked in the pattern's space.
  ObjectId img = optimize_add_image(m, 4, 4);
  Dictionary cell_res = fonts;
  cell_res.set("XObject", Object(Dictionary{{"Im", Object(img)}}));
  const std::string cell = "BT /F1 10 Tf (CD) Tj ET " + optimize_draw("Im", 10, 10);
  ObjectId pattern = m.add_object(Object(model::new_stream(
      Dictionary{{"PatternType", Object::integer(1)},
                 {"Resources", Object(cell_res)},
                 {"Matrix", Object(model::Array{{Object::integer(3), Object::integer(0), Object::integer(0),
                                                 Object::integer(3), Object::integer(0), Object::integer(0)}})}},
      std::vector<uint8_t>(cell.begin(), cell.end()))));
  Dictionary res{{"Pattern", Object(Dictionary{{"P", Object(pattern)}})}};
  auto usage = walk(m, "/Pattern cs /P scn 0 0 100 100 re f", res);
  EXPECT_EQ(usage.fonts.at(font), (std::set<uint16_t>{0x4344}));
  EXPECT_EQ(usage.images.at(img), (ImageUsage{30, 30}));
  // A Type 3 font's glyphs show text and draw images of their own: the
  // codes count, the images (drawn at a size the walk does not follow) are incomplete.
  ObjectId glyph_img = optimize_add_image(m, 4, 4);
  Dictionary glyph_res = fonts;
  glyph_res.set("XObject", Object(Dictionary{{"Im", Object(glyph_img)}}));
  const std::string proc = "0 0 d0 BT /F1 1 Tf (EF) Tj ET /Im Do";
  ObjectId glyph = m.add_object(Object(model::new_stream(Dictionary{}, std::vector<uint8_t>(proc.begin(), proc.end()))));
  ObjectId t3 = m.add_object(Object(Dictionary{{"Type", Object::name("Font")},
                                               {"Subtype", Object::name("Type3")},
                                               {"CharProcs", Object(Dictionary{{"a", Object(glyph)}})},
                                               {"Resources", Object(glyph_res)}}));
  usage = walk(m, "BT /T 10 Tf (a) Tj ET", Dictionary{{"Font", Object(Dictionary{{"T", Object(t3)}})}});
  EXPECT_EQ(usage.fonts.at(font), (std::set<uint16_t>{0x4546}));
  EXPECT_FALSE(usage.images.count(glyph_img));
  EXPECT_TRUE(usage.incomplete.count(glyph_img));
}

TEST(ContentUsage, WhatAWalkCannotFinishIsIncomplete) {
  ObjectModel m = optimize_empty_document();
  ObjectId font = m.add_object(Object(Dictionary{{"Type", Object::name("Font")}}));
  ObjectId img = optimize_add_image(m, 4, 4);
  Dictionary res{{"Font", Object(Dictionary{{"F1", Object(font)}})}, {"XObject", Object(Dictionary{{"Im", Object(img)}})}};
  // What was read before the fault may be counted, but all it reaches is incomplete.
  auto usage = walk(m, "BT /F1 10 Tf (AB) Tj ET /Im Do (open", res);
  EXPECT_EQ(usage.incomplete, (std::set<ObjectId>{font, img}));
  // A form that does not parse marks what it reaches, and the font it inherited.
  ObjectId other = m.add_object(Object(Dictionary{{"Type", Object::name("Font")}}));
  ObjectId broken = add_form(m, "BT (AB) Tj ET <<", Dictionary{{"Font", Object(Dictionary{{"F2", Object(other)}})}});
  Dictionary page{{"Font", Object(Dictionary{{"F1", Object(font)}})}, {"XObject", Object(Dictionary{{"Fm", Object(broken)}})}};
  usage = walk(m, "BT /F1 10 Tf ET /Fm Do", page);
  EXPECT_EQ(usage.incomplete, (std::set<ObjectId>{font, other}));
  // The work budget spent: cut short.
  usage = ContentUsage{};
  usage.budget = 2;
  const std::string content = "BT /F1 10 Tf (AB) Tj ET";
  collect_content_usage(m, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()), res,
                        kIdentityMatrix, usage, 0);
  EXPECT_TRUE(usage.incomplete.count(font));
}

TEST(ContentUsage, NestingStopsBelowTwelveForms) {
  ObjectModel m = optimize_empty_document();
  std::vector<ObjectId> images;
  for (int i = 0; i < 13; ++i) images.push_back(optimize_add_image(m, 2, 2));
  // Form k (1-based) draws image k and calls form k + 1.
  ObjectId next{};
  for (int k = 13; k >= 1; --k) {
    Dictionary res = optimize_xobjects({{"Im", images[size_t(k - 1)]}});
    std::string content = "/Im Do";
    if (k < 13) {
      res.get_mut("XObject")->as_dict()->set("Next", Object(next));
      content += " /Next Do";
    }
    next = add_form(m, content, res);
  }
  auto usage = walk(m, "/F Do", optimize_xobjects({{"F", next}}));
  EXPECT_TRUE(usage.images.count(images[11]));   // the 12th level
  EXPECT_FALSE(usage.images.count(images[12]));  // the 13th
}

TEST(DocumentUsage, PagesInheritedResourcesContentArraysAndAppearances) {
  ObjectModel m = optimize_empty_document();
  ObjectId img = optimize_add_image(m, 4, 4);
  ObjectId other = optimize_add_image(m, 4, 4);
  // Resources on the page tree node, content split over a referenced array.
  m.get_mut({2, 0})->as_dict()->set("Resources", Object(optimize_xobjects({{"Im", img}, {"Ot", other}})));
  ObjectId page = optimize_add_page(m, "q 30 0 0", Dictionary{});
  m.get_mut(page)->as_dict()->remove("Resources");
  const std::string second = "40 0 0 cm /Im Do Q";
  ObjectId part2 =
      m.add_object(Object(model::new_stream(Dictionary{}, std::vector<uint8_t>(second.begin(), second.end()))));
  ObjectId first = *m.get(page)->as_dict()->get("Contents")->as_reference();
  ObjectId array = m.add_object(Object(model::Array{{Object(first), Object(part2)}}));
  m.get_mut(page)->as_dict()->set("Contents", Object(array));
  // An annotation appearance draws the other image.
  const std::string ap = optimize_draw("Ot", 7, 9);
  ObjectId ap_stream =
      m.add_object(Object(model::new_stream(Dictionary{{"Resources", Object(optimize_xobjects({{"Ot", other}}))}},
                                            std::vector<uint8_t>(ap.begin(), ap.end()))));
  m.add_object(
      Object(Dictionary{{"Subtype", Object::name("Square")}, {"AP", Object(Dictionary{{"N", Object(ap_stream)}})}}));
  // Appearance states (a dictionary under /N) are walked too, mapped onto the
  // annotation's rectangle: a 10 × 10 box shown in a 100 × 50 rectangle.
  const std::string state = optimize_draw("Th", 10, 10);
  ObjectId third = optimize_add_image(m, 4, 4);
  ObjectId on = m.add_object(Object(model::new_stream(
      Dictionary{{"Resources", Object(optimize_xobjects({{"Th", third}}))},
                 {"BBox", Object(model::Array{{Object::integer(0), Object::integer(0), Object::integer(10),
                                               Object::integer(10)}})}},
      std::vector<uint8_t>(state.begin(), state.end()))));
  m.add_object(Object(Dictionary{
      {"Rect", Object(model::Array{{Object::integer(0), Object::integer(0), Object::integer(100), Object::integer(50)}})},
      {"AP", Object(Dictionary{{"N", Object(Dictionary{{"On", Object(on)}, {"Off", Object(ap_stream)}})}})}}));
  auto usage = collect_document_usage(m);
  EXPECT_EQ(usage.images.at(img), (ImageUsage{30, 40}));
  EXPECT_EQ(usage.images.at(third), (ImageUsage{100, 50}));
  // The first appearance has no rectangle: its image's size is unknown.
  EXPECT_FALSE(usage.images.count(other));
  EXPECT_TRUE(incompletely_used(m, usage).count(other));
  EXPECT_FALSE(incompletely_used(m, usage).count(img));
}

// Pages whose resources reach nothing a pass acts on are not read at all;
// whatever else they could draw with is walked.
TEST(DocumentUsage, ContentIsReadOnlyWhereItCouldAddUses) {
  ObjectModel m = optimize_empty_document();
  auto font = [&](const char* subtype) {
    return Object(m.add_object(Object(Dictionary{{"Type", Object::name("Font")}, {"Subtype", Object::name(subtype)}})));
  };
  auto fonts = [](Object f) { return Dictionary{{"Font", Object(Dictionary{{"F1", std::move(f)}})}}; };
  auto state = [&](Dictionary entries) {
    return Dictionary{{"ExtGState", Object(Dictionary{{"G", Object(m.add_object(Object(std::move(entries))))}})}};
  };
  const ObjectId img = optimize_add_image(m, 4, 4);
  struct Case {
    const char* what;
    Dictionary resources;
    bool may_add;
  };
  Case cases[] = {
      {"nothing", Dictionary{}, false},
      {"Type 1 and TrueType fonts", Dictionary{{"Font", Object(Dictionary{{"F1", font("Type1")}, {"F2", font("TrueType")}})},
                                              {"ProcSet", Object(model::Array{{Object::name("PDF")}})}},
       false},
      {"an empty XObject dictionary", Dictionary{{"XObject", Object(Dictionary{})}}, false},
      {"a plain graphics state", state(Dictionary{{"CA", Object::real(0.5f)}}), false},
      {"a Type0 font", fonts(font("Type0")), true},
      {"a Type3 font", fonts(font("Type3")), true},
      {"a font of no known kind", fonts(Object::integer(3)), true},
      {"an image", optimize_xobjects({{"Im", img}}), true},
      {"a pattern", Dictionary{{"Pattern", Object(Dictionary{{"P", Object(img)}})}}, true},
      {"a graphics state with a font", state(Dictionary{{"Font", Object(model::Array{})}}), true},
      {"a graphics state with a soft mask", state(Dictionary{{"SMask", Object(Dictionary{})}}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(content_may_add_uses(m, c.resources), c.may_add) << c.what;

  // A page that is not read still counts its resources as walked: an image
  // its XObject dictionary names elsewhere would be found by the walk.
  ObjectModel doc = optimize_empty_document();
  const ObjectId type1 =
      doc.add_object(Object(Dictionary{{"Type", Object::name("Font")}, {"Subtype", Object::name("Type1")}}));
  const ObjectId page = optimize_add_page(doc, "BT /F1 12 Tf (broken", fonts(Object(type1)));
  (void)page;
  auto usage = collect_document_usage(doc);
  EXPECT_TRUE(usage.fonts.empty());
  EXPECT_TRUE(usage.incomplete.empty());
  EXPECT_EQ(usage.walked.size(), 1u);
}

}  // namespace
}  // namespace qv
