// Strokes judged by the ink they lay down, and kept glyphs that stay where
// they were after a ligature before them goes. Leak fixtures built in code,
// judged by renders of poppler's pdftoppm and mupdf's mutool draw compared
// pixel by pixel, and by the glyph positions that pdftotext and mutool's
// text device report.

#include <cstdlib>
#include <cstring>

#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/redact/metrics/scrub_font.h"
#include "pdf/redact/scrub/path_cut.h"
#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test::geom {
namespace {

std::vector<model::Operation> construction_of(const std::string& text) {
  auto parsed = model::parse_content(std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_TRUE(parsed.has_value());
  return parsed ? parsed->operations : std::vector<model::Operation>{};
}

// ---- The cut, by itself -------------------------------------------------------------------

struct ReachCase {
  const char* name;
  const char* path;
  Matrix ctm;
  StrokeStyle style;
  bool reaches;  // the ink of the centre line (all outside the box) reaches under it
};

// Paths whose centre line stays outside the box: their ink reaches under it
// by the line's body, a square cap, a miter's tip or a skewed matrix, or
// falls just short.
TEST(StrokeInk, CentreLineOutsideIsJudgedByItsInk) {
  const std::vector<PdfRect> boxes = {{100, 100, 200, 160}};
  const ReachCase cases[] = {
      {"30 pt line 10 pt below", "50 90 m 250 90 l", kIdentityMatrix, {30, 0, 0, 10}, true},
      {"30 pt line 17 pt below", "50 83 m 250 83 l", kIdentityMatrix, {30, 0, 0, 10}, false},
      // Round and square caps reach half the width (10 pt) past the end.
      {"butt end 8 pt left", "20 130 m 92 130 l", kIdentityMatrix, {20, 0, 0, 10}, false},
      {"square cap 8 pt left", "20 130 m 92 130 l", kIdentityMatrix, {20, 2, 0, 10}, true},
      {"round cap 8 pt left", "20 130 m 92 130 l", kIdentityMatrix, {20, 1, 0, 10}, true},
      {"square cap 12 pt left", "20 130 m 88 130 l", kIdentityMatrix, {20, 2, 0, 10}, false},
      {"round cap 12 pt left", "20 130 m 88 130 l", kIdentityMatrix, {20, 1, 0, 10}, false},
      // A butt end at the box's corner, pointing away, touches it only there.
      {"butt end at the corner", "100 100 m 50 50 l", kIdentityMatrix, {1, 0, 0, 10}, false},
      // The corner's sides meet at about 36°: its miter reaches 16.3 pt
      // past the vertex, its bevel 4.8 pt.
      {"miter corner 7 pt below", "120 0 m 150 93 l 180 0 l", kIdentityMatrix, {10, 0, 0, 10}, true},
      {"bevel corner 7 pt below", "120 0 m 150 93 l 180 0 l", kIdentityMatrix, {10, 0, 2, 10}, false},
      {"miter over its limit", "120 0 m 150 93 l 180 0 l", kIdentityMatrix, {10, 0, 0, 1.5}, false},
      // Scaled by 3: a width of 10 covers 15 pt on each side.
      {"scaled matrix", "20 30 m 80 30 l", Matrix{3, 0, 0, 3, 0, 0}, {10, 0, 0, 10}, true},
      // Sheared: the line's ink reaches 8 pt up and down, to 2 pt into the box.
      {"sheared matrix", "80 0 m 150 0 l", Matrix{1, 0, 1, 1, 0, 94}, {16, 0, 2, 10}, true},
      {"sheared matrix, 10 pt lower", "80 0 m 150 0 l", Matrix{1, 0, 1, 1, 0, 84}, {16, 0, 2, 10}, false},
      {"curve bulging towards the box", "60 60 m 100 110 200 110 240 60 c", kIdentityMatrix, {30, 1, 1, 10}, true},
  };
  for (const ReachCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto construction = construction_of(c.path);
    auto cut = cut_path(construction, c.ctm, boxes, path_paint_of("S"), c.style);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->changed, c.reaches);
    EXPECT_EQ(!cut->stroke_clip.empty(), c.reaches);
    if (!c.reaches) continue;
    // Nothing of the centre line went: the stroke is painted as it was,
    // inside a clip.
    const auto kept = construction_of(std::string(c.path));
    ASSERT_EQ(cut->stroke.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(cut->stroke[i].op, kept[i].op);
      ASSERT_EQ(cut->stroke[i].operands.size(), kept[i].operands.size());
      for (size_t k = 0; k < kept[i].operands.size(); ++k) {
        EXPECT_NEAR(cut->stroke[i].operands[k].as_number().value_or(-1), kept[i].operands[k].as_number().value_or(-2),
                    1e-4);
      }
    }
    // The clip's rectangles, back in default space, cover the space around
    // the box where the stroke may reach and nothing of the box.
    std::vector<PdfRect> clip;
    for (const auto& op : cut->stroke_clip) {
      for (size_t k = 0; k + 1 < op.operands.size(); k += 2) {
        const MatrixPoint p =
            apply_matrix(c.ctm, op.operands[k].as_number().value_or(0), op.operands[k + 1].as_number().value_or(0));
        if (op.op == "m") clip.push_back(PdfRect{p.x, p.y, p.x, p.y});
        PdfRect& r = clip.back();
        r = PdfRect{std::min(r.x0, p.x), std::min(r.y0, p.y), std::max(r.x1, p.x), std::max(r.y1, p.y)};
      }
    }
    const float reach = stroke_reach(c.ctm, c.style);
    EXPECT_GE(reach, 0.5f * c.style.width);
    // Where the stroke may put ink: its points' bounds grown by its reach.
    PdfRect ink{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& op : construction) {
      for (size_t k = 0; k + 1 < op.operands.size(); k += 2) {
        const MatrixPoint p =
            apply_matrix(c.ctm, op.operands[k].as_number().value_or(0), op.operands[k + 1].as_number().value_or(0));
        ink = PdfRect{std::min(ink.x0, p.x - reach), std::min(ink.y0, p.y - reach), std::max(ink.x1, p.x + reach),
                      std::max(ink.y1, p.y + reach)};
      }
    }
    const float around = std::min(reach, 10.0f);
    for (float y = 100 - around; y <= 160 + around; y += 0.7f) {
      for (float x = 100 - around; x <= 200 + around; x += 0.7f) {
        if (x < ink.x0 || x > ink.x1 || y < ink.y0 || y > ink.y1) continue;
        const bool in_clip = std::any_of(clip.begin(), clip.end(), [&](const PdfRect& r) {
          return x > r.x0 + 0.01f && x < r.x1 - 0.01f && y > r.y0 + 0.01f && y < r.y1 - 0.01f;
        });
        const bool in_box = x > 99.99f && x < 200.01f && y > 99.99f && y < 160.01f;
        if (in_box == in_clip) ADD_FAILURE() << x << "," << y << (in_box ? " in the clip" : " clipped away");
        if (in_box == in_clip) break;
      }
    }
  }
}

// ---- Leak fixtures ------------------------------------------------------------------------

// A mark in view coordinates (top left origin, points) on page 0.
struct Mark {
  float x, y, w, h;
  Json json() const {
    return Json::array({{{"page", 0}, {"rects", Json::array({{{"x", x}, {"y", y}, {"w", w}, {"h", h}}})}}});
  }
  bool holds(double px, double py, double margin) const {
    return px >= x - margin && px <= x + w + margin && py >= y - margin && py <= y + h + margin;
  }
};

class GeomLeak : public RedactCommandTest {
 protected:
  // Applies the mark to the document and saves the result.
  std::filesystem::path redact(const std::vector<uint8_t>& bytes, const Mark& mark, const std::string& name) {
    const uint32_t id = open_bytes(bytes, "", name + ".pdf");
    auto events = run_job("pdf_redact_apply_start", {{"doc", id}, {"marks", mark.json()}, {"options", Json::object()}});
    EXPECT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
    return save(id, name + "-redacted.pdf");
  }

  // The file with the overlay (the last content stream, which fills the
  // boxes) taken off every page.
  std::filesystem::path bare(const std::filesystem::path& path) {
    auto loaded = model::load_object_model(read_file(path), std::nullopt);
    EXPECT_TRUE(loaded.has_value());
    if (!loaded) return path;
    for (model::ObjectId page : model::page_ids(*loaded)) {
      auto ids = model::page_content_ids(*loaded, page);
      if (!ids || ids->size() < 2) continue;
      const model::Object* o = loaded->get(ids->back());
      const model::Stream* s = o ? o->as_stream() : nullptr;
      const std::vector<uint8_t> bytes = s ? model::decoded_stream_content(*s) : std::vector<uint8_t>{};
      const std::string text(bytes.begin(), bytes.end());
      EXPECT_TRUE(text.find(" re") != std::string::npos && text.find("BT") == std::string::npos) << text;
      ids->pop_back();
      (void)model::set_page_contents(*loaded, page, *ids);
    }
    auto written = model::write_object_model(*loaded);
    EXPECT_TRUE(written.has_value());
    auto out = path.parent_path() / (path.stem().string() + "-bare.pdf");
    if (written) write_file(out, *written);
    return out;
  }

  // Compares renders of both tools at 72 per inch: ink left under the mark
  // (clear of its edges' smoothing) in the bare file, and pixels changed
  // away from it against the original.
  void judge_pixels(const std::filesystem::path& original, const std::filesystem::path& redacted, const Mark& mark,
                    bool check_under) {
    const std::filesystem::path stripped = bare(redacted);
    for (Renderer r : {Renderer::poppler, Renderer::mupdf}) {
      const char* tool = r == Renderer::poppler ? "pdftoppm" : "mutool";
      const auto before = render_grey_pages(original.string(), r, 72);
      const auto after = render_grey_pages(stripped.string(), r, 72);
      ASSERT_EQ(before.size(), 1u) << tool;
      ASSERT_EQ(after.size(), 1u) << tool;
      ASSERT_EQ(before[0].width, after[0].width);
      ASSERT_EQ(before[0].height, after[0].height);
      size_t under = 0, changed = 0, had_under = 0;
      for (uint32_t y = 0; y < before[0].height; ++y) {
        for (uint32_t x = 0; x < before[0].width; ++x) {
          const size_t i = size_t(y) * before[0].width + x;
          const double cx = x + 0.5, cy = y + 0.5;
          if (mark.holds(cx, cy, -2)) {
            under += after[0].pixels[i] < 250 ? 1 : 0;
            had_under += before[0].pixels[i] < 250 ? 1 : 0;
          } else if (!mark.holds(cx, cy, 2)) {
            changed += before[0].pixels[i] != after[0].pixels[i] ? 1 : 0;
          }
        }
      }
      if (check_under) {
        EXPECT_GT(had_under, 10u) << tool << ": the fixture draws nothing under the mark";
        EXPECT_EQ(under, 0u) << tool << ": ink left under the mark";
      }
      EXPECT_EQ(changed, 0u) << tool << ": pixels changed away from the mark";
    }
  }
};

struct StrokeCase {
  const char* name;
  std::string drawing;  // black strokes, in default user space
  Mark mark;            // view coordinates of a 612 × 792 page
};

// The mark of every stroke case: PDF x 100..300, y 600..680.
constexpr Mark kStrokeMark{100, 112, 200, 80};

TEST_F(GeomLeak, StrokesLeaveNoInkUnderTheMarkAndTheRestAsItWas) {
  const StrokeCase cases[] = {
      // The case: a 30 pt stroke whose centre line runs 8 pt below
      // the mark.
      {"30 pt stroke beside the mark", "30 w 60 592 m 340 592 l S", kStrokeMark},
      {"square cap pointing at the mark", "24 w 2 J 40 640 m 95 640 l S", kStrokeMark},
      {"miter corner below the mark", "10 w 0 j 150 500 m 200 598 l 250 500 l S", kStrokeMark},
      {"curve hugging the mark", "20 w 1 J 1 j 80 540 m 150 616 250 616 320 540 c S", kStrokeMark},
      {"dashed stroke beside the mark", "[12 6] 3 d 20 w 60 596 m 340 596 l S", kStrokeMark},
      {"skewed stroke beside the mark", "q 1 0 0.5 1 0 0 cm 16 w -200 596 m 40 596 l S Q", kStrokeMark},
      {"outline around the mark", "30 w 90 590 220 100 re S", kStrokeMark},
      // Cut where it crosses the mark: round caps at the cut reach under it.
      {"round-capped stroke through the mark", "12 w 1 J 40 640 m 360 640 l S", kStrokeMark},
      {"stroke and fill through the mark", "0.6 g 12 w 40 620 320 40 re B", kStrokeMark},
      // Dashes start anew with each subpath: the pieces after the mark go
      // on with the pattern where it was.
      {"dashed stroke through the mark", "[14 7] 2 d 6 w 40 640 m 360 640 l S", kStrokeMark},
      {"dashed outline through the mark", "/D1 gs 4 w 60 620 280 40 re S", kStrokeMark},
  };
  const std::string words = helvetica_line(72, 300, 12, "Outside words stay");
  for (const StrokeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RedactDoc doc;
    doc.add_page("q " + c.drawing + " Q\n" + words, "/ExtGState << /D1 << /D [[10 5] 3] >> >>");
    const std::vector<uint8_t> bytes = doc.build();
    const auto original = dir_ / (std::string("stroke-") + std::to_string(&c - cases) + ".pdf");
    write_file(original, bytes);
    const auto redacted = redact(bytes, c.mark, original.stem().string());
    judge_pixels(original, redacted, c.mark, true);
    EXPECT_EQ(run_command("qpdf --check '" + redacted.string() + "' >/dev/null 2>&1; echo $?").output, "0\n");
  }
}

// ---- Kept glyphs after a removed ligature ------------------------------------------------

struct Glyph {
  std::string c;
  double x = 0, y = 0;
};

// The glyphs of mutool's text device, in view coordinates.
std::vector<Glyph> mutool_glyphs(const std::filesystem::path& path) {
  const std::string xml = run_command("mutool draw -q -F stext -o - '" + path.string() + "' 2>/dev/null").output;
  std::vector<Glyph> out;
  auto number = [&](size_t from, const char* key) {
    const size_t at = xml.find(key, from);
    return at == std::string::npos ? -1.0 : std::strtod(xml.c_str() + at + std::strlen(key), nullptr);
  };
  for (size_t at = xml.find("<char "); at != std::string::npos; at = xml.find("<char ", at + 1)) {
    const size_t end = xml.find('>', at);
    const size_t c = xml.find(" c=\"", at);
    if (end == std::string::npos || c == std::string::npos || c > end) break;
    Glyph g;
    g.x = number(at, " x=\"");
    g.y = number(at, " y=\"");
    g.c = xml.substr(c + 4, xml.find('"', c + 4) - c - 4);
    out.push_back(g);
  }
  return out;
}

// pdftotext's words with their left edges, in view coordinates.
std::vector<Glyph> pdftotext_words(const std::filesystem::path& path) {
  const std::string html = run_command("pdftotext -q -bbox '" + path.string() + "' - 2>/dev/null").output;
  std::vector<Glyph> out;
  for (size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    const size_t close = html.find('>', at);
    const size_t end = html.find("</word>", close);
    if (close == std::string::npos || end == std::string::npos) break;
    Glyph w;
    w.x = std::strtod(html.c_str() + html.find("xMin=\"", at) + 6, nullptr);
    w.y = std::strtod(html.c_str() + html.find("yMin=\"", at) + 6, nullptr);
    w.c = html.substr(close + 1, end - close - 1);
    out.push_back(w);
  }
  return out;
}

struct LigatureCase {
  const char* name;
  std::string font;  // the dictionary of /F2, not embedded, without /Widths
  std::string line;  // the string shown: "Keep ", the word with its ligature code, " stays here"
  Mark mark;         // over the word with the ligature
};

// A word with a ligature whose code lies below 32 (as typesetters put them)
// is marked, in the middle of one string; the words after it must stay
// where both readers drew them.
TEST_F(GeomLeak, KeptWordsStayAfterARemovedLigature) {
  // Helvetica 16: "Keep " is 41.8 pt wide, "con" + fi + "dential" 80.9 pt.
  // Times 16: "Keep " 38.2 pt, "re" + fl + "ected" 70.2 pt.
  const LigatureCase cases[] = {
      {"Helvetica, fi at 12",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [12 /fi] >> >>",
       "Keep con\\014dential stays here", Mark{114, 80, 80.5f, 14}},
      {"Times-Roman, fl at 1",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [1 /fl] >> >>",
       "Keep re\\001ected stays here", Mark{110, 80, 54.6f, 14}},
      {"Helvetica-Oblique over WinAnsi, fi at 31",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique /Encoding << /BaseEncoding /WinAnsiEncoding "
       "/Differences [31 /fi] >> >>",
       "Keep con\\037dential stays here", Mark{114, 80, 80.5f, 14}},
  };
  for (const LigatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    RedactDoc doc;
    doc.add(c.font);
    doc.add_page("BT /F2 16 Tf 72 700 Td (" + c.line + ") Tj ET\n" + helvetica_line(72, 500, 12, "Outside words stay"),
                 "/Font << /F1 3 0 R /F2 4 0 R >>");
    const std::vector<uint8_t> bytes = doc.build();
    const auto original = dir_ / (std::string("ligature-") + std::to_string(&c - cases) + ".pdf");
    write_file(original, bytes);
    const auto redacted = redact(bytes, c.mark, original.stem().string());

    // Poppler: the words after the mark, where they were.
    const auto words_before = pdftotext_words(original), words_after = pdftotext_words(redacted);
    for (const char* kept : {"Keep", "stays", "here"}) {
      auto find = [&](const std::vector<Glyph>& words) {
        return std::find_if(words.begin(), words.end(), [&](const Glyph& w) { return w.c == kept; });
      };
      const auto b = find(words_before), a = find(words_after);
      ASSERT_NE(b, words_before.end()) << kept;
      ASSERT_NE(a, words_after.end()) << kept << " lost";
      EXPECT_NEAR(a->x, b->x, 0.01) << "pdftotext: " << kept << " moved";
      EXPECT_NEAR(a->y, b->y, 0.01) << kept;
    }
    // mupdf: every glyph after the mark, where it was.
    auto after_mark = [&](const std::vector<Glyph>& glyphs) {
      std::vector<Glyph> out;
      for (const Glyph& g : glyphs) {
        if (g.x > c.mark.x + c.mark.w + 1 && g.y < 200) out.push_back(g);
      }
      return out;
    };
    const auto glyphs_before = after_mark(mutool_glyphs(original)), glyphs_after = after_mark(mutool_glyphs(redacted));
    ASSERT_EQ(glyphs_before.size(), glyphs_after.size());
    EXPECT_GE(glyphs_before.size(), 10u);
    for (size_t i = 0; i < glyphs_before.size(); ++i) {
      EXPECT_EQ(glyphs_after[i].c, glyphs_before[i].c);
      EXPECT_NEAR(glyphs_after[i].x, glyphs_before[i].x, 0.01) << "mutool: " << glyphs_before[i].c << " moved";
    }
    EXPECT_EQ(run_command("pdftotext -q '" + redacted.string() + "' - | grep -c dential").output, "0\n");
    judge_pixels(original, redacted, c.mark, false);
  }
}

// The widths behind that: codes below 32 named by /Differences take the
// standard font's width of the glyph they name.
TEST(StrokeInkMetrics, DifferencesBelowCode32TakeTheStandardWidths) {
  struct Case {
    const char* base;
    uint32_t code;
    const char* glyph;
    float width;
  };
  const Case cases[] = {
      {"Helvetica", 12, "fi", 500},   {"Helvetica", 0, "fl", 500},     {"Times-Roman", 1, "fl", 556},
      {"Times-Roman", 31, "fi", 556}, {"Helvetica-Bold", 5, "A", 722}, {"Courier", 3, "fi", 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.glyph);
    RedactDoc doc;
    const int id = doc.add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + c.base +
                           " /Encoding << /Differences [" + std::to_string(c.code) + " /" + c.glyph + "] >> >>");
    model::ObjectModel m = doc.model();
    const model::Object* font = m.get(model::ObjectId{uint32_t(id), 0});
    ASSERT_NE(font, nullptr);
    const ScrubFont f = measure_font(m, *font);
    EXPECT_EQ(f.width_of(c.code), c.width);
  }
}

}  // namespace
}  // namespace qv::test::geom
