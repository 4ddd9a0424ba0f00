// Annotations of files other software wrote, pixels of the written
// appearances through PDFium, and the commands through qv-invoke with the
// written files checked by qpdf and poppler.

#include <sstream>

#include "annotate/command_fixture.h"
#include "support/pdf_fixture.h"

namespace qv::test {
namespace {

class AnnotateRealFiles : public AnnotateCommandTest {};

// The BGRA pixel of a rendered page at a view point.
std::array<int, 3> rgb_at(const RenderedPage& page, float scale, float x, float y) {
  const int px = static_cast<int>(x * scale);
  const int py = static_cast<int>(y * scale);
  const size_t at = (static_cast<size_t>(py) * page.width + px) * 4;
  return {page.bgra[at + 2], page.bgra[at + 1], page.bgra[at]};
}

TEST_F(AnnotateRealFiles, ListsWhatOtherSoftwareWrote) {
  uint32_t doc = h().open(real_fixture("annotated_pdf.pdf"));
  Json all = list(doc);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["kind"], "note");
  EXPECT_EQ(all[1]["kind"], "highlight");
  EXPECT_EQ(all[1]["quads"].size(), 2u);
  EXPECT_EQ(all[2]["kind"], "ink");
  EXPECT_EQ(all[2]["author"], "Lucas");
  EXPECT_EQ(all[2]["ink"][0].size(), 5u);
  // Stored directly in /Annots: named by their place, editable as any other.
  for (const auto& a : all) {
    EXPECT_TRUE(a["id"].get<std::string>().starts_with("i0.")) << a.dump();
    EXPECT_TRUE(a["editable"].get<bool>());
  }
  // The note's /Rect is under 3 points square; PDFium draws its icon 20
  // points square up from the lower left corner, and that is its box.
  const float page_height = state(doc)["pageSizes"][0][1].get<float>();
  EXPECT_NEAR(all[0]["rect"]["x"].get<float>(), 170.08f, 0.01f);
  EXPECT_NEAR(all[0]["rect"]["y"].get<float>(), page_height - 782.36f - 20, 0.01f);
  EXPECT_FLOAT_EQ(all[0]["rect"]["w"].get<float>(), 20);
  EXPECT_FLOAT_EQ(all[0]["rect"]["h"].get<float>(), 20);
  {
    const float scale = 2;
    DocLook look = look_at(h(), doc, scale);
    const RenderedPage& r = look.pages[0];
    const float x = all[0]["rect"]["x"], y = all[0]["rect"]["y"];
    int inked = 0;
    for (int dy = 4; dy <= 16; dy += 2) {
      for (int dx = 4; dx <= 16; dx += 2) inked += rgb_at(r, scale, x + dx, y + dy) != std::array<int, 3>{255, 255, 255};
    }
    EXPECT_GT(inked, 20) << "the icon is drawn in the box listed, above and right of /Rect";
  }
  // Changed, the note becomes an object of its own in the same place of
  // /Annots, with its icon where it was; the highlight is deleted by its
  // place; both undo.
  ok("pdf_annotate_update", {{"doc", doc}, {"id", all[0]["id"]}, {"spec", {{"contents", "Changed here"}}}});
  Json changed = list(doc);
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0]["contents"], "Changed here");
  EXPECT_FALSE(changed[0]["id"].get<std::string>().starts_with("i")) << changed[0].dump();
  EXPECT_EQ(changed[0]["rect"], all[0]["rect"]);
  EXPECT_EQ(changed[1]["id"], all[1]["id"]) << "the others keep their names";
  ok("pdf_annotate_delete", {{"doc", doc}, {"ids", {changed[1]["id"]}}});
  Json left = list(doc);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1]["kind"], "ink");
  const auto saved = dir_ / "annotated-edited.pdf";
  ok("pdf_save_as", {{"doc", doc}, {"path", saved}});
  EXPECT_EQ(run_command("qpdf --check '" + saved.string() + "'").status, 0);
  auto json = run_command("qpdf --json=2 --json-key=pages --json-key=qpdf '" + saved.string() + "'");
  EXPECT_NE(json.output.find("\"/Contents\": \"u:Changed here\""), std::string::npos) << json.output;
  EXPECT_EQ(json.output.find("Highlight comment"), std::string::npos) << "the highlight is gone from the file";
  // A name read before the edit that moved things reaches nothing else.
  EXPECT_EQ(code("pdf_annotate_update", {{"doc", doc}, {"id", all[1]["id"]}, {"spec", {{"contents", "x"}}}}),
            "ANNOTATION_NOT_FOUND");
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  Json back = list(doc);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0]["contents"], all[0]["contents"]);
  EXPECT_EQ(back[0]["id"], all[0]["id"]);

  uint32_t other = h().open(real_fixture("040_annotation.pdf"));
  Json listed = list(other);
  std::vector<std::string> kinds;
  for (const auto& a : listed) kinds.push_back(a["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"note", "note", "highlight", "squiggly", "underline", "strikeout"}));
  // Edit and delete on it, each undoable.
  const std::string id = listed[2]["id"];
  ok("pdf_annotate_update", {{"doc", other}, {"id", id}, {"spec", {{"color", "#00ff00"}}}});
  EXPECT_EQ(list(other)[2]["color"], "#00ff00");
  ok("pdf_annotate_delete", {{"doc", other}, {"ids", {listed[0]["id"], listed[5]["id"]}}});
  EXPECT_EQ(list(other).size(), 4u);
  ok("pdf_undo", {{"doc", other}});
  EXPECT_EQ(list(other).size(), 6u);
}

TEST_F(AnnotateRealFiles, EncryptedDocumentsStayEncrypted) {
  struct Case {
    const char* file;
    const char* password;
  };
  for (const Case& c :
       {Case{"Fpdf_SetProtection.pdf", "123"}, Case{"libreoffice-writer-password.pdf", "openpassword"}}) {
    uint32_t doc = h().open(real_fixture(c.file), c.password);
    const std::string id = add(doc, {{"kind", "freetext"}, {"rect", {50, 50, 200, 40}}, {"contents", "Secret note"}});
    ASSERT_FALSE(id.empty()) << c.file;
    ok("pdf_annotate_update", {{"doc", doc}, {"id", id}, {"spec", {{"contents", "Changed"}}}});
    EXPECT_EQ(list(doc).back()["contents"], "Changed") << c.file;
    Json s = state(doc);
    EXPECT_TRUE(s["encrypted"].get<bool>()) << c.file;
    auto out = dir_ / (std::string("enc-") + c.file);
    ok("pdf_save_as", {{"doc", doc}, {"path", out}});
    // The saved file still needs its password, and shows the annotation.
    auto locked = run_command("qpdf --check '" + out.string() + "' 2>&1");
    EXPECT_NE(locked.status, 0) << c.file;
    auto check = run_command("qpdf --password='" + std::string(c.password) + "' --check '" + out.string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    uint32_t again = h().open(out, c.password);
    EXPECT_EQ(list(again).back()["contents"], "Changed");
    ok("pdf_annotate_delete", {{"doc", again}, {"ids", {id}}});
    ok("pdf_undo", {{"doc", again}});
    EXPECT_EQ(list(again).back()["id"], id);
  }
}

// An annotation written directly into /Annots keeps its id across a plain
// save and a reopen, whatever form its strings take in the file: a text in
// PDFDocEncoding above 127 written literal, an ASCII text written in hex.
// The listing reads the file's own form, the save writes the form the bytes
// call for.
TEST_F(AnnotateRealFiles, DirectAnnotationKeepsItsIdAcrossASave) {
  struct Case {
    const char* name;
    std::string contents;  // as written in the file
    const char* listed;    // as listed
  };
  const Case cases[] = {
      {"literal-high", "(Caf\xE9 d\xE9j\xE0 vu)", "Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu"},
      {"hex-ascii", "<4E6F7465>", "Note"},
      {"literal-ascii", "(Plain note)", "Plain note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MiniPdf pdf;
    PageSpec page;
    page.annots = "<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents " + c.contents + " >>";
    pdf.add_page(page);
    const uint32_t doc = open_bytes(pdf.build(), std::string(c.name) + ".pdf");
    const Json before = list(doc);
    ASSERT_EQ(before.size(), 1u);
    const std::string id = before[0]["id"];
    ASSERT_TRUE(id.starts_with("i0.0.")) << id;
    EXPECT_EQ(before[0]["contents"], c.listed);
    const auto saved = dir_ / (std::string(c.name) + "-saved.pdf");
    ok("pdf_save_as", {{"doc", doc}, {"path", saved}});
    auto check = run_command("qpdf --check '" + saved.string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(list(doc)[0]["id"], id) << "the saved document names it as before";
    const uint32_t again = h().open(saved);
    const Json reopened = list(again);
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0]["id"], id) << "the reopened file names it as before";
    EXPECT_EQ(reopened[0]["contents"], c.listed);
    // The id read before the save still reaches it.
    ok("pdf_annotate_update", {{"doc", doc}, {"id", id}, {"spec", {{"contents", "Changed"}}}});
    EXPECT_EQ(list(doc)[0]["contents"], "Changed");
    ok("pdf_annotate_delete", {{"doc", again}, {"ids", {id}}});
    EXPECT_TRUE(list(again).empty());
  }
}

TEST_F(AnnotateRealFiles, AppearancesLandWhereTheViewPutsThem) {
  for (int rotate : {0, 90, 180, 270}) {
    MiniPdf pdf;
    PageSpec page;
    page.width = 400;
    page.height = 600;
    page.rotate = rotate;
    pdf.add_page(page);
    uint32_t doc = open_bytes(pdf.build(), "rot" + std::to_string(rotate) + ".pdf");
    ok("pdf_annotate_add",
       {{"doc", doc},
        {"page", 0},
        {"spec",
         {{"kind", "square"}, {"rect", {40, 80, 100, 60}}, {"fill", "#00ff00"}, {"color", "#0000ff"}, {"width", 4}}}});
    ok("pdf_annotate_add",
       {{"doc", doc},
        {"page", 0},
        {"spec", {{"kind", "highlight"}, {"quads", {{200, 40, 80, 20}}}, {"color", "#ff0000"}, {"opacity", 1}}}});
    const float scale = 0.5f;
    DocLook look = look_at(h(), doc, scale);
    ASSERT_EQ(look.pages.size(), 1u);
    const RenderedPage& r = look.pages[0];
    EXPECT_EQ(rgb_at(r, scale, 90, 110), (std::array<int, 3>{0, 255, 0})) << rotate;      // inside the square
    EXPECT_EQ(rgb_at(r, scale, 30, 110), (std::array<int, 3>{255, 255, 255})) << rotate;  // left of it
    EXPECT_EQ(rgb_at(r, scale, 41, 110), (std::array<int, 3>{0, 0, 255})) << rotate;      // its border
    EXPECT_EQ(rgb_at(r, scale, 240, 50), (std::array<int, 3>{255, 0, 0}))
        << rotate;  // the highlight (multiply on white)
  }
}

TEST(AnnotateInvoke, CommandsThroughQvInvokeOnRealFiles) {
  TempDir dir;
  const auto out = dir / "annotated.pdf";
  std::vector<std::string> requests;
  auto request = [&](const std::string& cmd, Json args) {
    requests.push_back(Json{{"id", requests.size() + 1}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
  };
  request("pdf_open", {{"path", real_fixture("minimal-document.pdf")}});
  request("pdf_annotate_add", {{"doc", 1}, {"page", 0}, {"spec", {{"kind", "highlight"}, {"ranges", {{0, 30}}}}}});
  request("pdf_annotate_add",
          {{"doc", 1},
           {"page", 0},
           {"spec", {{"kind", "freetext"}, {"rect", {60, 400, 200, 60}}, {"contents", "Grüße, 世界"}}}});
  request("pdf_annotate_add", {{"doc", 1}, {"page", 0}, {"spec", {{"kind", "stamp"}, {"rect", {300, 500, 160, 50}}}}});
  request("pdf_annotate_list", {{"doc", 1}});
  request("pdf_save_as", {{"doc", 1}, {"path", out}});
  auto r = run_qv_invoke(requests, {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(r.status, 0);
  std::map<size_t, Json> answers;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id")) answers[j["id"].get<size_t>()] = j;
  }
  for (size_t i = 1; i <= requests.size(); ++i) ASSERT_TRUE(answers[i].contains("ok")) << answers[i].dump();
  const Json& listed = answers[5]["ok"];
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1]["contents"], "Grüße, 世界");
  EXPECT_EQ(listed[2]["stamp"], "Approved");

  auto check = run_command("qpdf --check '" + out.string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  // poppler reads the annotations back with their texts.
  auto text = run_command("pdftotext '" + out.string() + "' - 2>&1");
  EXPECT_EQ(text.status, 0);
  auto info = run_command("pdfinfo '" + out.string() + "' 2>&1");
  EXPECT_EQ(info.status, 0) << info.output;
  auto render = run_command("pdftoppm -r 20 -png '" + out.string() + "' '" + (dir / "page").string() + "' 2>&1");
  EXPECT_EQ(render.status, 0) << render.output;
  EXPECT_EQ(render.output, "");
}

}  // namespace
}  // namespace qv::test
