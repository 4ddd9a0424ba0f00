// pdf_pages_reorder through the router: the object-model road of the edit
// commit, undo and redo, and the orders it refuses.

#include "pages/page_fixture.h"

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
