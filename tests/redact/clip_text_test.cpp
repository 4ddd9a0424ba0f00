// Text that clips (render modes 4 to 7) with a shading, a picture, a form or
// a painted path shown through its letters, as design programs export
// headlines: whether all or some of its glyphs are marked, by rectangle or
// by find, the page away from the marks renders as before in poppler and
// mupdf, pixel for pixel.

#include <cstdlib>

#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test::clip_text {
namespace {

// What the clipping text lets show through.
enum class Fill : uint8_t { shading, image, form, path };

struct ClipCase {
  const char* name;
  Fill fill;
  int mode;               // "Tr" of the headline
  const char* headline;   // the text-showing operations, with their modes
  const char* query;      // a find query, or null for `mark`
  Area mark;              // view coordinates of the page (612 × 792)
  bool headline_gone;     // no word of the headline is left in the text
  // Whether the readers agree on the original. Where a text object fills
  // glyphs after clipping ones, mupdf draws none of the filled ones and
  // PDFium lets the shading cover the page; only poppler follows the rules
  // there and is then the one reference.
  bool agreed = true;
};

// The headline: Helvetica 48 at (72, 600). "SECRET" ends at x 266.7 and
// "SECRETWORD" at 418.7; the glyphs stand between view y 157 and 203.
constexpr Area kAllGlyphs{66, 150, 360, 60};
constexpr Area kSomeGlyphs{66, 150, 200, 60};

// A 500 × 80 picture of stripes at one pixel per point, over the headline.
std::string striped_image() {
  std::string px;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 500; ++x) {
      const bool band = ((x / 7) + (y / 5)) % 2 == 0;
      px += band ? std::string("\x20\xC0\x40", 3) : std::string("\xE0\x30\x90", 3);
    }
  }
  return px;
}

std::vector<uint8_t> headline_doc(const ClipCase& c) {
  RedactDoc doc;
  std::string fill, resources;
  switch (c.fill) {
    case Fill::shading: {
      const int sh = doc.add(
          "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 0] /Extend [true true] /Function << "
          "/FunctionType 2 /Domain [0 1] /C0 [0.9 0.1 0.1] /C1 [0.1 0.1 0.7] /N 1 >> >>");
      fill = "/Sh0 sh";
      resources = "/Shading << /Sh0 " + std::to_string(sh) + " 0 R >>";
      break;
    }
    case Fill::image: {
      const int im = doc.add_stream(striped_image(),
                                    " /Type /XObject /Subtype /Image /Width 500 /Height 80 /ColorSpace /DeviceRGB "
                                    "/BitsPerComponent 8");
      fill = "q 500 0 0 80 60 580 cm /Im0 Do Q";
      resources = "/XObject << /Im0 " + std::to_string(im) + " 0 R >>";
      break;
    }
    case Fill::form: {
      const int fm = doc.add_stream("0.2 0.3 0.8 rg 0 0 612 792 re f 0.9 0.8 0.1 rg 0 0 612 300 re f",
                                    " /Type /XObject /Subtype /Form /BBox [0 0 612 792]");
      fill = "/Fm0 Do";
      resources = "/XObject << /Fm0 " + std::to_string(fm) + " 0 R >>";
      break;
    }
    case Fill::path:
      fill = "0.1 0.6 0.3 rg 0 0 612 792 re f";
      break;
  }
  const std::string mode = std::to_string(c.mode);
  std::string headline = c.headline;
  for (size_t at = headline.find('M'); at != std::string::npos; at = headline.find('M', at)) {
    headline.replace(at, 1, mode);
  }
  doc.add_page("q 0.5 0 0 RG 2 w BT /F1 48 Tf 72 600 Td " + headline + " ET " + fill + " Q\n" +
                   helvetica_line(72, 400, 12, "Outside words stay") + "0 0 1 rg 72 300 200 40 re f\n",
               resources);
  return doc.build();
}

// Pixels that differ by more than a shade, away from the rectangles (grown
// by `margin` pixels for the smoothing of their edges) at 72 dpi.
size_t changed_outside(const GreyPage& a, const GreyPage& b, const std::vector<Area>& rects, int margin = 3) {
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  size_t changed = 0;
  for (uint32_t y = 0; y < a.height; ++y) {
    for (uint32_t x = 0; x < a.width; ++x) {
      bool near = false;
      for (const Area& r : rects) {
        near = near || (float(x) >= r.x - float(margin) && float(x) <= r.x + r.w + float(margin) &&
                        float(y) >= r.y - float(margin) && float(y) <= r.y + r.h + float(margin));
      }
      if (near) continue;
      const size_t i = size_t(y) * a.width + x;
      if (std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 8) changed += 1;
    }
  }
  return changed;
}

// Our own render in grey, as the other tools give theirs.
GreyPage grey(const BgraImage& image) {
  GreyPage out{image.width, image.height, std::vector<uint8_t>(size_t(image.width) * image.height)};
  for (size_t i = 0; i < out.pixels.size() && i * 4 + 2 < image.pixels.size(); ++i) {
    const uint8_t* p = &image.pixels[i * 4];
    out.pixels[i] = uint8_t((p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000);
  }
  return out;
}

class ClipText : public RedactCommandTest {};

TEST_F(ClipText, MarkedClippingGlyphsLeaveThePageAroundThemAsItWas) {
  // "M" in a headline stands for the case's render mode.
  const char* whole = "M Tr (SECRETWORD) Tj";
  const ClipCase cases[] = {
      {"shading, mode 7, all glyphs", Fill::shading, 7, whole, nullptr, kAllGlyphs, true},
      {"picture, mode 7, all glyphs", Fill::image, 7, whole, nullptr, kAllGlyphs, true},
      {"form, mode 7, all glyphs", Fill::form, 7, whole, nullptr, kAllGlyphs, true},
      {"path, mode 7, all glyphs", Fill::path, 7, whole, nullptr, kAllGlyphs, true},
      {"shading, mode 4, all glyphs", Fill::shading, 4, whole, nullptr, kAllGlyphs, true},
      {"picture, mode 5, all glyphs", Fill::image, 5, whole, nullptr, kAllGlyphs, true},
      {"form, mode 6, all glyphs", Fill::form, 6, whole, nullptr, kAllGlyphs, true},
      {"shading, mode 7, some glyphs", Fill::shading, 7, whole, nullptr, kSomeGlyphs, false},
      {"picture, mode 7, some glyphs", Fill::image, 7, whole, nullptr, kSomeGlyphs, false},
      {"form, mode 6, some glyphs", Fill::form, 6, whole, nullptr, kSomeGlyphs, false},
      // The clipping half is marked, the glyphs filled in mode 0 are not:
      // the text object still clips to nothing.
      {"shading, clipping half marked", Fill::shading, 7, "M Tr (SECRET) Tj 0 Tr (WORD) Tj", nullptr, kSomeGlyphs,
       false, false},
      // Two operations, each losing all its glyphs.
      {"form, two operations", Fill::form, 7, "M Tr (SECRET) Tj (WORD) Tj", nullptr, kAllGlyphs, true},
      {"shading, found", Fill::shading, 7, whole, "SECRETWORD", {}, true},
      {"picture, found", Fill::image, 4, whole, "SECRETWORD", {}, true},
      {"form, found", Fill::form, 7, whole, "SECRETWORD", {}, true},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t doc = open_bytes(headline_doc(c), "", std::string("clip-") + std::to_string(&c - cases) + ".pdf");
    const auto before = save(doc, "before.pdf");
    const GreyPage ours_before = grey(render(doc, 0));
    Json marks;
    if (c.query) {
      auto found = run_job("pdf_redact_find_start", {{"doc", doc}, {"query", {{"text", c.query}}}});
      ASSERT_EQ(final_event(found)["type"], "done") << final_event(found).dump();
      marks = final_event(found)["result"];
      ASSERT_FALSE(marks.empty());
    } else {
      marks = Json::array({{{"page", 0}, {"rects", {{{"x", c.mark.x}, {"y", c.mark.y}, {"w", c.mark.w}, {"h", c.mark.h}}}}}});
    }
    std::vector<Area> rects;
    for (const auto& m : marks) {
      for (const auto& r : m["rects"]) {
        rects.push_back(Area{r["x"].get<float>(), r["y"].get<float>(), r["w"].get<float>(), r["h"].get<float>()});
      }
    }
    auto events = run_job("pdf_redact_apply_start", {{"doc", doc}, {"marks", marks}, {"options", Json::object()}});
    ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
    // Kept as content: a picture of the page would hide what went wrong.
    EXPECT_TRUE(final_event(events)["result"]["rasterized"].empty()) << final_event(events).dump();
    const auto after = save(doc, "after.pdf");
    if (c.agreed) {
      EXPECT_EQ(changed_outside(ours_before, grey(render(doc, 0)), rects), 0u) << "ours: pixels changed away from the marks";
    }
    ok("pdf_close", {{"doc", doc}});

    for (const Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
      if (renderer == Renderer::mupdf && !c.agreed) continue;
      const auto a = render_grey_pages(before.string(), renderer, 72);
      const auto b = render_grey_pages(after.string(), renderer, 72);
      ASSERT_EQ(a.size(), 1u);
      ASSERT_EQ(b.size(), 1u);
      EXPECT_EQ(changed_outside(a[0], b[0], rects), 0u)
          << (renderer == Renderer::poppler ? "poppler" : "mupdf") << ": pixels changed away from the marks";
    }
    const std::string text = pdftotext(after);
    EXPECT_NE(text.find("Outside words stay"), std::string::npos) << text;
    if (c.headline_gone) {
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
      EXPECT_EQ(text.find("WORD"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    }
  }
}


class ContentLeftovers : public RedactCommandTest {};

// Strings that show no glyph: the operands of an operator readers skip
// inside BX … EX, a point's property list (DP) and a section's inline one
// (BDC), in PDFDocEncoding and in UTF-16. The found word goes from each,
// judged in every decoded stream of qpdf's dump; what else they say stays.
TEST_F(ContentLeftovers, AFoundWordLeavesStringsThatShowNoGlyph) {
  RedactDoc doc;
  doc.add_page(helvetica_line(72, 700, 14, "SECRETWORD") +
               "BX (SECRETWORD) /QvNote << /Note (about SECRETWORD here) >> qvUnknownOp EX\n"
               "/Note << /Text (the SECRETWORD note) /Lang (en-GB) >> DP\n"
               "/Span << /ActualText <FEFF" + utf16_hex("SECRETWORD") + "> /Lang (fr) >> BDC "
               "0 0 1 rg 72 300 50 20 re f EMC\n" +
               helvetica_line(72, 400, 12, "Outside words stay"));
  const uint32_t id = open_bytes(doc.build());
  auto found = run_job("pdf_redact_find_start", {{"doc", id}, {"query", {{"text", "SECRETWORD"}}}});
  ASSERT_EQ(final_event(found)["type"], "done") << final_event(found).dump();
  const Json marks = final_event(found)["result"];
  ASSERT_EQ(marks.size(), 1u) << marks.dump();
  auto events = run_job("pdf_redact_apply_start", {{"doc", id}, {"marks", marks}, {"options", Json::object()}});
  ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
  const auto saved = save(id);

  const std::string decoded = lower(qdf_text(saved));
  ASSERT_FALSE(decoded.empty());
  const size_t leak = decoded.find("secretword");
  EXPECT_EQ(leak, std::string::npos) << decoded.substr(leak == std::string::npos ? 0 : leak - std::min<size_t>(leak, 80), 160);
  EXPECT_EQ(decoded.find(utf16_hex("secretword")), std::string::npos);
  for (const char* kept : {"qvunknownop", "(about  here)", "(the  note)", "/lang (en-gb)", "/lang (fr)"}) {
    EXPECT_NE(decoded.find(kept), std::string::npos) << kept;
  }
  EXPECT_EQ(run_command("qpdf --check '" + saved.string() + "' >/dev/null 2>&1; echo $?").output, "0\n");
  EXPECT_NE(pdftotext(saved).find("Outside words stay"), std::string::npos);
}

// A Type 3 font of square glyphs 20 points wide at size 20: "a" draws in
// its box, "b" six of its widths to the right of it, "c" (through a "cm")
// three of its heights above. Shown as "abc" at (72, 700) in red.
std::vector<uint8_t> far_glyph_doc() {
  RedactDoc doc;
  const int a = doc.add_stream("1000 0 d0 0 0 1000 1000 re f");
  const int b = doc.add_stream("1000 0 d0 6000 0 1000 1000 re f");
  const int c = doc.add_stream("1000 0 d0 q 1 0 0 1 0 3000 cm 0 0 m 1000 0 l 1000 1000 l 0 1000 l h f Q");
  const int font = doc.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                           "/CharProcs << /a " + std::to_string(a) + " 0 R /b " + std::to_string(b) + " 0 R /c " +
                           std::to_string(c) + " 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b /c] >> "
                           "/FirstChar 97 /LastChar 99 /Widths [1000 1000 1000] /Resources << >> >>");
  doc.add_page("q 1 0 0 rg BT /T3 20 Tf 72 700 Td (abc) Tj ET Q\n" + helvetica_line(72, 400, 12, "Outside words stay"),
               "/Font << /F1 3 0 R /T3 " + std::to_string(font) + " 0 R >>");
  return doc.build();
}

// Dark pixels inside a view rectangle of a 72-dpi render.
size_t ink_in(const GreyPage& page, const Area& r) {
  size_t n = 0;
  for (int y = int(r.y) + 1; y < int(r.y + r.h) - 1 && y < int(page.height); ++y) {
    for (int x = int(r.x) + 1; x < int(r.x + r.w) - 1 && x < int(page.width); ++x) {
      n += page.pixels[size_t(y) * page.width + size_t(x)] < 160 ? 1 : 0;
    }
  }
  return n;
}

// A glyph whose procedure draws far from its box is removed where its ink
// is marked, and the page stays content (no picture of it forced) with
// everything away from the mark as it was.
TEST_F(ContentLeftovers, AType3GlyphIsRemovedWhereItsInkIsMarked) {
  // Where each glyph inks, in view coordinates.
  const Area inks[3] = {Area{72, 72, 20, 20}, Area{212, 72, 20, 20}, Area{112, 12, 20, 20}};
  struct Case {
    const char* name;
    Area mark;
    int removed;       // the glyph whose ink the mark covers
    const char* left;  // the glyphs left, as pdftotext reads them from their names
  };
  const Case cases[] = {
      {"the ink drawn to the right marked", Area{205, 65, 35, 34}, 1, "ac"},
      {"the ink drawn above marked", Area{108, 8, 28, 28}, 2, "ab"},
      {"the glyph drawing in its box marked", Area{68, 65, 28, 34}, 0, "bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t doc = open_bytes(far_glyph_doc(), "", std::string("far-") + std::to_string(&c - cases) + ".pdf");
    const auto before = save(doc, "far-before.pdf");
    const Json marks =
        Json::array({{{"page", 0}, {"rects", {{{"x", c.mark.x}, {"y", c.mark.y}, {"w", c.mark.w}, {"h", c.mark.h}}}}}});
    auto events = run_job("pdf_redact_apply_start", {{"doc", doc}, {"marks", marks}, {"options", Json::object()}});
    ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
    EXPECT_TRUE(final_event(events)["result"]["rasterized"].empty()) << final_event(events).dump();
    const auto after = save(doc, "far-after.pdf");
    ok("pdf_close", {{"doc", doc}});
    // The gap a removed glyph leaves may read as a space.
    std::string line = pdftotext(after);
    line = line.substr(0, line.find('\n'));
    std::erase(line, ' ');
    EXPECT_EQ(line, c.left);
    for (const Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
      const char* tool = renderer == Renderer::poppler ? "poppler" : "mupdf";
      const auto x = render_grey_pages(before.string(), renderer, 72);
      const auto y = render_grey_pages(after.string(), renderer, 72);
      ASSERT_EQ(x.size(), 1u);
      ASSERT_EQ(y.size(), 1u);
      for (const Area& ink : inks) ASSERT_GT(ink_in(x[0], ink), 200u) << tool;
      EXPECT_EQ(changed_outside(x[0], y[0], {c.mark}), 0u) << tool;
      // The overlay paints the mark black: the other glyphs' ink is
      // judged where no mark lies.
      for (int g = 0; g < 3; ++g) {
        if (g != c.removed) {
          EXPECT_GT(ink_in(y[0], inks[g]), 200u) << tool << " glyph " << g;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::test::clip_text
