// Deleting, duplicating and inserting blank pages through the router, and
// the undo of every in-place page command.

#include <array>
#include <cstdio>
#include <sstream>

#include "page_fixture.h"
#include "support/image_files.h"

namespace qv::test {
namespace {

// Sends page edits through the router and checks the state each command answers: page widths,
// revision, undo label and flags. Numbered pages differ in width, so a list of widths shows which
// pages are left and in what order. Refused commands must leave the revision as it was. Two longer
// tests run many edits: one compares the answered page sizes with those another program reads from
// the saved file, the other undoes and redoes each edit and compares what the document shows.
class PageEditTest : public PageCommandTest {};

TEST_F(PageEditTest, DeleteKeepsTheOtherPagesInOrder) {
  uint32_t doc = open_pages(numbered_pages(5));
  // The indexes name pages as they stood before the command: 2 and 0 remove the widths 220 and
  // 200, whatever their order in the list.
  Json s = ok("pdf_pages_delete", {{"doc", doc}, {"pages", {2, 0}}});
  EXPECT_EQ(widths(s), (std::vector<int>{210, 230, 240}));
  // Opening gives revision 1, and one command makes one step however many pages it removes.
  EXPECT_EQ(s["revision"], 2);
  EXPECT_EQ(s["undoLabel"], "delete_pages");
  EXPECT_TRUE(s["canUndo"].get<bool>());
  EXPECT_TRUE(s["dirty"].get<bool>());
  Json undone = ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(widths(undone), (std::vector<int>{200, 210, 220, 230, 240}));
}

TEST_F(PageEditTest, DeleteRefusals) {
  uint32_t one = open_pages(numbered_pages(1), "one.pdf");
  uint32_t two = open_pages(numbered_pages(2), "two.pdf");
  // In the second row three indexes name only two different pages; the rule counts pages, not
  // entries, and so still sees the whole document.
  struct Case {
    uint32_t doc;
    std::vector<uint32_t> pages;
    std::string code;
  } cases[] = {
      {one, {0}, "CANNOT_DELETE_ALL_PAGES"},
      {two, {0, 1, 1}, "CANNOT_DELETE_ALL_PAGES"},
      {two, {}, "NO_PAGES"},
      {two, {0, 2}, "PAGE_OUT_OF_RANGE"},  // the range check comes before the all-pages rule
      {999, {0}, "DOCUMENT_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code("pdf_pages_delete", {{"doc", c.doc}, {"pages", c.pages}}), c.code);
  }
  EXPECT_EQ(state(two)["revision"], 1);
  EXPECT_EQ(state(two)["pageCount"], 2);
}

TEST_F(PageEditTest, DuplicatePutsEachCopyAfterItsPage) {
  uint32_t doc = open_pages(numbered_pages(3));
  // Each copy goes right behind its own page, so the copies are not gathered at the end, and the
  // order of the list does not matter.
  EXPECT_EQ(widths(ok("pdf_pages_duplicate", {{"doc", doc}, {"pages", {2, 0}}})),
            (std::vector<int>{200, 200, 210, 220, 220}));
  // A repeated index makes one copy, not two. Index 1 is by now the first copy, 200 wide, so a
  // third page of that width appears.
  Json s = ok("pdf_pages_duplicate", {{"doc", doc}, {"pages", {1, 1}}});
  EXPECT_EQ(widths(s), (std::vector<int>{200, 200, 200, 210, 220, 220}));
  EXPECT_EQ(s["undoLabel"], "duplicate_pages");
  // The copy carries the page's content.
  DocLook look = look_at(h(), doc);
  EXPECT_EQ(look.pages[0], look.pages[1]);
  EXPECT_EQ(look.pages[4], look.pages[5]);
  // Shows that the comparison can tell pages apart; without it the two checks above would also
  // pass if all pages looked alike.
  EXPECT_NE(look.pages[3], look.pages[4]);
}

TEST_F(PageEditTest, DuplicateInAnEncryptedDocument) {
  uint32_t doc = h().open(real_fixture("libreoffice-writer-password.pdf"), "openpassword");
  Json s = ok("pdf_pages_duplicate", {{"doc", doc}, {"pages", {0}}});
  EXPECT_EQ(s["pageCount"], 2);
  // The edit must not drop the encryption the file was opened with.
  EXPECT_TRUE(s["encrypted"].get<bool>());
  DocLook look = look_at(h(), doc);
  EXPECT_EQ(look.pages[0], look.pages[1]);
}

TEST_F(PageEditTest, InsertBlankPage) {
  uint32_t doc = open_pages(numbered_pages(2));
  // The new page takes the index given in "at", and the pages from there on move back by one.
  Json s = ok("pdf_pages_insert_blank", {{"doc", doc}, {"at", 0}, {"width", 595}, {"height", 842}});
  EXPECT_EQ(widths(s), (std::vector<int>{595, 200, 210}));
  EXPECT_EQ(s["pageSizes"][0][1], 842.0);
  EXPECT_EQ(s["undoLabel"], "insert_blank_page");
  // An index equal to the page count appends. 36 and 14400 are the smallest and largest sides
  // allowed, and both ends are included.
  s = ok("pdf_pages_insert_blank", {{"doc", doc}, {"at", 3}, {"width", 36}, {"height", 14400}});
  EXPECT_EQ(widths(s), (std::vector<int>{595, 200, 210, 36}));
  // Sizes need not be whole. 100.5 has an exact binary form, so the check below can ask for
  // equality.
  s = ok("pdf_pages_insert_blank", {{"doc", doc}, {"at", 1}, {"width", 100.5}, {"height", 200.25}});
  EXPECT_EQ(s["pageSizes"][1][0], 100.5);
  EXPECT_EQ(widths(ok("pdf_undo", {{"doc", doc}})), (std::vector<int>{595, 200, 210, 36}));
}

TEST_F(PageEditTest, InsertBlankRefusals) {
  uint32_t doc = open_pages(numbered_pages(2));
  // Rows with several faults fix the order of the checks: document first, then position, then
  // size. The sizes 35.9 and 14400.5 lie just outside the limits.
  struct Case {
    uint32_t doc, at;
    float width, height;
    std::string code;
  } cases[] = {
      {doc, 3, 100, 100, "PAGE_OUT_OF_RANGE"},      {doc, 0, 35.9f, 100, "INVALID_PAGE_SIZE"},
      {doc, 0, 100, 14400.5f, "INVALID_PAGE_SIZE"}, {doc, 5, 1, 1, "PAGE_OUT_OF_RANGE"},
      {999, 5, 1, 1, "DOCUMENT_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code("pdf_pages_insert_blank", {{"doc", c.doc}, {"at", c.at}, {"width", c.width}, {"height", c.height}}),
              c.code);
  }
  // A missing size is an unreadable argument, not an error record.
  Answer a = h().call("pdf_pages_insert_blank", {{"doc", doc}, {"at", 0}, {"width", 100}});
  EXPECT_EQ(a.kind, Answer::Kind::Rejected);
  EXPECT_TRUE(a.value.is_string());
  EXPECT_EQ(state(doc)["revision"], 1);
}

// The page sizes each page edit answers, after a run of them on one
// document, are those another reader gives the pages of the file it leaves
// (the crop box, turned by the page's rotation): the edits that keep the
// size of the pages they do not touch carry those over rather than asking
// PDFium every page again.
TEST_F(PageEditTest, PageSizesAfterEachEditAreThoseOfTheFile) {
  std::vector<TestPage> pages = numbered_pages(6);
  // Heights grow by 25 while widths grow by 10, so each page has its own pair and a size carried
  // over to the wrong page shows up.
  for (size_t i = 0; i < pages.size(); ++i) pages[i].height = 300.0f + 25.0f * static_cast<float>(i);
  uint32_t doc = open_pages(pages);
  auto saved_sizes = [&](const std::filesystem::path& file) {
    std::vector<std::array<double, 2>> sizes;
    // pdfinfo prints a size line and a rotation line for each page in the range; 99 is simply more
    // than the pages used here.
    const std::string info = run_command("pdfinfo -f 1 -l 99 '" + file.string() + "'").output;
    std::istringstream lines(info);
    std::string line;
    double w = 0, h = 0;
    while (std::getline(lines, line)) {
      if (std::sscanf(line.c_str(), "Page %*d size: %lf x %lf", &w, &h) == 2) sizes.push_back({w, h});
      int rot = 0;
      // The rotation line follows the size line of the same page, so the last entry is the page
      // meant. At 90 or 270 degrees the sides change places; at 0 or 180 they stay.
      if (std::sscanf(line.c_str(), "Page %*d rot: %d", &rot) == 1 && rot % 180 != 0) {
        std::swap(sizes.back()[0], sizes.back()[1]);
      }
    }
    return sizes;
  };
  // Each edit works on the result of the one before. The delete leaves four of six pages, which is
  // why the last order has four entries.
  const std::vector<std::pair<std::string, Json>> edits = {
      {"pdf_pages_rotate", {{"pages", {1, 4}}, {"degrees", 90}}},
      {"pdf_pages_crop", {{"pages", {2}}, {"margins", {{"top", 30}, {"left", 12.5}}}}},
      {"pdf_pages_reorder", {{"order", {5, 2, 0, 3, 1, 4}}}},
      {"pdf_pages_delete", {{"pages", {0, 3}}}},
      {"pdf_pages_rotate", {{"pages", {0}}, {"degrees", 270}}},
      {"pdf_pages_reorder", {{"order", {1, 0, 3, 2}}}},
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(edits[i].first + " (edit " + std::to_string(i + 1) + ")");
    Json args = edits[i].second;
    args["doc"] = doc;
    const Json s = ok(edits[i].first, args);
    // Each step gets its own file, so what is read back can only come from the save just made.
    const auto out = dir_ / ("sizes-" + std::to_string(i) + ".pdf");
    ok("pdf_save_as", {{"doc", doc}, {"path", out.string()}});
    const auto expected = saved_sizes(out);
    ASSERT_EQ(s["pageSizes"].size(), expected.size());
    for (size_t p = 0; p < expected.size(); ++p) {
      EXPECT_NEAR(s["pageSizes"][p][0].get<double>(), expected[p][0], 0.01) << "page " << p;
      EXPECT_NEAR(s["pageSizes"][p][1].get<double>(), expected[p][1], 0.01) << "page " << p;
    }
  }
}

// Every in-place page command, then undo: the page count, the sizes and the
// pixels are those of before, on a generated document and on a real one.
TEST_F(PageEditTest, UndoRestoresEveryEdit) {
  auto other = write_pdf("other.pdf", numbered_pages(2));
  auto image = dir_ / "pixel.png";
  write_file(image, make_png(40, 30, PngKind::Rgba));
  struct Edit {
    std::string cmd;
    Json args;
  };
  // Every edit is undone before the next, so all of them start from the same four pages and their
  // indexes need not allow for each other.
  std::vector<Edit> edits = {
      {"pdf_pages_rotate", {{"pages", {0, 1}}, {"degrees", 90}}},
      {"pdf_pages_delete", {{"pages", {1}}}},
      {"pdf_pages_duplicate", {{"pages", {0, 2}}}},
      {"pdf_pages_insert_blank", {{"at", 1}, {"width", 300}, {"height", 200}}},
      {"pdf_pages_insert_files", {{"at", 1}, {"paths", {other.string(), image.string()}}}},
      {"pdf_pages_crop", {{"pages", {0, 2}}, {"margins", {{"top", 30}, {"left", 12.5}}}}},
      {"pdf_pages_resize", {{"pages", {0, 1}}, {"width", 400}, {"height", 500}}},
  };
  std::vector<std::filesystem::path> sources = {write_pdf("gen.pdf", numbered_pages(4)),
                                                real_fixture("pdflatex-4-pages.pdf")};
  for (const auto& source : sources) {
    uint32_t doc = h().open(source);
    // Taken once for each document, not before each edit, so anything an undo leaves behind also
    // fails the edits that follow.
    DocLook before = look_at(h(), doc);
    for (const auto& edit : edits) {
      SCOPED_TRACE(edit.cmd + " on " + source.filename().string());
      Json args = edit.args;
      args["doc"] = doc;
      ok(edit.cmd, args);
      DocLook after = look_at(h(), doc);
      // Without a visible change the undo check below would prove nothing.
      EXPECT_NE(after, before);
      ok("pdf_undo", {{"doc", doc}});
      EXPECT_EQ(look_at(h(), doc), before);
      Json s = state(doc);
      // Nothing was saved in between, so going back to the opened state also makes the document
      // unchanged again.
      EXPECT_FALSE(s["dirty"].get<bool>());
      EXPECT_EQ(s["redoLabel"], edit.cmd == "pdf_pages_rotate"          ? "rotate_pages"
                                : edit.cmd == "pdf_pages_delete"         ? "delete_pages"
                                : edit.cmd == "pdf_pages_duplicate"      ? "duplicate_pages"
                                : edit.cmd == "pdf_pages_insert_blank"   ? "insert_blank_page"
                                : edit.cmd == "pdf_pages_insert_files"   ? "insert_pages"
                                : edit.cmd == "pdf_pages_crop"           ? "crop_pages"
                                                                         : "resize_pages");
      // Redo brings the edit back.
      ok("pdf_redo", {{"doc", doc}});
      EXPECT_EQ(look_at(h(), doc), after);
      // Undoes the redone edit, so that the next one starts from the original pages again.
      ok("pdf_undo", {{"doc", doc}});
    }
  }
}

}  // namespace
}  // namespace qv::test
