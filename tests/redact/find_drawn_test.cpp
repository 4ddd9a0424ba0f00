// Find looks through what a page draws beside its content (annotation
// appearances, comments, field values), and applying its hits takes the
// term out of each; annotations are judged by their QuadPoints where they
// have them; a query and a page that write a letter composed and
// decomposed meet. Outputs are judged by pdftotext, qpdf, pdftoppm renders
// and tesseract's reading of them.

#include <cctype>

#include "pdf/model/helpers.h"
#include "pdf/redact/annotations.h"
#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test {
namespace find_drawn {

// Both helpers run a job to its end and return the result of its last event. They use EXPECT
// because they return a value, and GoogleTest's ASSERT works only in functions returning void; a
// job that fails is reported with its event and the test goes on.
class FindDrawn : public RedactCommandTest {
 protected:
  Json find(uint32_t doc, Json query) {
    auto events = run_job("pdf_redact_find_start", {{"doc", doc}, {"query", std::move(query)}});
    EXPECT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
    return final_event(events)["result"];
  }
  Json apply(uint32_t doc, Json marks, Json options = Json::object()) {
    auto events = run_job("pdf_redact_apply_start",
                          {{"doc", doc}, {"marks", std::move(marks)}, {"options", std::move(options)}});
    EXPECT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
    return final_event(events)["result"];
  }
};

// Moves on by one character after each match, so overlapping ones count: "aa" is in "aaa" twice.
// An empty needle would count each position and the end.
size_t occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

bool tesseract_installed() { return std::system("tesseract --version >/dev/null 2>&1") == 0; }

// What tesseract reads on the first page of the file, rendered by pdftoppm.
std::string ocr_first_page(const std::filesystem::path& pdf) {
  // The -singlefile option makes pdftoppm write exactly base.png, with no page number added, which
  // is the name tesseract opens next. At 120 dots per inch, 24 point type is 40 pixels. If a
  // command fails the reading is empty, so a caller must also look for a word that should be
  // there.
  const std::string base = pdf.string() + ".ocr";
  run_command("pdftoppm -r 120 -gray -png -f 1 -l 1 -singlefile '" + pdf.string() + "' '" + base + "' 2>/dev/null");
  // One thread: on a busy machine tesseract's threads mostly wait on each other.
  return run_command("OMP_THREAD_LIMIT=1 tesseract '" + base + ".png' - 2>/dev/null").output;
}

// A form XObject of the given size drawing `content` with /F1 (Helvetica)
// and the other resources given.
std::string form(const std::string& content, const std::string& bbox, const std::string& resources = "") {
  // Only the entries, without their enclosing brackets, since add_stream takes the stream's data
  // separately. /F1 is object 3, which must be the document's Helvetica.
  return " /Type /XObject /Subtype /Form /BBox [" + bbox + "] /Resources << /Font << /F1 3 0 R >> " + resources +
         " >>";
}

// A page with the term in its text, in a free-text box, in a stamp (drawn
// by a form inside its appearance, in a font read through its text map) and
// in a filled text field; a line away from all of them stays.
std::vector<uint8_t> drawn_everywhere() {
  // The order of the add calls matters. Numbers count up from 4, so the free-text box, the stamp
  // and the field become 10, 11 and 12, which the test expects, and an object must be added before
  // its returned number can be written into another.
  RedactDoc doc;
  const std::string line = "BT /F1 24 Tf 6 12 Td (SECRETWORD) Tj ET";
  const int free_ap = doc.add_stream(line, form(line, "0 0 300 44"));  // 4
  // Maps codes 41 to 5A to U+0041 onwards, that is A to Z to themselves; no other code is in the
  // map.
  const int mapped = doc.add_stream(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
      "endcodespacerange 1 beginbfrange <41> <5A> <0041> endbfrange endcmap end end");  // 5
  const int font2 = doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /ToUnicode " +
                            std::to_string(mapped) + " 0 R >>");  // 6
  const std::string inner_text = "BT /F2 24 Tf 6 12 Td (SECRETWORD) Tj ET";
  const int inner = doc.add_stream(inner_text, " /Type /XObject /Subtype /Form /BBox [0 0 300 44] /Resources << "
                                               "/Font << /F2 " + std::to_string(font2) + " 0 R >> >>");  // 7
  // The stamp's own stream has no text, only a call of the inner form. The term is found just by
  // following /X1 to that form and its font.
  const int stamp_ap =
      doc.add_stream("q /X1 Do Q", form("", "0 0 300 44", "/XObject << /X1 " + std::to_string(inner) + " 0 R >>"));
  const std::string field_line = "/Tx BMC BT /F1 24 Tf 6 12 Td (SECRETWORD) Tj ET EMC";
  const int field_ap = doc.add_stream(field_line, form(field_line, "0 0 300 44"));
  const int free_text = doc.add("<< /Type /Annot /Subtype /FreeText /Rect [72 500 372 544] /DA (/F1 24 Tf 0 g) "
                                "/Contents (Note SECRETWORD) /AP << /N " + std::to_string(free_ap) + " 0 R >> >>");
  const int stamp = doc.add("<< /Type /Annot /Subtype /Stamp /Rect [72 400 372 444] /AP << /N " +
                            std::to_string(stamp_ap) + " 0 R >> >>");
  const int field = doc.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (agent) /V (SECRETWORD) /DA (/F1 24 Tf 0 g) "
                            "/Rect [72 300 372 344] /F 4 /AP << /N " + std::to_string(field_ap) + " 0 R >> >>");
  // Listed here as well as in /Annots, so the field can be reached two ways, and dropping the
  // page's entry alone would leave its value in the file.
  doc.catalog_extra = " /AcroForm << /Fields [" + std::to_string(field) + " 0 R] /DA (/F1 12 Tf 0 g) >>";
  doc.add_page(helvetica_line(72, 700, 24, "Body SECRETWORD here") + helvetica_line(72, 100, 24, "KEEPME stays"), "",
               " /Annots [" + std::to_string(free_text) + " 0 R " + std::to_string(stamp) + " 0 R " +
                   std::to_string(field) + " 0 R]");
  return doc.build();
}

TEST_F(FindDrawn, TermsInAppearancesCommentsAndFieldsAreFoundAndApplyingLeavesNone) {
  const std::vector<uint8_t> bytes = drawn_everywhere();
  const uint32_t doc = open_bytes(bytes);
  const Json hits = find(doc, {{"text", "secretword"}});

  // The page text's hit keeps the four keys; each annotation answers once
  // (a free-text box whose comment repeats what it draws, a field whose
  // value its appearance shows), with its area.
  std::vector<std::string> found;
  for (const Json& hit : hits) {
    std::string line = hit["source"].get<std::string>() + " " + hit["text"].get<std::string>();
    if (hit.contains("annotation")) {
      line += " " + hit["annotation"].get<std::string>() + " " + hit["subtype"].get<std::string>() + " " +
              hit["place"].get<std::string>() + (hit.contains("field") ? " " + hit["field"].get<std::string>() : "");
      EXPECT_EQ(hit["rects"].size(), 1u) << hit.dump();
    } else {
      EXPECT_EQ(hit.size(), 4u) << hit.dump();
    }
    found.push_back(line);
  }
  // Page text comes first, then the annotations in the order of /Annots.
  EXPECT_EQ(found, (std::vector<std::string>{"search SECRETWORD", "search SECRETWORD 10 0 FreeText appearance",
                                             "search SECRETWORD 11 0 Stamp appearance",
                                             "search SECRETWORD 12 0 Widget appearance agent"}));
  // Must stop on another count, because hits[1] is read next. Its top is 792 - 544 = 248.
  ASSERT_EQ(hits.size(), 4u);
  // The free-text box's area, in view coordinates (y down from the top).
  EXPECT_EQ(hits[1]["rects"][0], Json::parse(R"({"x":72.0,"y":248.0,"w":300.0,"h":44.0})"));

  // The analysis says the annotations go.
  const Json analysis = ok("pdf_redact_analyze", {{"doc", doc}, {"marks", hits}});
  ASSERT_EQ(analysis.size(), 1u) << analysis.dump();
  const Json& reasons = analysis[0]["reasons"];
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), Json("annotations")), reasons.end()) << analysis.dump();

  const auto original = dir_ / "original.pdf";
  write_file(original, bytes);
  const Json result = apply(doc, hits, {{"documentText", true}});
  // The text box, the stamp and the field; the hit in the page's own text is not counted.
  EXPECT_EQ(result["annotations"], 3) << result.dump();
  const auto saved = save(doc);

  const std::string text = lower(pdftotext(saved));
  EXPECT_EQ(text.find("secretword"), std::string::npos) << text;
  EXPECT_NE(text.find("keepme"), std::string::npos) << text;
  // qpdf's QDF form has its streams uncompressed, so a plain search also sees what the page and
  // the appearances draw. An empty text would pass the absence checks below, so it is ruled out
  // first.
  const std::string qdf = lower(qdf_text(saved));
  ASSERT_FALSE(qdf.empty());
  EXPECT_EQ(qdf.find("secretword"), std::string::npos);
  // Lower case because the whole text was lowered. The annotations have to leave as objects, not
  // just lose their words.
  for (const char* subtype : {"/freetext", "/stamp", "/widget"}) EXPECT_EQ(qdf.find(subtype), std::string::npos);

  // Pixels away from the marks stay as they were: the band of the page
  // below the lowest annotation (view y 600 to 792) holds the kept line.
  const auto before = render_grey_pages(original.string(), Renderer::poppler, 36);
  const auto after = render_grey_pages(saved.string(), Renderer::poppler, 36);
  // Page count and sizes must match before the pixels are compared, since one index is used for
  // both images.
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  ASSERT_EQ(before[0].width, after[0].width);
  ASSERT_EQ(before[0].height, after[0].height);
  const uint32_t w = before[0].width, h = before[0].height;
  size_t changed = 0;
  // At 36 dots per inch a pixel is 2 points, so a page 792 high has 396 rows and the band starts
  // at row 396 * 600 / 792 = 300. Multiplying first matters: in whole numbers 600 / 792 is 0.
  for (uint32_t y = h * 600 / 792; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) changed += before[0].pixels[y * w + x] != after[0].pixels[y * w + x] ? 1 : 0;
  }
  EXPECT_EQ(changed, 0u);

  // Leaves out only the reading: the checks above have run, and the test still counts as passed.
  if (!tesseract_installed()) {
    std::printf("[  SKIPPED ] text recognition: tesseract is not installed\n");
    return;
  }
  // The reading of the original finds the term where the annotations draw
  // it, so that its silence after applying means something.
  EXPECT_GE(occurrences(lower(ocr_first_page(original)), "secretword"), 3u);
  const std::string read = lower(ocr_first_page(saved));
  EXPECT_EQ(read.find("secretword"), std::string::npos) << read;
  EXPECT_NE(read.find("keepme"), std::string::npos) << read;
}

// One annotation on a plain page; what find answers for it.
struct AnnotCase {
  const char* name;
  std::vector<std::string> objects;  // objects 4, 5, ...; the last is the annotation
  Json query;
  std::vector<std::string> expected;  // "source text subtype place [field]"
  // Further entries of the page's dictionary, such as /Rotate. It stands before rect, so a case
  // that gives a rectangle must write it, if only as an empty string.
  std::string page_extra = "";
  std::string rect = "";  // the first hit's rectangle, when given
};

TEST_F(FindDrawn, AnnotationPlacesTable) {
  // Works only as the second object of a case whose first is its text map, since it names 4 0 R.
  // Identity-H takes codes two bytes at a time. In the case that uses it, 0001 to 0006 stand for
  // S, E, C, R, T, W, then 0007 for O and 0008 for D, so 0001 0002 0003 0004 0002 0005 gives
  // SECRET. The closing 0000 has no entry in the map and must not spoil the match.
  const std::string identity_font =
      "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /ToUnicode 4 0 R /DescendantFonts "
      "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> >>] >>";
  // Writes a stream as an object body, so it can stand in the same list as the dictionaries. The
  // length counts the data alone, not the line break before endstream, and dict needs a leading
  // space, as it follows the number directly.
  auto stream = [](const std::string& data, const std::string& dict = "") {
    return "<< /Length " + std::to_string(data.size()) + dict + " >>\nstream\n" + data + "\nendstream";
  };
  const std::string ap = " /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 3 0 R >> >>";
  // Bodies name each other by number, the first being 4, so their order in a case is fixed. A
  // field's name is joined from its parents' with a dot: "form" from object 4 and "person" from 5.
  // Rectangles are in view coordinates: the highlight's top is 792 - 710 = 82; the note of no size
  // at (100, 700) gets a square of 1 around (100, 92); on the turned page x and y change places,
  // so x 100 to 300 becomes y 100 with h 200.
  const AnnotCase cases[] = {
      {"comment without appearance",
       {"<< /Type /Annot /Subtype /FreeText /Rect [72 500 272 530] /Contents (call SECRETWORD now) >>"},
       {{"text", "secretword"}},
       {"search SECRETWORD FreeText contents"}},
      {"value of a parent field, written in UTF-16",
       {"<< /T (form) /Kids [5 0 R] >>",
        "<< /FT /Tx /T (person) /Parent 4 0 R /V <FEFF0053004500430052004500540057004F00520044> /Kids [6 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [72 500 272 530] >>"},
       {{"text", "secretword"}},
       {"search SECRETWORD Widget field form.person"}},
      {"the appearance state shown",
       {stream("BT /F1 12 Tf 2 8 Td (SECRETWORD) Tj ET", ap), stream("BT /F1 12 Tf 2 8 Td (other) Tj ET", ap),
        "<< /Type /Annot /Subtype /Stamp /Rect [72 500 272 530] /AS /On /AP << /N << /On 4 0 R /Off 5 0 R >> >> >>"},
       {{"text", "secretword"}},
       {"search SECRETWORD Stamp appearance"}},
      {"an appearance state not shown",
       {stream("BT /F1 12 Tf 2 8 Td (SECRETWORD) Tj ET", ap), stream("BT /F1 12 Tf 2 8 Td (other) Tj ET", ap),
        "<< /Type /Annot /Subtype /Stamp /Rect [72 500 272 530] /AS /Off /AP << /N << /On 4 0 R /Off 5 0 R >> >> >>"},
       {{"text", "secretword"}},
       {}},
      {"two-byte codes read through the text map",
       {stream("/CIDInit /ProcSet findresource begin begincmap 1 begincodespacerange <0000> <FFFF> "
               "endcodespacerange 1 beginbfrange <0001> <0006> [<0053> <0045> <0043> <0052> <0054> <0057>] "
               "endbfrange 2 beginbfchar <0007> <004F> <0008> <0044> endbfchar endcmap"),
        identity_font,
        stream("BT /F9 12 Tf 2 8 Td <00010002000300040002000500060007000400080000> Tj ET",
               " /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F9 5 0 R >> >>"),
        "<< /Type /Annot /Subtype /Stamp /Rect [72 500 272 530] /AP << /N 6 0 R >> >>"},
       {{"text", "secretword"}},
       {"search SECRETWORD Stamp appearance"}},
      {"a pop-up shows its parent's comment and answers nothing",
       {"<< /Type /Annot /Subtype /Popup /Rect [72 500 272 530] /Contents (SECRETWORD) >>"},
       {{"text", "secretword"}},
       {}},
      {"a preset in a comment",
       {"<< /Type /Annot /Subtype /Text /Rect [72 500 92 520] /Contents (write to agent@example.org) >>"},
       {{"presets", {"email"}}},
       {"email agent@example.org Text contents"}},
      {"a highlight's area is its quadrilaterals, its /Rect off the page",
       {"<< /Type /Annot /Subtype /Highlight /Rect [-900 -900 -800 -880] /QuadPoints [72 710 172 710 72 690 172 690] "
        "/Contents (SECRETWORD) >>"},
       {{"text", "secretword"}},
       {"search SECRETWORD Highlight contents"},
       "",
       R"({"x":72.0,"y":82.0,"w":100.0,"h":20.0})"},
      {"a note of no size is found at a point",
       {"<< /Type /Annot /Subtype /Text /Rect [100 700 100 700] /Contents (SECRETWORD) >>"},
       {{"text", "secretword"}},
       {"search SECRETWORD Text contents"},
       "",
       R"({"x":99.5,"y":91.5,"w":1.0,"h":1.0})"},
      {"a turned page gives the area in view coordinates",
       {"<< /Type /Annot /Subtype /FreeText /Rect [100 200 300 250] /Contents (SECRETWORD) >>"},
       {{"text", "secretword"}},
       {"search SECRETWORD FreeText contents"},
       " /Rotate 90",
       R"({"x":200.0,"y":100.0,"w":50.0,"h":200.0})"},
  };
  for (const AnnotCase& c : cases) {
    SCOPED_TRACE(c.name);
    RedactDoc doc;
    int last = 0;
    // Ends as the number of the last object, the annotation, which is the only one the page lists.
    for (const std::string& body : c.objects) last = doc.add(body);
    doc.add_page(helvetica_line(72, 700, 12, "Plain page"), "", " /Annots [" + std::to_string(last) + " 0 R]" + c.page_extra);
    const uint32_t id = open_bytes(doc.build());
    const Json hits = find(id, c.query);
    std::vector<std::string> found;
    for (const Json& hit : hits) {
      ASSERT_TRUE(hit.contains("annotation")) << hit.dump();
      EXPECT_EQ(hit["annotation"], std::to_string(last) + " 0");
      found.push_back(hit["source"].get<std::string>() + " " + hit["text"].get<std::string>() + " " +
                      hit["subtype"].get<std::string>() + " " + hit["place"].get<std::string>() +
                      (hit.contains("field") ? " " + hit["field"].get<std::string>() : ""));
    }
    EXPECT_EQ(found, c.expected);
    // The second condition keeps hits[0] from being read when the comparison above has already
    // failed.
    if (!c.rect.empty() && !hits.empty()) {
      EXPECT_EQ(hits[0]["rects"][0], Json::parse(c.rect));
    }
    ok("pdf_close", {{"doc", id}});
  }
}

// Annotations under marks, judged by what they draw from their geometry
// (QuadPoints, ink paths, vertices, lines) as well as by their /Rect.
TEST(FindDrawnQuadPoints, AnnotationsUnderMarksByQuadPoints) {
  struct Case {
    const char* name;
    const char* entries;
    bool removed;
  };
  // In the page's own coordinates, y up, as left, bottom, right and top; the functions are called
  // directly, so nothing is turned from view coordinates.
  const PdfRect box{50, 600, 300, 750};
  // Either is enough: geometry or /Rect under the mark removes the annotation, and it stays only
  // if both are away. A quadrilateral takes eight numbers, so the list of seven gives none, and
  // with its /Rect starting at x 400, past the box's right edge of 300, that highlight stays.
  const Case cases[] = {
      {"/Rect off the page, quadrilaterals under the mark",
       "/Highlight /Rect [-900 -900 -800 -880] /QuadPoints [72 710 172 710 72 690 172 690]", true},
      {"second quadrilateral under the mark",
       "/Highlight /Rect [-900 -900 -800 -880] /QuadPoints [400 100 500 100 400 80 500 80 72 710 172 710 72 690 172 690]",
       true},
      {"/Rect under the mark, quadrilaterals away",
       "/Highlight /Rect [72 690 172 710] /QuadPoints [400 100 500 100 400 80 500 80]", true},
      {"no /Rect, quadrilaterals under the mark", "/Highlight /QuadPoints [72 710 172 710 72 690 172 690]", true},
      {"both away", "/Highlight /Rect [400 80 500 100] /QuadPoints [400 100 500 100 400 80 500 80]", false},
      {"seven numbers are no quadrilateral",
       "/Highlight /Rect [400 80 500 100] /QuadPoints [72 710 172 710 72 690 172]", false},
      {"an ink path under the mark, a stale /Rect away", "/Ink /Rect [400 80 500 100] /InkList [[60 700 90 720 120 700]]",
       true},
      {"a polygon's vertices under the mark", "/Polygon /Rect [400 80 500 100] /Vertices [60 700 90 720 120 700]", true},
      {"a line under the mark", "/Line /Rect [400 80 500 100] /L [60 700 120 720]", true},
      {"an ink path away", "/Ink /Rect [400 80 500 100] /InkList [[400 80 450 90]]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedactDoc doc;
    // The pop-up lies outside the box, so it can go only by way of its parent. The two name each
    // other by number, 4 and 5, before both exist; the assertions below confirm those numbers.
    const int popup = doc.add("<< /Type /Annot /Subtype /Popup /Rect [400 400 500 500] /Parent 5 0 R >>");
    const int highlight = doc.add(std::string("<< /Type /Annot /Subtype ") + c.entries +
                                  " /Contents (a remark) /Popup 4 0 R >>");
    ASSERT_EQ(popup, 4);
    ASSERT_EQ(highlight, 5);
    doc.add_page("", "", " /Annots [4 0 R 5 0 R]");
    model::ObjectModel m = doc.model();
    const model::ObjectId page = model::page_ids(m).at(0);
    const PdfRect boxes[1] = {box};
    // Counted before the removal, which changes the model. The count takes in only the annotation
    // under the mark, 1, while the removal also answers for its pop-up, 2.
    EXPECT_EQ(marked_annotation_count(m, page, boxes), c.removed ? 1u : 0u);
    EXPECT_EQ(remove_marked_annotations(m, page, boxes), c.removed ? 2u : 0u);
    EXPECT_EQ(m.get({5, 0}) == nullptr, c.removed);
  }
}

TEST_F(FindDrawn, HighlightOffThePageLeavesWithItsCommentUnderAFullPageMark) {
  RedactDoc doc;
  doc.add("<< /Type /Annot /Subtype /Popup /Rect [400 400 500 500] /Parent 5 0 R /Contents (remark QUIETNOTE) >>");
  doc.add("<< /Type /Annot /Subtype /Highlight /Rect [-900 -900 -800 -880] /QuadPoints [72 710 172 710 72 690 172 690] "
          "/C [1 1 0] /Contents (remark QUIETNOTE) /Popup 4 0 R >>");
  doc.add_page(helvetica_line(72, 700, 12, "Marked line"), "", " /Annots [4 0 R 5 0 R]");
  const uint32_t id = open_bytes(doc.build());
  // Written by hand rather than found: the whole page of 612 by 792 points. The highlight's /Rect
  // is outside even that, and only its quadrilaterals bring it under the mark.
  const Json marks = Json::parse(R"([{"page":0,"rects":[{"x":0,"y":0,"w":612,"h":792}],"text":null,"source":"area"}])");
  EXPECT_EQ(ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}}),
            Json::parse(R"([{"page":0,"reasons":["annotations"]}])"));
  const Json result = apply(id, marks);
  // The pop-up counts too. It repeats the comment, so leaving it would leave the words in the
  // file.
  EXPECT_EQ(result["annotations"], 2) << result.dump();
  const std::string qdf = qdf_text(save(id));
  ASSERT_FALSE(qdf.empty());
  EXPECT_EQ(qdf.find("QUIETNOTE"), std::string::npos);
  EXPECT_EQ(qdf.find("/Highlight"), std::string::npos);
}

// A letter written composed (é) and decomposed (e and a combining acute):
// the page's font maps code 1 to the combining mark (and code 2 to a Hangul
// syllable).
TEST_F(FindDrawn, ComposedAndDecomposedLettersMeet) {
  RedactDoc doc;
  const int map = doc.add_stream(
      "/CIDInit /ProcSet findresource begin begincmap 1 begincodespacerange <00> <FF> endcodespacerange "
      "1 beginbfrange <20> <7E> <0020> endbfrange 2 beginbfchar <01> <0301> <02> <AC01> endbfchar endcmap");
  const int font = doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + std::to_string(map) +
                           " 0 R >>");
  const int latin = doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // In a PDF string a backslash and three octal digits give one byte: 351 is E9, the composed é in
  // WinAnsiEncoding, and 001 is the combining acute of the other font, placed after the e it
  // belongs to. The baselines 700 and 600 are view y 92 and 192.
  doc.add_page("BT /F3 12 Tf 72 700 Td (Composed Caf\\351 here) Tj ET\n"
               "BT /F2 12 Tf 72 600 Td (Decomposed Rene\\001e there \\002) Tj ET\n",
               "/Font << /F2 " + std::to_string(font) + " 0 R /F3 " + std::to_string(latin) + " 0 R >>");
  const uint32_t id = open_bytes(doc.build());
  // The decomposed cases mean something only if PDFium hands the combining mark over as a
  // character of its own, so that is checked first.
  ASSERT_NE(pdfium_text(id, 0).find("Rene\u0301e"), std::string::npos) << pdfium_text(id, 0);
  struct Case {
    const char* name;
    Json query;
    size_t hits;
    float y;  // view y of the hit's line
  };
  // The two spellings differ in length: "cafe" with its mark is 5 characters, the page's word 4.
  // The query "rene" matches four letters but would cut the last e from its accent, so it finds
  // nothing. U+AC01 taken apart begins with the parts of U+AC00, which is why syllables are kept
  // whole.
  const Case cases[] = {
      {"decomposed query, composed page", {{"text", "cafe\u0301"}}, 1, 92},
      {"composed query, decomposed page", {{"text", "ren\u00e9e"}}, 1, 192},
      {"composed query in capitals, decomposed page", {{"text", "REN\u00c9E"}}, 1, 192},
      {"decomposed pattern, composed page", {{"pattern", "Cafe\u0301"}}, 1, 92},
      {"composed pattern, decomposed page", {{"pattern", "Ren\u00e9e"}}, 1, 192},
      {"a query that stops inside the letter", {{"text", "rene"}, {"wholeWord", false}}, 0, 0},
      // Hangul syllables stay whole: one syllable is not found inside another.
      {"a syllable", {{"text", "\uac01"}}, 1, 192},
      {"a syllable that is part of another taken apart", {{"text", "\uac00"}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json hits = find(id, c.query);
    ASSERT_EQ(hits.size(), c.hits) << hits.dump();
    if (c.hits == 0) continue;
    ASSERT_FALSE(hits[0]["rects"].empty());
    const Json& r = hits[0]["rects"][0];
    // The middle of the rectangle is compared with the baseline; 8 points allow for half the
    // height of 12 point type and are far less than the 100 between the lines.
    EXPECT_NEAR(r["y"].get<float>() + r["h"].get<float>() / 2, c.y, 8) << hits.dump();
  }
}

// Real files whose annotations hold words: comments of notes and markup,
// and a filled form field. Each word is found in its annotation and is gone
// after applying; pixels away from the marks stay as they were.
TEST_F(FindDrawn, RealFilesLoseTheWordsTheirAnnotationsHold) {
  struct Case {
    const char* file;
    const char* term;
  };
  const Case cases[] = {{"040_annotation.pdf", "squiggly"},
                        {"040_annotation.pdf", "initially"},
                        {"annotated_pdf.pdf", "Hello world"},
                        {"libreoffice-form.pdf", "Alice"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.term);
    const std::filesystem::path file = real_fixture(c.file);
    // Opened anew for each term, so the second word of the same file is sought in an untouched
    // copy.
    const uint32_t id = h().open(file);
    const Json hits = find(id, {{"text", c.term}});
    size_t in_annotations = 0;
    for (const Json& hit : hits) in_annotations += hit.contains("annotation") ? 1 : 0;
    EXPECT_GE(in_annotations, 1u) << hits.dump();
    if (hits.empty()) continue;
    apply(id, hits, {{"documentText", true}});
    const auto saved = save(id, std::string("real-") + c.file);

    const std::string term = lower(c.term);
    // The term as it would stand in a UTF-16 string written in hex: two zeros, then the two digits
    // of each character, so "Alice" becomes 0041006c006900630065. The zeros hold only for
    // characters below 256, which these terms keep to.
    std::string utf16;
    for (char ch : std::string(c.term)) {
      static const char* digits = "0123456789abcdef";
      utf16 += "00";
      utf16 += digits[(uint8_t(ch) >> 4) & 15];
      utf16 += digits[uint8_t(ch) & 15];
    }
    EXPECT_EQ(lower(pdftotext(saved)).find(term), std::string::npos);
    const std::string qdf = lower(qdf_text(saved));
    ASSERT_FALSE(qdf.empty());
    EXPECT_EQ(qdf.find(term), std::string::npos);
    EXPECT_EQ(qdf.find(lower(utf16)), std::string::npos);

    const auto before = render_grey_pages(file.string(), Renderer::poppler, 36);
    const auto after = render_grey_pages(saved.string(), Renderer::poppler, 36);
    ASSERT_EQ(before.size(), after.size());
    for (size_t p = 0; p < before.size(); ++p) {
      ASSERT_EQ(before[p].width, after[p].width);
      ASSERT_EQ(before[p].height, after[p].height);
      // Tells whether a pixel lies in a hit's rectangle on this page or within 2 pixels of it.
      // Dividing by 2 turns points into pixels at 36 dots per inch: x 72 with w 100 is 36 to 86,
      // so columns 34 to 88 may change. The margin takes in edges that blur into neighbouring
      // pixels.
      auto marked = [&](uint32_t x, uint32_t y) {
        for (const Json& hit : hits) {
          if (hit["page"] != p) continue;
          for (const Json& r : hit["rects"]) {
            const float x0 = r["x"].get<float>() / 2, y0 = r["y"].get<float>() / 2;
            const float x1 = x0 + r["w"].get<float>() / 2, y1 = y0 + r["h"].get<float>() / 2;
            if (x + 2 >= x0 && x <= x1 + 2 && y + 2 >= y0 && y <= y1 + 2) return true;
          }
        }
        return false;
      };
      size_t changed = 0;
      const uint32_t w = before[p].width;
      for (uint32_t y = 0; y < before[p].height; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          // The pixels are compared first, so the rectangles are walked only where something
          // differs.
          if (before[p].pixels[y * w + x] != after[p].pixels[y * w + x] && !marked(x, y)) changed += 1;
        }
      }
      EXPECT_EQ(changed, 0u) << "page " << p;
    }
    ok("pdf_close", {{"doc", id}});
  }
}

}  // namespace find_drawn
}  // namespace qv::test
