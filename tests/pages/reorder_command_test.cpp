// pdf_pages_reorder through the router: PDFium's move where the page tree
// allows it, the object-model road where inner nodes pass entries on, undo
// and redo, the saved file, and the orders it refuses.

#include <algorithm>
#include <functional>

#include "pages/nested_pages.h"
#include "pages/page_fixture.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"

namespace qv::test {
namespace {

class ReorderCommand : public PageCommandTest {};

std::vector<TestPage> labelled_pages(int n) {
  std::vector<TestPage> pages;
  for (int i = 0; i < n; ++i) {
    // Each page draws a bar at a different height, so pages look different.
    pages.push_back(TestPage{.width = 200,
                             .height = 100 + 10.0f * i,
                             .content = "0 0 0 rg 10 " + std::to_string(10 + 15 * i) + " 50 10 re f"});
  }
  return pages;
}

TEST_F(ReorderCommand, SwapsPagesAsOneUndoableStep) {
  uint32_t doc = open_pages(labelled_pages(3));
  DocLook before = look_at(h(), doc);
  Json s = ok("pdf_pages_reorder", {{"doc", doc}, {"order", {2, 0, 1}}});
  EXPECT_EQ(s["revision"], 2);
  EXPECT_EQ(s["undoLabel"], "reorder_pages");
  DocLook after = look_at(h(), doc);
  EXPECT_EQ(after.pages[0], before.pages[2]);
  EXPECT_EQ(after.pages[1], before.pages[0]);
  EXPECT_EQ(after.pages[2], before.pages[1]);
  EXPECT_EQ(after.sizes[0], before.sizes[2]);

  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(look_at(h(), doc), before);
  ok("pdf_redo", {{"doc", doc}});
  EXPECT_EQ(look_at(h(), doc), after);
}

// Where each page of a saved file stands, read by qpdf: the 1-based page
// every outline entry leads to, depth first.
std::vector<int> outline_pages(const std::filesystem::path& file) {
  auto r = run_command("qpdf --json=2 --json-key=outlines '" + file.string() + "'");
  std::vector<int> pages;
  std::function<void(const Json&)> walk = [&](const Json& items) {
    for (const Json& item : items) {
      pages.push_back(item.value("destpageposfrom1", 0));
      walk(item["kids"]);
    }
  };
  walk(Json::parse(r.output)["outlines"]);
  return pages;
}

// Each page's text as pdftotext reads it.
std::vector<std::string> page_texts(const std::filesystem::path& file) {
  const std::string all = run_command("pdftotext -layout '" + file.string() + "' -").output;
  std::vector<std::string> pages;
  size_t start = 0;
  for (size_t end; (end = all.find('\f', start)) != std::string::npos; start = end + 1) {
    pages.push_back(all.substr(start, end - start));
  }
  return pages;
}

TEST_F(ReorderCommand, EveryPageKeepsWhatItShowsThroughUndoRedoAndSave) {
  struct Case {
    const char* what;
    std::filesystem::path file;
    std::vector<uint32_t> order;
  };
  write_file(dir_ / "nested.pdf", nested_pages_document());
  std::vector<uint32_t> guide_order(134);
  for (uint32_t i = 0; i < 134; ++i) guide_order[i] = i;
  std::rotate(guide_order.begin(), guide_order.begin() + 11, guide_order.begin() + 12);  // page 12 first
  std::swap(guide_order[40], guide_order[60]);
  const std::vector<Case> cases = {
      {"a flat tree", write_pdf("flat.pdf", labelled_pages(5)), {4, 2, 0, 3, 1}},
      {"inner nodes passing entries on", dir_ / "nested.pdf", {4, 2, 0, 3, 1}},
      {"a real document with an outline and links", real_fixture("reportlab-userguide.pdf"), guide_order},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t doc = h().open(c.file);
    DocLook before = look_at(h(), doc);
    Json order = c.order;
    ok("pdf_pages_reorder", {{"doc", doc}, {"order", order}});
    DocLook after = look_at(h(), doc);
    ASSERT_EQ(after.page_count, before.page_count);
    for (size_t i = 0; i < c.order.size(); ++i) {
      EXPECT_EQ(after.pages[i], before.pages[c.order[i]]) << i;
      EXPECT_EQ(after.sizes[i], before.sizes[c.order[i]]) << i;
    }
    ok("pdf_undo", {{"doc", doc}});
    EXPECT_EQ(look_at(h(), doc), before);
    ok("pdf_redo", {{"doc", doc}});
    EXPECT_EQ(look_at(h(), doc), after);

    auto out = dir_ / "reordered.pdf";
    ok("pdf_save_as", {{"doc", doc}, {"path", out.string()}});
    EXPECT_EQ(run_command("qpdf --check '" + out.string() + "' >/dev/null 2>&1; echo $?").output, "0\n");
    EXPECT_EQ(run_command("qpdf --show-npages '" + out.string() + "'").output,
              std::to_string(c.order.size()) + "\n");
    const auto texts = page_texts(c.file);
    const auto saved_texts = page_texts(out);
    ASSERT_EQ(saved_texts.size(), c.order.size());
    for (size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(saved_texts[i], texts[c.order[i]]) << i;
    std::vector<int> moved_to(c.order.size());
    for (size_t i = 0; i < c.order.size(); ++i) moved_to[c.order[i]] = static_cast<int>(i) + 1;
    std::vector<int> expected;
    for (int page : outline_pages(c.file)) expected.push_back(page > 0 ? moved_to[size_t(page - 1)] : page);
    EXPECT_EQ(outline_pages(out), expected);
    ok("pdf_close", {{"doc", doc}});
  }
}

// PDFium writes the numbers of every page dictionary it rewrites as its f32
// (595.2756 as 595.27557): other readers, which read doubles, then draw the
// page a little differently. The pages an edit moved or left alone keep
// every number digit for digit, and draw as they did.
TEST_F(ReorderCommand, PageEditsKeepEveryNumberAsRead) {
  struct Case {
    const char* cmd;
    Json args;
    int kept_from, kept_to;  // a page drawn as it was: 1-based, in the input and in the saved file
    size_t boxes;            // boxes as wide as the page (the crop adds one, its sides kept)
  };
  const Case cases[] = {
      {"pdf_pages_reorder", {{"order", {2, 0, 1}}}, 3, 1, 3},
      {"pdf_pages_rotate", {{"pages", {0}}, {"degrees", 90}}, 2, 2, 3},
      {"pdf_pages_crop", {{"pages", {1}}, {"margins", {{"top", 10}}}}, 3, 3, 4},
  };
  test::MiniPdf pdf;
  for (int i = 0; i < 3; ++i) {
    pdf.add_page({.width = 595.2756,
                  .height = 841.8898,
                  .content = "0 0 0 rg 585.3 " + std::to_string(20 + 40 * i) + " 9.9756 30 re f\n" +
                             test::text_line(72, 700, 12, "Page " + std::to_string(i + 1))});
  }
  const std::filesystem::path input = dir_ / "a4.pdf";
  write_file(input, pdf.build());
  const std::vector<GreyPage> drawn = render_grey_pages(input.string(), Renderer::poppler, 72);
  ASSERT_EQ(drawn.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const uint32_t doc = h().open(input);
    Json args = c.args;
    args["doc"] = doc;
    ok(c.cmd, args);
    const std::filesystem::path saved = dir_ / (std::string(c.cmd) + ".pdf");
    ok("pdf_save_as", {{"doc", doc}, {"path", saved.string()}});
    ok("pdf_close", {{"doc", doc}});
    const std::string text = run_command("qpdf --qdf --object-streams=disable '" + saved.string() + "' -").output;
    EXPECT_EQ(text.find("595.2755"), std::string::npos);
    EXPECT_EQ(text.find("841.8897"), std::string::npos);
    size_t widths = 0;
    for (size_t at = text.find("595.2756\n"); at != std::string::npos; at = text.find("595.2756\n", at + 1)) ++widths;
    EXPECT_EQ(widths, c.boxes);
    const std::vector<GreyPage> now = render_grey_pages(saved.string(), Renderer::poppler, 72);
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[size_t(c.kept_to - 1)].pixels, drawn[size_t(c.kept_from - 1)].pixels);
  }
}

TEST_F(ReorderCommand, KeepingEveryPageInPlaceRecordsNothing) {
  uint32_t doc = open_pages(labelled_pages(3));
  Json s = ok("pdf_pages_reorder", {{"doc", doc}, {"order", {0, 1, 2}}});
  EXPECT_EQ(s["revision"], 1);
  EXPECT_EQ(s["canUndo"], false);
}

TEST_F(ReorderCommand, RefusesOrdersThatAreNotPermutations) {
  uint32_t doc = open_pages(labelled_pages(3));
  for (Json order : {Json{0, 0, 2}, Json{0, 1}, Json{0, 1, 3}, Json::array()}) {
    EXPECT_EQ(code("pdf_pages_reorder", {{"doc", doc}, {"order", order}}), "INVALID_ORDER") << order.dump();
  }
  EXPECT_EQ(state(doc)["revision"], 1);
  EXPECT_EQ(code("pdf_pages_reorder", {{"doc", 99999}, {"order", {0}}}), "DOCUMENT_NOT_FOUND");
}

TEST_F(ReorderCommand, EncryptedRealDocumentStaysEncryptedAndReopens) {
  uint32_t doc = h().open(real_fixture("Fpdf_SetProtection.pdf"), "123");
  // A one-page document: reorder a copy that has two pages.
  Json s = ok("pdf_pages_duplicate", {{"doc", doc}, {"pages", {0}}});
  ASSERT_EQ(s["pageCount"], 2);
  s = ok("pdf_pages_reorder", {{"doc", doc}, {"order", {1, 0}}});
  EXPECT_EQ(s["encrypted"], true);
  auto out = dir_ / "reordered.pdf";
  ok("pdf_save_as", {{"doc", doc}, {"path", out.string()}});
  EXPECT_EQ(code("pdf_open", {{"path", out.string()}}), "PASSWORD_REQUIRED");
  EXPECT_EQ(ok("pdf_open", {{"path", out.string()}, {"password", "123"}})["pageCount"], 2);
}

TEST_F(ReorderCommand, RealMultiPageDocument) {
  uint32_t doc = h().open(real_fixture("pdflatex-4-pages.pdf"));
  DocLook before = look_at(h(), doc);
  ok("pdf_pages_reorder", {{"doc", doc}, {"order", {3, 2, 1, 0}}});
  DocLook after = look_at(h(), doc);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after.pages[i], before.pages[3 - i]);
}

}  // namespace
}  // namespace qv::test
