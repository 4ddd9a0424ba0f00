// Edits that rewrite a page's content keep what they do not touch: inline
// images and text in Type 3 fonts go through every edit, checked with
// poppler's tools on the saved file.

#include "content/content_fixture.h"
#include "support/image_files.h"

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
  };
  Seen seen(uint32_t doc, const std::string& name) {
    auto path = save_copy(doc, name);
    EXPECT_EQ(run_process({"qpdf", "--check", path.string()}).status, 0) << name;
    Seen out;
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
  } cases[] = {
      {"pdf_content_delete", {{"index", 0}}, false},
      {"pdf_content_transform", {{"index", 0}, {"rect", {{"x", 72}, {"y", 200}, {"w", 120}, {"h", 30}}}}, true},
      {"pdf_content_edit_text", {{"index", 0}, {"change", {{"text", "Tile"}}}}, false},
      {"pdf_content_replace_image", {{"index", 1}, {"path", (dir_ / "c.png").string()}}, true},
      {"pdf_content_delete", {{"index", 4}}, true},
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
    // The listing still knows the untouched objects by kind.
    int texts = 0, images = 0;
    for (const auto& o : objects(doc)) (o["kind"] == "image" ? images : texts) += 1;
    EXPECT_EQ(images, 1) << c.cmd;
  }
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

}  // namespace
}  // namespace qv::test
