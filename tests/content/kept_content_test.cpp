// Edits that rewrite a page's content keep what they do not touch: inline
// images and text in Type 3 fonts go through every edit, checked with
// poppler's tools on the saved file.

#include "content/content_fixture.h"
#include "support/image_files.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"

#include <algorithm>
#include <sstream>

namespace qv::test {
namespace {

class KeptContentTest : public ContentTest {
 protected:
  // A title in Helvetica (object 0), a 2 x 2 inline image (1), a line of
  // Type 3 text "AB" then "A" in one text block (2 and 3), a line (4).
  uint32_t open_mixed() {
    const std::string pixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
    const std::string content = "q 1 0 0 rg BT /F1 24 Tf 1 0 0 1 72 700 Tm (Title) Tj ET Q\n"
                                "q 100 0 0 100 72 500 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + pixels + "\nEI Q\n"
                                "q 0 0 1 rg BT /T3 20 Tf 72 400 Td (AB) Tj 0 -30 Td (A) Tj ET Q\n"
                                "q 0 0 1 RG 10 10 m 100 100 l S Q\n";
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /A 7 0 R /B 8 0 R >> /Encoding << /Type /Encoding /Differences [65 /A /B] >> "
        "/FirstChar 65 /LastChar 66 /Widths [1000 1000] /Resources << >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /T3 4 0 R >> >> "
        "/Contents 6 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Length 38 >>\nstream\n1000 0 0 0 900 900 d1 0 0 900 900 re f\nendstream",
        "<< /Length 38 >>\nstream\n1000 0 0 0 900 900 d1 0 0 900 450 re f\nendstream",
    };
    auto path = dir_ / "mixed.pdf";
    write_file(path, pdf_from_bodies(bodies));
    return h().open(path);
  }
  // The saved file as poppler reads it: its text and its number of images.
  struct Seen {
    std::string text;
    int images = 0;
    int inline_images = 0;  // drawn by "BI" with the parameters and data they came with
  };
  Seen seen(uint32_t doc, const std::string& name) {
    auto path = save_copy(doc, name);
    EXPECT_EQ(run_process({"qpdf", "--check", path.string()}).status, 0) << name;
    Seen out;
    // The page's own content, as qpdf writes it uncompressed.
    const std::string qdf = run_process({"qpdf", "--qdf", "--normalize-content=n", "--object-streams=disable", path.string(), "-"}).out;
    const std::string pixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
    const std::string image = "BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + pixels;
    for (size_t at = qdf.find(image); at != std::string::npos; at = qdf.find(image, at + 1)) ++out.inline_images;
    EXPECT_EQ(qdf.find("QvInline"), std::string::npos) << name;
    out.text = run_process({"pdftotext", "-layout", path.string(), "-"}).out;
    const std::string list = run_process({"pdfimages", "-list", path.string()}).out;
    // Rows of drawn images; a replacement's soft mask is listed as "smask".
    std::istringstream rows(list);
    for (std::string line; std::getline(rows, line);) {
      std::istringstream fields(line);
      std::string page, num, type;
      fields >> page >> num >> type;
      out.images += type == "image";
    }
    return out;
  }
};

TEST_F(KeptContentTest, EveryEditKeepsInlineImagesAndType3Text) {
  write_file(dir_ / "c.png", make_png(4, 4, PngKind::Rgb));
  struct Case {
    std::string cmd;
    Json args;
    bool title_kept;
    int inline_images;  // the inline image is carried through unchanged
  } cases[] = {
      {"pdf_content_delete", {{"index", 0}}, false, 1},
      {"pdf_content_transform", {{"index", 0}, {"rect", {{"x", 72}, {"y", 200}, {"w", 120}, {"h", 30}}}}, true, 1},
      {"pdf_content_edit_text", {{"index", 0}, {"change", {{"text", "Tile"}}}}, false, 1},
      {"pdf_content_replace_image", {{"index", 1}, {"path", (dir_ / "c.png").string()}}, true, 0},
      {"pdf_content_delete", {{"index", 4}}, true, 1},
      // Moved, the inline image is still one, drawn where it was moved to.
      {"pdf_content_transform", {{"index", 1}, {"rect", {{"x", 300}, {"y", 100}, {"w", 50}, {"h", 50}}}}, true, 1},
      {"pdf_content_whiteout", {{"rect", {{"x", 400}, {"y", 400}, {"w", 50}, {"h", 50}}}}, true, 1},
      {"pdf_content_add_text",
       {{"spec", {{"x", 300}, {"y", 600}, {"text", "New"}, {"size", 12}, {"color", "#000000"}}}}, true, 1},
  };
  int n = 0;
  for (auto& c : cases) {
    const uint32_t doc = open_mixed();
    Json args = c.args;
    args["doc"] = doc;
    args["page"] = 0;
    ok(c.cmd, args);
    const Seen s = seen(doc, "out" + std::to_string(n++) + ".pdf");
    EXPECT_EQ(s.images, 1) << c.cmd;
    EXPECT_NE(s.text.find("AB"), std::string::npos) << c.cmd << ": " << s.text;
    EXPECT_EQ(s.text.find("Title") != std::string::npos, c.title_kept) << c.cmd << ": " << s.text;
    EXPECT_EQ(s.inline_images, c.inline_images) << c.cmd;
    // The listing still knows the untouched objects by kind.
    int texts = 0, images = 0;
    const Json listed = objects(doc);
    for (const auto& o : listed) (o["kind"] == "image" ? images : texts) += 1;
    EXPECT_EQ(images, 1) << c.cmd;
    if (c.cmd == "pdf_content_transform" && c.args["index"] == 1) {
      for (const auto& o : listed) {
        if (o["kind"] == "image") expect_rect(o["rect"], 300, 100, 50, 50);
      }
    }
  }
}

// An image a page draws through a stand-in left by an earlier edit (its
// data could not go back inline) may be shared by another page, as a
// duplicated page shares it: putting the first page's stand-in back inline
// leaves the other page's image in the file.
TEST_F(KeptContentTest, AStandInAnotherPageDrawsStays) {
  const std::string pixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  const std::string first = "BT /F1 24 Tf 1 0 0 1 72 700 Tm (Title) Tj ET\n"
                            "q 100 0 0 100 72 500 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + pixels + "\nEI Q\n"
                            "q 100 0 0 100 272 500 cm /Im0 Do Q\n";
  const std::string second = "q 100 0 0 100 72 500 cm /Im0 Do Q\n";
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
      "/XObject << /Im0 8 0 R >> >> /Contents 5 0 R >>",
      "<< /Length " + std::to_string(first.size()) + " >>\nstream\n" + first + "\nendstream",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 8 0 R >> >> "
      "/Contents 7 0 R >>",
      "<< /Length " + std::to_string(second.size()) + " >>\nstream\n" + second + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
      "/QvInline [/W 2 /H 2 /CS /RGB /BPC 8] /Length 12 >>\nstream\n" + pixels + "\nendstream",
  };
  auto path = dir_ / "shared.pdf";
  write_file(path, pdf_from_bodies(bodies));
  const uint32_t doc = h().open(path);
  ok("pdf_content_edit_text", {{"doc", doc}, {"page", 0}, {"index", 0}, {"change", {{"text", "Tile"}}}});
  const auto saved = save_copy(doc, "shared-out.pdf");
  EXPECT_EQ(run_process({"qpdf", "--check", saved.string()}).status, 0);
  const std::string list = run_process({"pdfimages", "-list", "-f", "2", "-l", "2", saved.string()}).out;
  EXPECT_NE(list.find("image"), std::string::npos) << list;
  EXPECT_NE(list.find(" rgb "), std::string::npos) << list;
}

TEST_F(KeptContentTest, EditingType3TextIsRefusedBeforeAnythingChanges) {
  const uint32_t doc = open_mixed();
  const Json before = state(doc);
  EXPECT_EQ(code("pdf_content_edit_text", {{"doc", doc}, {"page", 0}, {"index", 2}, {"change", {{"text", "BA"}}}}),
            "CONTENT_NOT_KEPT");
  const Json after = state(doc);
  EXPECT_EQ(after["canUndo"], before["canUndo"]);
  const Seen s = seen(doc, "refused.pdf");
  EXPECT_NE(s.text.find("AB"), std::string::npos) << s.text;
  EXPECT_EQ(s.images, 1);
}

// PDFium gives a page whose content it regenerates resources holding only
// what its page objects use, while a content stream it keeps as it was may
// still name others: here the font of an empty text block and a graphics
// state set and restored at once, in a stream of their own, beside the
// drawn text, square and line. Every edit leaves every name the content
// uses in the page's resources (poppler reports none missing), and what
// the content no longer names stays out: the deleted text's font. (PDFium
// gives the fonts of the objects it writes names of its own.)
TEST_F(KeptContentTest, EveryEditKeepsTheResourcesItsContentStillNames) {
  const std::string kept = "q /GS1 gs Q\nBT /F2 12 Tf 14.4 TL ET\n";
  const std::string drawn = helv_text("1 0 0 1 72 700", "Visible") + "q 0 0 1 rg 100 100 50 50 re f Q\n" + path_line();
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R] /Resources << /Font << /F1 6 0 R "
      "/F2 7 0 R >> /ExtGState << /GS1 8 0 R >> >> >>",
      "<< /Length " + std::to_string(kept.size()) + " >>\nstream\n" + kept + "\nendstream",
      "<< /Length " + std::to_string(drawn.size()) + " >>\nstream\n" + drawn + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
      "<< /Type /ExtGState /CA 0.5 >>",
  };
  const auto source = dir_ / "kept.pdf";
  write_file(source, pdf_from_bodies(bodies));
  write_file(dir_ / "c.png", make_png(4, 4, PngKind::Rgb));
  struct Case {
    std::string cmd;
    Json args;
    bool visible_kept;
    std::optional<bool> helvetica;  // whether the page's fonts still hold it
  } cases[] = {
      {"pdf_content_add_text", {{"spec", {{"x", 72}, {"y", 72}, {"text", "Added"}, {"size", 14}, {"color", "#ff0000"}}}},
       true, true},
      {"pdf_content_delete", {{"index", 0}}, false, false},
      {"pdf_content_transform", {{"index", 1}, {"rect", {{"x", 300}, {"y", 300}, {"w", 60}, {"h", 60}}}}, true, true},
      {"pdf_content_edit_text", {{"index", 0}, {"change", {{"text", "Shown"}}}}, false, std::nullopt},
      {"pdf_content_whiteout", {{"rect", {{"x", 20}, {"y", 20}, {"w", 40}, {"h", 20}}}}, true, true},
      {"pdf_content_add_image", {{"path", (dir_ / "c.png").string()}, {"rect", {{"x", 300}, {"y", 100}, {"w", 40}, {"h", 40}}}},
       true, true},
  };
  // What poppler reports while it reads and draws the file.
  const auto complaints = [](const std::filesystem::path& path) {
    return run_process({"sh", "-c", "pdftoppm -r 20 " + path.string() + " " + path.string() + "-page 2>&1 >/dev/null; "
                                        "pdftotext " + path.string() + " - 2>&1 >/dev/null"}).out;
  };
  ASSERT_EQ(complaints(source), "");
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const uint32_t doc = h().open(source);
    Json args = c.args;
    args["doc"] = doc;
    args["page"] = 0;
    ok(c.cmd, args);
    for (int step = 0; step < 3; ++step) {
      // The edit, then undone and redone.
      if (step) ok(step == 1 ? "pdf_undo" : "pdf_redo", {{"doc", doc}});
      const auto saved = save_copy(doc, "out" + std::to_string(n++) + ".pdf");
      EXPECT_EQ(run_process({"qpdf", "--check", saved.string()}).status, 0);
      EXPECT_EQ(complaints(saved), "") << "step " << step;
      const std::string text = run_process({"pdftotext", saved.string(), "-"}).out;
      EXPECT_EQ(text.find("Visible") != std::string::npos, c.visible_kept || step == 1) << text;
      auto m = model::read_pdf(read_file(saved), std::nullopt);
      ASSERT_TRUE(m);
      auto resources = model::inherited_page_entry(*m, model::page_ids(*m).at(0), "Resources");
      ASSERT_TRUE(resources);
      const model::Dictionary* fonts = model::get_dictionary(*m, *model::dereference(*m, *resources).as_dict(), "Font");
      ASSERT_TRUE(fonts);
      EXPECT_TRUE(fonts->has("F2")) << "step " << step;
      bool helvetica = false;
      for (const auto& [name, font] : *fonts) {
        const model::Dictionary* dict = model::dereference(*m, font).as_dict();
        helvetica |= dict && model::get_name(*m, *dict, "BaseFont") == "Helvetica";
      }
      if (c.helvetica) {
        EXPECT_EQ(helvetica, *c.helvetica || step == 1) << "step " << step;
      }
    }
  }
}

// Content streams that cut an operation or a text object (legal: they are
// one stream joined by white space) are edited as that one stream: the
// first ends with the operands of a TJ whose operator opens the second, and
// a third stream holds whole operations. Every word the edit does not touch
// stays, as poppler reads the saved file.
TEST_F(KeptContentTest, StreamsThatCutOperationsAreEditedAsOne) {
  const std::vector<std::string> streams = {
      "BT /F1 12 Tf 72 720 Td (First line here) Tj ET\nBT /F1 12 Tf 72 700 Td [(Second line)]",
      "TJ ET\nBT /F1 12 Tf 72 680 Td (Third line too) Tj ET\n",
      "BT /F1 12 Tf 72 660 Td (Fourth) Tj ET\n",
  };
  auto open_split = [&](const std::string& name) {
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents [5 0 R 6 0 R 7 0 R] >>",
    };
    for (const std::string& s : streams) {
      bodies.push_back("<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s + "\nendstream");
    }
    auto path = dir_ / name;
    write_file(path, pdf_from_bodies(bodies));
    return h().open(path);
  };
  struct Case {
    std::string cmd;
    Json args;
    std::vector<std::string> words;  // as poppler reads the page afterwards
  } cases[] = {
      {"pdf_content_edit_text", {{"index", 0}, {"change", {{"text", "Hello"}}}},
       {"Hello", "Second", "line", "Third", "line", "too", "Fourth"}},
      {"pdf_content_edit_text", {{"index", 1}, {"change", {{"text", "Changed"}}}},
       {"First", "line", "here", "Changed", "Third", "line", "too", "Fourth"}},
      {"pdf_content_delete", {{"index", 0}}, {"Second", "line", "Third", "line", "too", "Fourth"}},
      {"pdf_content_delete", {{"index", 1}}, {"First", "line", "here", "Third", "line", "too", "Fourth"}},
      {"pdf_content_transform", {{"index", 2}, {"rect", {{"x", 72}, {"y", 300}, {"w", 120}, {"h", 20}}}},
       {"First", "line", "here", "Second", "line", "Third", "line", "too", "Fourth"}},
      {"pdf_content_whiteout", {{"rect", {{"x", 400}, {"y", 400}, {"w", 50}, {"h", 50}}}},
       {"First", "line", "here", "Second", "line", "Third", "line", "too", "Fourth"}},
      {"pdf_content_add_text",
       {{"spec", {{"x", 300}, {"y", 600}, {"text", "New"}, {"size", 12}, {"color", "#000000"}}}},
       {"First", "line", "here", "Second", "line", "Third", "line", "too", "Fourth", "New"}},
  };
  int n = 0;
  for (auto& c : cases) {
    const std::string name = "split" + std::to_string(n++);
    SCOPED_TRACE(name + " " + c.cmd);
    const uint32_t doc = open_split(name + ".pdf");
    Json args = c.args;
    args["doc"] = doc;
    args["page"] = 0;
    ok(c.cmd, args);
    const auto path = save_copy(doc, name + "-out.pdf");
    const ProcessResult check = run_process({"qpdf", "--check", path.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    // Poppler's complaints (an operator without its operands) come first.
    const std::string text = run_command("pdftotext '" + path.string() + "' - 2>&1").output;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    std::istringstream read(text);
    std::vector<std::string> words;
    for (std::string w; read >> w;) words.push_back(w);
    std::sort(words.begin(), words.end());
    std::vector<std::string> expected = c.words;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(words, expected) << text;
  }
}

}  // namespace
}  // namespace qv::test
