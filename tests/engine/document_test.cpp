// The document registry, the edit commit and undo/redo, driven directly on a
// context owned by the test thread (the engine thread does the same).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/doc_state.h"
#include "pdf/engine/content.h"
#include "base/json.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/object_model.h"
#include "pdf/model/qpdf_reader.h"
#include "pdf/pages/delete.h"
#include "pdf/pages/rotate.h"
#include "pdf/view/render.h"
#include "support/engine_probe.h"
#include "support/pdf_builder.h"
#include "support/pdf_fixture.h"
#include "support/pdfium_probe.h"
#include "support/test_support.h"

namespace qv {
namespace {

struct Engine : ::testing::Test {
  EngineContext ctx;
  void SetUp() override {
    ctx.pdfium = pdfium::load_pdfium(std::nullopt);
    ASSERT_TRUE(ctx.pdfium) << ctx.pdfium.error();
  }
  uint32_t open(std::vector<uint8_t> bytes, std::optional<std::string> password = std::nullopt) {
    auto s = open_document(ctx, std::move(bytes), "/t/doc.pdf", "doc.pdf", std::move(password));
    EXPECT_TRUE(s) << (s ? "" : s.error().code);
    return s ? s->id : 0;
  }
  int rotation(uint32_t id, int page) {
    auto p = ctx.documents.at(id).pdf.load_page(page);
    return pdfium::api().FPDFPage_GetRotation(p.get());
  }
};

TEST_F(Engine, OpeningGivesIdsInOrderAndAFailedOpenUsesNone) {
  uint32_t a = open(test::make_pdf_bytes({.pages = 2}));
  auto bad = open_document(ctx, {'x'}, "/t/x.pdf", "x.pdf", std::nullopt);
  EXPECT_EQ(bad.error().code, "NOT_A_PDF");
  uint32_t b = open(test::make_pdf_bytes({.pages = 2}));
  EXPECT_EQ(b, a + 1);
  auto s = document_state(ctx, a).value();
  EXPECT_EQ(dump_json(doc_state_to_json(s)).substr(0, 60), R"({"id":1,"name":"doc.pdf","path":"/t/doc.pdf","revision":1,"p)");
  EXPECT_EQ(doc_state_to_json(s)["pageSizes"].dump(), "[[612.0,792.0],[612.0,792.0]]");
  EXPECT_TRUE(close_document(ctx, a));
  EXPECT_FALSE(close_document(ctx, a));
  EXPECT_EQ(document_state(ctx, a).error().code, "DOCUMENT_NOT_FOUND");
}

// An open reads a file whose cross-reference stands for it no further than
// its trailer and catalog beside PDFium: PDFium holds the file's own bytes,
// and the walk of its page tree for damage waits for the first save. A file
// holding an object that does not read as one value (a stream written
// inside a page's dictionary, which readers repair each in their own way) is
// walked and read through its repair at open, as a file whose
// cross-reference does not stand is.
TEST_F(Engine, TheOpenWalksThePageTreeOnlyWhereTheFileShowsDamage) {
  auto two_pages_with = [](const std::string& extra) {
    return test::pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 200] >>",
                                  "<< /Type /Page /Parent 2 0 R" + extra + " >>",
                                  "<< /Type /Page /Parent 2 0 R >>"});
  };
  const auto sound = two_pages_with("");
  const auto damaged = two_pages_with(
      " /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /AP << /N << /Length 0 >>\nstream\nendstream>> >>]");
  const uint32_t a = open(sound);
  const uint32_t b = open(damaged);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(ctx.documents.at(a).content->walk_pending);
  EXPECT_EQ(*ctx.documents.at(a).pdf.source().pieces().front(), sound);
  EXPECT_FALSE(ctx.documents.at(b).content->walk_pending);
  EXPECT_NE(*ctx.documents.at(b).pdf.source().pieces().front(), damaged);
  EXPECT_EQ(ctx.documents.at(b).page_count(), 2u);
  test::TempDir dir;
  ASSERT_TRUE(save_document(ctx, a, dir / "saved.pdf"));
  EXPECT_FALSE(ctx.documents.at(a).content->walk_pending);
  EXPECT_EQ(*ctx.documents.at(a).pdf.source().pieces().front(), sound) << "nothing to repair";
}

// The pages a page tree holds, as readers that walk /Kids show them, are
// the pages an open shows, whatever the root's /Count says: PDFium takes a
// /Count as it stands, so a /Count the tree does not hold has the tree
// walked at open. A save then writes the same pages, which qpdf, poppler
// and mupdf count alike. A page named a few times in /Kids is that many
// pages, as qpdf and mupdf show it. (A /Count above what the tree holds is
// shown with the lost pages empty, as other readers show it: not here.)
TEST_F(Engine, AnOpenShowsThePagesThePageTreeHolds) {
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>";
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    size_t pages;
    bool repeats = false;
  };
  const Case cases[] = {
      {"root /Count 1 over three kids",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 1 >>", page, page, page},
       3},
      {"root /Count 1 over a node of three",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 200] >>",
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 200] >>",
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 200] >>"},
       3},
      {"a page named three times",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R 3 0 R] /Count 3 >>", page},
       3,
       true},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = open(test::pdf_from_bodies(c.bodies));
    ASSERT_TRUE(id);
    EXPECT_EQ(ctx.documents.at(id).page_count(), c.pages) << "at open";
    const auto saved = dir / "saved.pdf";
    ASSERT_TRUE(save_document(ctx, id, saved));
    EXPECT_EQ(ctx.documents.at(id).page_count(), c.pages) << "after the save";
    const std::string path = saved.string();
    // A page named again stays so in the file (qpdf warns of it, and reads
    // it as a copy); nothing else is amiss.
    const auto check = test::run_command("qpdf --check '" + path + "' 2>&1");
    if (c.repeats) {
      EXPECT_EQ(check.status, 3) << check.output;
      EXPECT_NE(check.output.find("appears more than once in the pages tree"), std::string::npos) << check.output;
    } else {
      EXPECT_EQ(check.status, 0) << check.output;
    }
    EXPECT_EQ(test::run_command("qpdf --show-npages '" + path + "'").output, std::to_string(c.pages) + "\n");
    const std::string info = test::run_command("pdfinfo '" + path + "' 2>&1").output;
    EXPECT_NE(info.find("Pages:           " + std::to_string(c.pages) + "\n"), std::string::npos) << info;
    const std::string mutool = test::run_command("mutool info '" + path + "' 2>&1").output;
    EXPECT_NE(mutool.find("Pages: " + std::to_string(c.pages) + "\n"), std::string::npos) << mutool;
    close_document(ctx, id);
  }
}

// A tree whose kids name pages they named before massively (a page listed
// hundreds of thousands of times, which other readers refuse or stall on)
// is refused at open with a sentence that says so, quickly, whatever its
// /Count; a page named no more often than the limit still opens.
TEST_F(Engine, AnOpenRefusesAPageTreeThatNamesItsPagesOverAndOver) {
  auto named = [](size_t times, const std::string& count) {
    std::string kids;
    kids.reserve(times * 6);
    for (size_t i = 0; i < times; ++i) kids += "3 0 R ";
    return test::pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>"});
  };
  for (const std::string count : {"200000", "1"}) {
    SCOPED_TRACE("/Count " + count);
    auto refused = open_document(ctx, named(200000, count), "/t/doc.pdf", "doc.pdf", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "OPEN_FAILED");
    EXPECT_NE(refused.error().message.find("page tree lists the same pages over and over"), std::string::npos)
        << refused.error().message;
  }
  const size_t limit = model::kMaxRepeatedPageKids;
  EXPECT_FALSE(open_document(ctx, named(limit + 2, std::to_string(limit + 2)), "/t/doc.pdf", "doc.pdf", std::nullopt));
  const uint32_t id = open(named(limit + 1, std::to_string(limit + 1)));
  ASSERT_TRUE(id);
  EXPECT_EQ(ctx.documents.at(id).page_count(), limit + 1);
}

// The first save of a file that reads as its cross-reference says walks its
// page tree and reads its model object by object, in one pass, whether it
// packs its objects by the score or by the thousand: the model the walk
// read becomes the content's, and the save writes it.
TEST_F(Engine, TheFirstSaveOfAFileThatReadsStraightReadsItObjectByObject) {
  for (int packed_objects : {20, 1500}) {
    SCOPED_TRACE(std::to_string(packed_objects) + " objects packed");
    const auto packed = test::pdf_packed_in_one_stream(packed_objects, true);
    const uint32_t id = open(packed);
    ASSERT_TRUE(id);
    const Document& d = ctx.documents.at(id);
    ASSERT_TRUE(d.content->walk_pending);
    ASSERT_FALSE(d.content->model);
    test::TempDir dir;
    ASSERT_TRUE(save_document(ctx, id, dir / "saved.pdf"));
    EXPECT_FALSE(d.content->walk_pending);
    EXPECT_EQ(*d.pdf.source().pieces().front(), packed) << "nothing to repair";
    ASSERT_TRUE(d.content->model);
    EXPECT_FALSE(d.content->model_repaired);
    // Keys in the file's order: not qpdf's reading, which hands them over sorted.
    const model::Object* catalog = d.content->model->get(model::ObjectId{3, 0});
    ASSERT_TRUE(catalog && catalog->as_dict());
    EXPECT_EQ(catalog->as_dict()->begin()->first, "Type");
    const std::string saved = (dir / "saved.pdf").string();
    EXPECT_EQ(test::run_command("qpdf --check " + saved + " >/dev/null").status, 0);
    const std::string info = test::run_command("pdfinfo " + saved).output;
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("Page rot:        90"), std::string::npos) << info;
  }
}

// The first save walks a file whose page tree reads straight object by
// object; PDFium, which counts as many pages as that regular tree holds, is
// not made to load each page to tell that it holds them: the pages it loads
// stay in its document (for 10,000 pages more memory than the model the
// walk reads, and a fifth of a save's peak). PDFium's own heaps are
// weighed before and after the save.
TEST_F(Engine, TheFirstSaveOfAPlainTreeLoadsNoPageInPdfium) {
  constexpr int kPages = 600;
  const uint32_t id = open(test::pdf_with_text_pages(kPages));
  ASSERT_TRUE(id);
  const Document& d = ctx.documents.at(id);
  ASSERT_TRUE(d.content->walk_pending);
  const size_t before = pdfium::heap_in_use();
  ASSERT_GT(before, 0u) << "PDFium's heaps are out of sight";
  test::TempDir dir;
  ASSERT_TRUE(save_document(ctx, id, dir / "saved.pdf"));
  EXPECT_FALSE(d.content->walk_pending);
  ASSERT_TRUE(d.content->model) << "the walk read the model";
  const size_t after = pdfium::heap_in_use();
  // Each page PDFium loads holds a kilobyte and more; a page it does not
  // load, nothing.
  EXPECT_LT(after, before + kPages * 100) << "PDFium grew by " << (after - before) << " bytes";
  const std::string saved = (dir / "saved.pdf").string();
  EXPECT_EQ(test::run_command("qpdf --check " + saved + " >/dev/null").status, 0);
  EXPECT_NE(test::run_command("pdfinfo " + saved).output.find("Pages:           " + std::to_string(kPages)),
            std::string::npos);
}

// An open gives each page the size it is shown at: its MediaBox cut to its
// CropBox, turned by its /Rotate. Where the file and its page tree are
// plain, the sizes are read from the tree rather than by PDFium loading
// every page; a page whose entries are not plain, and every page of a tree
// some reader could walk otherwise (a node without its type), is measured
// by PDFium. Either way the sizes are PDFium's own, and those of the plain
// pages are the ones pdfinfo reads.
TEST_F(Engine, AnOpenGivesEachPageTheSizeItIsShownAt) {
  struct Page {
    std::string entries;
    std::optional<std::pair<float, float>> plain;  // the size, where the entries are plain
  };
  const Page pages[] = {
      {"", std::pair{200.f, 300.f}},  // the node's box and quarter turn
      {" /Rotate -270 /MediaBox [10 20 110.5 220.25]", std::pair{200.25f, 100.5f}},
      {" /Rotate 0 /MediaBox {box} /CropBox [50 50 250 100]", std::pair{200.f, 50.f}},
      {" /MediaBox [300 200 0 0] /Rotate 180", std::pair{300.f, 200.f}},
      {" /Rotate 45", std::nullopt},
      {" /Rotate 90.0", std::nullopt},
      {" /CropBox [400 400 500 500] /Rotate 0", std::nullopt},  // outside the MediaBox
      {" /MediaBox [0 0 300] /Rotate 0", std::nullopt},
  };
  for (const std::string node_type : {" /Type /Pages", ""}) {
    SCOPED_TRACE(node_type.empty() ? "a node without its type" : "a plain tree");
    const std::string box_ref = std::to_string(std::size(pages) + 3) + " 0 R";
    std::string kids;
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    for (const Page& page : pages) {
      std::string entries = page.entries;
      if (auto at = entries.find("{box}"); at != std::string::npos) entries.replace(at, 5, box_ref);
      kids += std::to_string(bodies.size() + 1) + " 0 R ";
      bodies.push_back("<< /Type /Page /Parent 2 0 R" + entries + " >>");
    }
    bodies[1] = "<<" + node_type + " /Kids [" + kids + "] /Count " + std::to_string(std::size(pages)) +
                " /MediaBox [0 0 300 200] /Rotate 90 >>";
    bodies.push_back("[0 0 400 500]");
    const std::vector<uint8_t> bytes = test::pdf_from_bodies(bodies);
    const auto pdfium = test::pdfium_view(bytes);
    ASSERT_TRUE(pdfium);
    const uint32_t id = open(bytes);
    ASSERT_TRUE(id);
    const std::vector<PageSize>& sizes = ctx.documents.at(id).page_sizes;
    ASSERT_EQ(sizes.size(), std::size(pages));
    test::TempDir dir;
    test::write_file(dir / "boxes.pdf", bytes);
    const std::string info = test::run_command("pdfinfo -f 1 -l 99 " + (dir / "boxes.pdf").string()).output;
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1) + ":" + pages[i].entries);
      EXPECT_EQ(std::pair(sizes[i][0], sizes[i][1]), pdfium->sizes[i]);
      if (!pages[i].plain) continue;
      EXPECT_EQ(std::pair(sizes[i][0], sizes[i][1]), *pages[i].plain);
      // pdfinfo gives the size before the turn, and the turn.
      char head[32];
      std::snprintf(head, sizeof head, "Page %4zu ", i + 1);
      double w = 0, h = 0;
      int turn = -1;
      for (size_t at = info.find(head); at != std::string::npos; at = info.find(head, at + 1)) {
        const std::string rest = info.substr(at + std::strlen(head), 40);
        std::sscanf(rest.c_str(), "size: %lf x %lf", &w, &h);
        std::sscanf(rest.c_str(), "rot: %d", &turn);
      }
      if (turn % 180 == 90) std::swap(w, h);
      EXPECT_EQ(std::pair(float(w), float(h)), *pages[i].plain) << info;
    }
    EXPECT_TRUE(close_document(ctx, id));
  }
}

// The file named on the command line is opened ahead of its pdf_open: the
// pdf_open of the same path and bytes, without a password, takes that
// document; any other opening drops it and opens as always.
TEST_F(Engine, APreparedDocumentIsTakenOnlyByTheOpeningOfTheSameFile) {
  const std::vector<uint8_t> file = test::make_pdf_bytes({.pages = 3});
  const std::vector<uint8_t> other = test::make_pdf_bytes({.pages = 2});
  struct Case {
    const char* what;
    const std::vector<uint8_t>* opened;
    const char* path;
    std::optional<std::string> password;
    bool taken;
  };
  const Case cases[] = {
      {"the same file", &file, "/t/doc.pdf", std::nullopt, true},
      {"the same path with other bytes", &other, "/t/doc.pdf", std::nullopt, false},
      {"another path", &file, "/t/else.pdf", std::nullopt, false},
      {"with a password", &file, "/t/doc.pdf", "secret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineContext fresh;
    fresh.pdfium = ctx.pdfium;
    prepare_document(fresh, file, "/t/doc.pdf", "doc.pdf");
    ASSERT_TRUE(fresh.prepared);
    // Held here, the bytes the prepared document read tell it from any other.
    pdfium::FileBytes::Piece prepared = fresh.prepared->doc.pdf.source().pieces().front();
    auto state = open_document(fresh, *c.opened, c.path, "doc.pdf", c.password);
    ASSERT_TRUE(state) << state.error().code;
    EXPECT_EQ(state->id, 1u);
    EXPECT_EQ(state->page_count, c.opened == &file ? 3u : 2u);
    EXPECT_EQ(fresh.documents.at(1).pdf.source().pieces().front() == prepared, c.taken);
    EXPECT_FALSE(fresh.prepared) << "one opening, whichever, ends the prepared document";
  }
  // The prepared document has drawn its first page once, small, or not
  // (a second launch's file): what the reader then sees of it is what a
  // document opened afresh draws.
  const std::vector<uint8_t> guide = test::read_file(test::real_fixture("reportlab-userguide.pdf"));
  enum { afresh, prepared_drawn, prepared_only };
  std::vector<uint8_t> drawn[3];
  for (int way : {afresh, prepared_drawn, prepared_only}) {
    SCOPED_TRACE(way);
    EngineContext fresh;
    fresh.pdfium = ctx.pdfium;
    if (way != afresh) prepare_document(fresh, guide, "/t/guide.pdf", "guide.pdf", way == prepared_drawn);
    ASSERT_EQ(bool(fresh.prepared), way != afresh);
    auto state = open_document(fresh, guide, "/t/guide.pdf", "guide.pdf", std::nullopt);
    ASSERT_TRUE(state) << state.error().code;
    auto image = render_page_job(fresh, state->id, 0, 1.5f, std::nullopt, false);
    ASSERT_TRUE(image) << image.error().code;
    drawn[way] = **image;
  }
  EXPECT_TRUE(drawn[afresh] == drawn[prepared_drawn]) << "the first page differs after a prepared opening";
  EXPECT_TRUE(drawn[afresh] == drawn[prepared_only]) << "the first page differs after an opening prepared undrawn";
  // With a document open (a second launch naming a file), another file is
  // prepared, and taken by its opening; the file open already is not
  // prepared again (the window shows its tab), nor a file while another is
  // prepared.
  open(test::make_pdf_bytes());
  struct WithOneOpen {
    const char* what;
    const char* path;
    bool prepared_before;
    bool kept;
  };
  const WithOneOpen with_one_open[] = {
      {"the path open already", "/t/doc.pdf", false, false},
      {"the same path spelt otherwise", "/t/./doc.pdf", false, false},
      {"another path", "/t/second.pdf", false, true},
      {"another path while one is prepared", "/t/third.pdf", true, false},
  };
  for (const WithOneOpen& c : with_one_open) {
    SCOPED_TRACE(c.what);
    ctx.prepared.reset();
    if (c.prepared_before) prepare_document(ctx, other, "/t/before.pdf", "before.pdf");
    ASSERT_EQ(bool(ctx.prepared), c.prepared_before);
    prepare_document(ctx, file, c.path, "doc.pdf");
    ASSERT_EQ(bool(ctx.prepared), c.kept || c.prepared_before);
    EXPECT_EQ(ctx.prepared && ctx.prepared->path == c.path, c.kept);
  }
  ctx.prepared.reset();
  prepare_document(ctx, file, "/t/second.pdf", "second.pdf");
  ASSERT_TRUE(ctx.prepared);
  pdfium::FileBytes::Piece prepared = ctx.prepared->doc.pdf.source().pieces().front();
  auto second = open_document(ctx, file, "/t/second.pdf", "second.pdf", std::nullopt);
  ASSERT_TRUE(second) << second.error().code;
  EXPECT_EQ(second->id, 2u);
  EXPECT_TRUE(ctx.documents.at(2).pdf.source().pieces().front() == prepared) << "the second file was opened again";
  EXPECT_FALSE(ctx.prepared);
  // Nor from a file that asks for a password.
  EngineContext locked;
  locked.pdfium = ctx.pdfium;
  prepare_document(locked, test::read_file(test::real_fixture("libreoffice-writer-password.pdf")), "/t/p.pdf", "p.pdf");
  EXPECT_FALSE(locked.prepared);
}

TEST_F(Engine, StrayPasswordOnAnUnencryptedFileIsNotKept) {
  uint32_t id = open(test::make_pdf_bytes(), "secret");
  EXPECT_FALSE(document_state(ctx, id)->encrypted);
  uint32_t enc = open(test::read_file(test::real_fixture("libreoffice-writer-password.pdf")), "openpassword");
  EXPECT_TRUE(document_state(ctx, enc)->encrypted);
}

TEST_F(Engine, RotationAddsToEachPagesOwnAngle) {
  uint32_t id = open(test::make_pdf_bytes({.pages = 3, .rotate = 90}));
  struct Case {
    int32_t degrees;
    int expected_quarter;
  };
  // Starting at 90 degrees each time (undo in between).
  for (auto c : {Case{-90, 0}, Case{450, 2}, Case{360, 1}, Case{90, 2}, Case{-2147483610, 0}}) {
    auto s = rotate_pages_job(ctx, id, {2, 0, 2}, c.degrees);
    ASSERT_TRUE(s) << c.degrees;
    EXPECT_EQ(rotation(id, 0), c.expected_quarter) << c.degrees;
    EXPECT_EQ(rotation(id, 1), 1);
    EXPECT_EQ(rotation(id, 2), c.expected_quarter);
    ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  }
  EXPECT_EQ(rotate_pages_job(ctx, 99, {0}, 45).error().code, "INVALID_ROTATION");
  EXPECT_EQ(rotate_pages_job(ctx, 99, {}, 90).error().code, "DOCUMENT_NOT_FOUND");
  EXPECT_EQ(rotate_pages_job(ctx, id, {}, 90).error().code, "NO_PAGES");
  EXPECT_EQ(rotate_pages_job(ctx, id, {0, 3}, 90).error().code, "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(rotation(id, 0), 1);  // nothing turned by the refused calls
  auto zero = rotate_pages_job(ctx, id, {0}, 0).value();
  EXPECT_TRUE(zero.dirty);
  EXPECT_EQ(zero.undo_label, "rotate_pages");
}

TEST_F(Engine, UndoRedoAndSavingFollowTheRevisionRules) {
  test::TempDir dir;
  uint32_t id = open(test::make_pdf_bytes({.pages = 2}));
  auto rev = [&] { return document_state(ctx, id).value(); };
  ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));  // A
  ASSERT_TRUE(rotate_pages_job(ctx, id, {1}, 90));  // B
  EXPECT_EQ(rev().revision, 3u);
  ASSERT_TRUE(save_document(ctx, id, dir / "saved.pdf"));
  EXPECT_FALSE(rev().dirty);
  EXPECT_EQ(rev().name, "saved.pdf");
  EXPECT_EQ(rev().file_size, std::filesystem::file_size(dir / "saved.pdf"));
  EXPECT_EQ(rev().revision, 3u);  // saving keeps the content revision
  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  EXPECT_TRUE(rev().dirty);
  EXPECT_EQ(rev().revision, 4u);
  EXPECT_EQ(rev().redo_label, "rotate_pages");
  EXPECT_EQ(rotation(id, 1), 0);
  ASSERT_TRUE(apply_history_step(ctx, id, true).value());
  EXPECT_FALSE(rev().dirty);
  EXPECT_EQ(rotation(id, 1), 1);
  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  ASSERT_TRUE(rotate_pages_job(ctx, id, {1}, 180));  // C after undo empties redo
  EXPECT_FALSE(rev().can_redo);
  EXPECT_EQ(rev().revision, 7u);
  EXPECT_EQ(ctx.documents.at(id).history.undo.back().revision, 1u);
  // Empty stacks are not errors.
  EXPECT_FALSE(apply_history_step(ctx, id, true).value());
}

TEST_F(Engine, StepsShareTheOpenedBytesAndHoldOnlyTheirUpdates) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {test::pdf_with_text_pages(3), std::nullopt},
      {test::read_file(test::real_fixture("libreoffice-writer-password.pdf")), "openpassword"},
  };
  for (const auto& c : cases) {
    uint32_t id = open(c.bytes, c.password);
    const Document& d = ctx.documents.at(id);
    const auto opened = d.pdf.source().pieces();
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
    // Nothing had changed yet: the step holds the opened bytes themselves.
    EXPECT_EQ(d.history.undo.back().bytes().pieces(), opened);
    ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
    // Now the step is the opened bytes and PDFium's update after them.
    const auto& second = d.history.undo.back().bytes();
    ASSERT_EQ(second.pieces().size(), 2u);
    EXPECT_EQ(second.pieces()[0], opened[0]);
    EXPECT_LT(second.pieces()[1]->size(), c.bytes.size());
    EXPECT_EQ(undo_bytes(d.history), c.bytes.size() + second.pieces()[1]->size());

    // The step is a whole, sound file that other readers take as it is.
    test::TempDir dir;
    test::write_file(dir / "step.pdf", second.join());
    const std::string pw = c.password ? " --password=" + *c.password : "";
    EXPECT_EQ(test::run_command("qpdf --check" + pw + " " + (dir / "step.pdf").string() + " >/dev/null").status, 0);
    auto info = test::run_command("pdfinfo" + (c.password ? " -upw " + *c.password : "") + " -f 1 -l 1 " +
                                  (dir / "step.pdf").string());
    EXPECT_NE(info.output.find("rot:   90"), std::string::npos) << info.output;

    ASSERT_TRUE(apply_history_step(ctx, id, false).value());
    EXPECT_EQ(rotation(id, 0), 1);
    ASSERT_TRUE(apply_history_step(ctx, id, false).value());
    EXPECT_EQ(rotation(id, 0), 0);
    EXPECT_EQ(document_state(ctx, id)->encrypted, c.password.has_value());
    ASSERT_TRUE(apply_history_step(ctx, id, true).value());
    ASSERT_TRUE(apply_history_step(ctx, id, true).value());
    EXPECT_EQ(rotation(id, 0), 2);
    EXPECT_EQ(document_state(ctx, id)->encrypted, c.password.has_value());
  }
}

TEST_F(Engine, InPlaceEditsInARowHoldOnlyWhatEachChanged) {
  struct Case {
    const char* fixture;
    std::optional<std::string> password;
  };
  const Case cases[] = {{"reportlab-userguide.pdf", std::nullopt}, {"libreoffice-writer-password.pdf", "openpassword"}};
  constexpr int kSteps = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto bytes = test::read_file(test::real_fixture(c.fixture));
    uint32_t id = open(bytes, c.password);
    const Document& d = ctx.documents.at(id);
    const uint32_t pages = d.page_count();
    const std::string pw = c.password ? " --password=" + *c.password : "";
    const std::string upw = c.password ? " -upw " + *c.password : "";
    test::TempDir dir;
    struct Look {
      std::vector<test::RenderedPage> pages;
      std::string text;
      bool operator==(const Look&) const = default;
    };
    // The edited pages as PDFium draws them, and the whole text as
    // pdftotext reads it from the document's bytes.
    auto look = [&](const std::string& name) {
      Look l;
      for (int p = 0; p < kSteps; ++p) l.pages.push_back(test::render_page(d.pdf.get(), int(p % pages), 0.1f));
      const auto file = (dir / (name + ".pdf")).string();
      test::write_file(file, document_snapshot(d).value().join());
      l.text = test::run_command("pdftotext" + upw + " " + file + " -").output;
      EXPECT_FALSE(l.text.empty()) << name;
      return l;
    };
    std::vector<Look> looks{look("opened")};
    uint64_t held = undo_bytes(d.history);
    for (int s = 0; s < kSteps; ++s) {
      ASSERT_TRUE(rotate_pages_job(ctx, id, {uint32_t(s) % pages}, 90));
      const uint64_t now = undo_bytes(d.history);
      // The first step holds the opened bytes; each later one only PDFium's
      // update for the step before it (the page it changed and what that
      // page draws with), neither another copy of the document nor what
      // drawing the other pages loaded.
      if (s > 0 && pages > 1) {
        EXPECT_LT(now - held, bytes.size() / 20) << "step " << s << " of a " << bytes.size() << "-byte file";
      }
      held = now;
      looks.push_back(look("step" + std::to_string(s)));
      EXPECT_NE(looks.back(), looks[looks.size() - 2]);
    }
    // The bytes after the last step are a sound file for other readers.
    const auto last = (dir / ("step" + std::to_string(kSteps - 1) + ".pdf")).string();
    EXPECT_EQ(test::run_command("qpdf --check" + pw + " " + last + " >/dev/null").status, 0);
    for (int s = kSteps; s > 0; --s) {
      ASSERT_TRUE(apply_history_step(ctx, id, false).value());
      EXPECT_EQ(look("undone" + std::to_string(s)), looks[size_t(s) - 1]) << "undo of step " << s;
      EXPECT_EQ(document_state(ctx, id)->encrypted, c.password.has_value());
    }
    for (int s = 1; s <= kSteps; ++s) ASSERT_TRUE(apply_history_step(ctx, id, true).value());
    EXPECT_EQ(look("redone"), looks.back());
    auto saved = save_document(ctx, id, dir / "saved.pdf");
    ASSERT_TRUE(saved) << saved.error().code;
    EXPECT_EQ(test::run_command("qpdf --check" + pw + " " + (dir / "saved.pdf").string() + " >/dev/null").status, 0);
  }
}

TEST_F(Engine, AFailedInPlaceEditIsUndoneWithoutAStep) {
  uint32_t id = open(test::make_pdf_bytes({.pages = 2}));
  auto r = commit_pdfium_edit(ctx, id, "rotate_pages", [&](Document& d) -> Status {
    auto p = d.pdf.load_page(0);
    pdfium::api().FPDFPage_SetRotation(p.get(), 1);
    return fail("PDFIUM_ERROR");
  });
  EXPECT_EQ(r.error().code, "PDFIUM_ERROR");
  auto s = document_state(ctx, id).value();
  EXPECT_EQ(s.revision, 2u);  // the restore still counts as a change
  EXPECT_FALSE(s.can_undo);
  EXPECT_EQ(rotation(id, 0), 0);
}

TEST_F(Engine, AFailedObjectModelEditLeavesTheDocumentAsItWas) {
  uint32_t id = open(test::make_pdf_bytes({.pages = 2}));
  auto r = commit_object_model_edit(ctx, id, "reorder_pages", [](model::ObjectModel& m) -> Status {
    m.objects.clear();
    return fail("INVALID_ORDER");
  });
  EXPECT_EQ(r.error().code, "INVALID_ORDER");
  auto s = document_state(ctx, id).value();
  EXPECT_EQ(s.revision, 1u);
  EXPECT_FALSE(s.can_undo);
  EXPECT_EQ(s.page_count, 2u);
  auto ok = commit_object_model_edit(ctx, id, "touch", [](model::ObjectModel&) -> Status { return {}; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->revision, 2u);
  EXPECT_EQ(ok->undo_label, "touch");
  EXPECT_TRUE(load_pdfium_bytes(test::make_pdf_bytes(), std::nullopt).has_value());
  EXPECT_FALSE(load_pdfium_bytes({'x'}, std::nullopt).has_value());
}

// Consecutive object-model edits start from the model the previous one
// wrote; whatever else happened in between, the next edit must still see
// exactly the document's current content.
model::Dictionary* catalog(model::ObjectModel& m) {
  return m.get_mut(*m.trailer.get("Root")->as_reference())->as_dict();
}

// An object-model edit that leaves /Mark n in the catalog.
ObjectModelEdit mark(int64_t n) {
  return [n](model::ObjectModel& m) -> Status {
    catalog(m)->set("Mark", model::Object::integer(n));
    return {};
  };
}

// The first save after page edits whose walk waits: where the content is
// the file as opened followed by PDFium's updates, and PDFium counts the
// pages the file's tree holds, the file alone is walked where it lies
// (joining it and the updates would copy the whole file for the walk);
// where the count differs, the file and the updates are walked together,
// as before. Either way the save holds the edits, as other readers read it.
TEST_F(Engine, TheFirstSaveAfterPageEditsWalksTheOpenedFileWhereItCan) {
  constexpr int kPages = 6;
  struct Case {
    const char* edit;
    std::function<void(uint32_t)> run;
    bool opened_file_alone;
    int pages;
    const char* rotation;  // of the first page, as pdfinfo gives it
  };
  const std::vector<Case> cases = {
      {"a rotation", [&](uint32_t id) { ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90)); }, true, kPages, "90"},
      {"two rotations",
       [&](uint32_t id) {
         ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
         ASSERT_TRUE(rotate_pages_job(ctx, id, {0, 2}, 90));
       },
       true, kPages, "180"},
      {"a rotation, then a page deleted",
       [&](uint32_t id) {
         ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 270));
         ASSERT_TRUE(delete_pages_job(ctx, id, {1}));
       },
       true, kPages - 1, "270"},
  };
  test::TempDir dir;
  const auto original = test::pdf_with_text_pages(kPages);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    const uint32_t id = open(original);
    ASSERT_TRUE(id);
    const Document& d = ctx.documents.at(id);
    ASSERT_TRUE(d.content->walk_pending);
    c.run(id);
    ASSERT_TRUE(d.content->walk_pending) << "a page edit does not walk the tree";
    EXPECT_EQ(*d.content->bytes.pieces().front(), original);
    EXPECT_EQ(opened_file_then_pdfium_updates(d), c.opened_file_alone);
    const auto saved = dir / "saved.pdf";
    ASSERT_TRUE(save_document(ctx, id, saved));
    EXPECT_FALSE(d.content->walk_pending);
    EXPECT_EQ(d.page_count(), size_t(c.pages));
    EXPECT_EQ(test::run_command("qpdf --check " + saved.string() + " >/dev/null").status, 0);
    const std::string info = test::run_command("pdfinfo " + saved.string()).output;
    EXPECT_NE(info.find("Pages:           " + std::to_string(c.pages)), std::string::npos) << info;
    EXPECT_NE(info.find("Page rot:        " + std::string(c.rotation) + "\n"), std::string::npos) << info;
    close_document(ctx, id);
  }
  // Neither a fresh open nor a content whose updates are all ours is such a
  // content.
  const uint32_t fresh = open(original);
  EXPECT_FALSE(opened_file_then_pdfium_updates(ctx.documents.at(fresh)));
  ASSERT_TRUE(commit_object_model_edit(ctx, fresh, "m", mark(1)));
  EXPECT_FALSE(opened_file_then_pdfium_updates(ctx.documents.at(fresh)));
  ASSERT_TRUE(rotate_pages_job(ctx, fresh, {0}, 90));
  EXPECT_FALSE(opened_file_then_pdfium_updates(ctx.documents.at(fresh))) << "our update is not the file as opened";
}

// A save after page edits reads the content's model (the opened file with
// PDFium's updates read into it) and keeps it, but not the opened file's
// own model beside it for an undo: the two would set the save's peak
// memory. An undo back to the opened file reads that file again when a
// save needs it.
TEST_F(Engine, ASaveAfterPageEditsKeepsTheContentsModelAlone) {
  const uint32_t id = open(test::pdf_with_text_pages(4));
  ASSERT_TRUE(id);
  const Document& d = ctx.documents.at(id);
  ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
  ASSERT_FALSE(d.content->model);
  test::TempDir dir;
  ASSERT_TRUE(save_document(ctx, id, dir / "turned.pdf"));
  EXPECT_TRUE(d.content->model) << "the next object-model edit starts from it";
  EXPECT_FALSE(d.content->base_model) << "the opened file's model was kept beside it";
  EXPECT_EQ(model_road(d), ModelRoad::kept);
  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  ASSERT_EQ(d.pdf.source().pieces().size(), 1u);
  ASSERT_TRUE(save_document(ctx, id, dir / "back.pdf"));
  struct Saved {
    const char* name;
    const char* rotation;
  };
  for (const Saved& saved : {Saved{"turned.pdf", "90"}, Saved{"back.pdf", "0"}}) {
    SCOPED_TRACE(saved.name);
    const std::string path = (dir / saved.name).string();
    EXPECT_EQ(test::run_command("qpdf --check " + path + " >/dev/null").status, 0);
    const std::string info = test::run_command("pdfinfo " + path).output;
    EXPECT_NE(info.find("Pages:           4"), std::string::npos) << info;
    EXPECT_NE(info.find("Page rot:        " + std::string(saved.rotation) + "\n"), std::string::npos) << info;
  }
}

// A save after page edits walks the file as opened for damage; the model
// that walk read is the one PDFium's edits are read into for the save, so
// that a large file is read whole once, not once more for the save.
TEST_F(Engine, ASaveAfterPageEditsReadsItsEditsIntoTheWalkedFile) {
  const uint32_t id = open(test::pdf_with_text_pages(3));
  ASSERT_TRUE(id);
  ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
  std::optional<model::ObjectModel> walked;
  ASSERT_TRUE(settle_structure(ctx, id, &walked));
  ASSERT_TRUE(walked) << "the walk over the file as opened read its model";
  const Document& d = ctx.documents.at(id);
  const auto& file = d.content->bytes.pieces().front();
  const auto read = model::read_pdf(*file, std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(walked->objects, read->objects) << "it is the file's model as the whole reader reads it";
  EXPECT_EQ(walked->trailer, read->trailer);

  // A mark only the walked model holds, on a page the edit left alone,
  // shows it is the one taken.
  const auto walked_pages = model::page_ids(*walked);
  ASSERT_EQ(walked_pages.size(), 3u);
  model::Object* last = walked->get_mut(walked_pages[2]);
  ASSERT_TRUE(last && last->as_dict());
  last->as_dict()->set("QvWalked", model::Object::integer(7));
  const auto model = content_model(ctx, id, "PDF_PARSE_FAILED", FileModel::not_kept, std::move(walked));
  ASSERT_TRUE(model);
  const auto pages = model::page_ids(**model);
  ASSERT_EQ(pages.size(), 3u);
  const model::Object* marked = (*model)->get(pages[2]);
  ASSERT_TRUE(marked && marked->as_dict());
  ASSERT_TRUE(marked->as_dict()->get("QvWalked")) << "the file was read again";
  EXPECT_EQ(marked->as_dict()->get("QvWalked")->as_integer(), 7);
  // PDFium's rotation is read into it.
  const model::Object* page = (*model)->get(pages[0]);
  ASSERT_TRUE(page && page->as_dict());
  const model::Object* rotate = page->as_dict()->get("Rotate");
  ASSERT_TRUE(rotate);
  EXPECT_EQ(rotate->as_integer(), 90);

  // Nothing is walked, nor handed on, once the walk is done.
  std::optional<model::ObjectModel> again;
  ASSERT_TRUE(settle_structure(ctx, id, &again));
  EXPECT_FALSE(again);
}

TEST_F(Engine, AnObjectModelEditSeesTheCurrentContentWhateverCameBefore) {
  struct Seen {
    std::optional<int64_t> mark;
    std::optional<int64_t> rotate;
  };
  struct Case {
    const char* between;
    std::function<void(uint32_t)> steps;
    std::optional<int64_t> mark;
    std::optional<int64_t> rotate;
  };
  const std::vector<Case> cases = {
      {"nothing", [](uint32_t) {}, 1, std::nullopt},
      {"a second object-model edit", [&](uint32_t id) { ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(2))); },
       2, std::nullopt},
      {"a rotation in place", [&](uint32_t id) { ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90)); }, 1, 90},
      {"an undo", [&](uint32_t id) { ASSERT_TRUE(apply_history_step(ctx, id, false).value()); }, std::nullopt,
       std::nullopt},
      {"an undo and a redo",
       [&](uint32_t id) {
         ASSERT_TRUE(apply_history_step(ctx, id, false).value());
         ASSERT_TRUE(apply_history_step(ctx, id, true).value());
       },
       1, std::nullopt},
      {"an undo, then a rotation in place",
       [&](uint32_t id) {
         ASSERT_TRUE(apply_history_step(ctx, id, false).value());
         ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
       },
       std::nullopt, 90},
      {"a second edit, two undos and a redo",
       [&](uint32_t id) {
         ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(2)));
         ASSERT_TRUE(apply_history_step(ctx, id, false).value());
         ASSERT_TRUE(apply_history_step(ctx, id, false).value());
         ASSERT_TRUE(apply_history_step(ctx, id, true).value());
       },
       1, std::nullopt},
      {"an undo, another edit and its undo",
       [&](uint32_t id) {
         ASSERT_TRUE(apply_history_step(ctx, id, false).value());
         ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(3)));
         ASSERT_TRUE(apply_history_step(ctx, id, false).value());
       },
       std::nullopt, std::nullopt},
      {"a failed edit that spoilt its model",
       [&](uint32_t id) {
         auto failed = commit_object_model_edit(ctx, id, "spoil", [](model::ObjectModel& m) -> Status {
           m.objects.clear();
           return fail("INVALID_ORDER");
         });
         ASSERT_FALSE(failed);
       },
       1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.between);
    uint32_t id = open(test::make_pdf_bytes({.pages = 2}));
    ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(1)));
    EXPECT_TRUE(ctx.documents.at(id).content->model);
    c.steps(id);
    Seen seen;
    ASSERT_TRUE(commit_object_model_edit(ctx, id, "probe", [&](model::ObjectModel& m) -> Status {
      if (const model::Object* v = catalog(m)->get("Mark")) seen.mark = v->as_integer();
      const model::Object* page = m.get(model::page_ids(m).at(0));
      if (const model::Object* v = page->as_dict()->get("Rotate")) seen.rotate = v->as_integer();
      return {};
    }));
    EXPECT_EQ(seen.mark, c.mark);
    EXPECT_EQ(seen.rotate, c.rotate);
    EXPECT_EQ(document_state(ctx, id)->page_count, 2u);
    close_document(ctx, id);
  }
}

TEST_F(Engine, ObjectModelEditsInARowKeepTheEncryptionAndUndoToTheOpenedBytes) {
  const auto original = test::read_file(test::real_fixture("libreoffice-writer-password.pdf"));
  uint32_t id = open(original, "openpassword");
  const auto opened = ctx.documents.at(id).pdf.source().pieces();
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(1)));
  ASSERT_TRUE((ctx.documents.at(id).content->model != nullptr));
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(2)));
  EXPECT_TRUE(document_state(ctx, id)->encrypted);

  test::TempDir dir;
  const std::string out = (dir / "marked.pdf").string();
  ASSERT_TRUE(save_document(ctx, id, dir / "marked.pdf"));
  EXPECT_EQ(test::run_command("qpdf --check --password=openpassword " + out + " >/dev/null").status, 0);
  EXPECT_NE(test::run_command("qpdf --check " + out + " >/dev/null 2>&1").status, 0);
  auto plain = test::run_command("qpdf --password=openpassword --qdf --object-streams=disable " + out + " -");
  EXPECT_NE(plain.output.find("/Mark 2"), std::string::npos);

  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  EXPECT_EQ(ctx.documents.at(id).pdf.source().pieces(), opened);
  EXPECT_FALSE((ctx.documents.at(id).content->model != nullptr));
  EXPECT_TRUE(document_state(ctx, id)->encrypted);

  // Redone, undone and edited again from the kept models: still encrypted.
  ASSERT_TRUE(apply_history_step(ctx, id, true).value());
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(3)));
  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  ASSERT_TRUE((ctx.documents.at(id).content->model != nullptr));
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(4)));
  EXPECT_TRUE(document_state(ctx, id)->encrypted);
  ASSERT_TRUE(save_document(ctx, id, dir / "marked.pdf"));
  EXPECT_EQ(test::run_command("qpdf --check --password=openpassword " + out + " >/dev/null").status, 0);
  plain = test::run_command("qpdf --password=openpassword --qdf --object-streams=disable " + out + " -");
  EXPECT_NE(plain.output.find("/Mark 4"), std::string::npos);
  EXPECT_EQ(plain.output.find("/Mark 3"), std::string::npos);
}

// An undo or a redo back to a content an object-model edit started from or
// wrote finds its model kept, and the edit after it writes that content
// with its own change only.
TEST_F(Engine, UndoAndRedoBackToAnEditedContentReuseItsModel) {
  const auto original = test::read_file(test::real_fixture("pdflatex-4-pages.pdf"));
  uint32_t id = open(original);
  test::TempDir dir;
  const auto opened = dir / "opened.pdf";
  test::write_file(opened, original);
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(1)));
  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  EXPECT_TRUE(ctx.documents.at(id).content->model);
  ASSERT_TRUE(apply_history_step(ctx, id, true).value());
  EXPECT_TRUE(ctx.documents.at(id).content->model);
  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(2)));

  const auto out = dir / "marked.pdf";
  ASSERT_TRUE(save_document(ctx, id, out));
  EXPECT_EQ(test::run_command("qpdf --check " + out.string() + " >/dev/null").status, 0);
  auto plain = test::run_command("qpdf --qdf --object-streams=disable " + out.string() + " -").output;
  EXPECT_NE(plain.find("/Mark 2"), std::string::npos);
  EXPECT_EQ(plain.find("/Mark 1"), std::string::npos);
  EXPECT_EQ(test::run_command("pdftotext " + out.string() + " -").output,
            test::run_command("pdftotext " + opened.string() + " -").output);
}

// An object-model edit hands PDFium the bytes it had followed by an update
// with only what the edit changed, in the file's own cross-reference form;
// those bytes are a sound file for any reader, and a save still writes the
// whole file.
TEST_F(Engine, ObjectModelEditsAppendTheirChangesToTheBytesTheyStartFrom) {
  test::TempDir dir;
  const auto table = test::real_fixture("pdflatex-4-pages.pdf");
  const auto streams = dir / "streams.pdf";
  ASSERT_EQ(test::run_command("qpdf --object-streams=generate " + table.string() + " " + streams.string()).status, 0);
  const std::string text = test::run_command("pdftotext " + table.string() + " -").output;
  // A page's annotation added in a new object, an old object removed.
  auto add_and_remove = [](model::ObjectModel& m) -> Status {
    const model::ObjectId page = model::page_ids(m).at(0);
    model::Dictionary note;
    note.set("Type", model::Object::name("Annot"));
    note.set("Subtype", model::Object::name("Square"));
    note.set("Rect", model::Object(model::Array{{model::Object::integer(10), model::Object::integer(10),
                                                 model::Object::integer(60), model::Object::integer(60)}}));
    const model::ObjectId added = m.add_object(model::Object(std::move(note)));
    m.get_mut(page)->as_dict()->set("Annots", model::Object(model::Array{{model::Object::reference(added)}}));
    m.objects.erase(m.objects.find(*m.trailer.get("Info")->as_reference()));
    m.trailer.remove("Info");
    return {};
  };
  // Our own save packs objects into streams numbered above the objects,
  // numbers the model read back does not hold and a new object must not take.
  const auto ours = dir / "ours.pdf";
  {
    uint32_t id = open(test::read_file(table));
    ASSERT_TRUE(save_document(ctx, id, ours));
    close_document(ctx, id);
  }
  for (const auto& file : {table, streams, ours}) {
    SCOPED_TRACE(file.filename().string());
    const auto original = test::read_file(file);
    uint32_t id = open(original);
    const Document& d = ctx.documents.at(id);
    ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", add_and_remove));
    ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(2)));
    const auto& pieces = d.pdf.source().pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(*pieces[0], original);
    EXPECT_LT(pieces[1]->size() + pieces[2]->size(), 4096u);

    const auto step = dir / "step.pdf";
    test::write_file(step, d.pdf.source().join());
    EXPECT_EQ(test::run_command("qpdf --check " + step.string() + " >/dev/null").status, 0);
    EXPECT_EQ(test::run_command("mutool info " + step.string() + " 2>&1 | grep -ci error").output, "0\n");
    EXPECT_EQ(test::run_command("pdftotext " + step.string() + " -").output, text);
    auto plain = test::run_command("qpdf --qdf --object-streams=disable " + step.string() + " -").output;
    EXPECT_NE(plain.find("/Mark 2"), std::string::npos);
    EXPECT_NE(plain.find("/Subtype /Square"), std::string::npos);
    EXPECT_EQ(plain.find("/Info"), std::string::npos);

    const auto saved = dir / "saved.pdf";
    ASSERT_TRUE(save_document(ctx, id, saved));
    EXPECT_EQ(test::run_command("qpdf --check " + saved.string() + " >/dev/null").status, 0);
    EXPECT_EQ(test::run_command("grep -ac '%%EOF' " + saved.string()).output, "1\n");
    EXPECT_EQ(test::run_command("pdftotext " + saved.string() + " -").output, text);

    // Undone to the first update, then edited again from its kept model.
    ASSERT_TRUE(apply_history_step(ctx, id, false).value());
    ASSERT_EQ(d.pdf.source().pieces().size(), 2u);
    ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(3)));
    test::write_file(step, d.pdf.source().join());
    EXPECT_EQ(test::run_command("qpdf --check " + step.string() + " >/dev/null").status, 0);
    plain = test::run_command("qpdf --qdf --object-streams=disable " + step.string() + " -").output;
    EXPECT_NE(plain.find("/Mark 3"), std::string::npos);
    EXPECT_EQ(plain.find("/Mark 2"), std::string::npos);

    // Back there once more with no model kept: the next edit reads the
    // opened bytes and the update joined, and appends to them as well.
    ASSERT_TRUE(apply_history_step(ctx, id, false).value());
    ctx.documents.at(id).content->shed();
    ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(4)));
    ASSERT_EQ(d.pdf.source().pieces().size(), 3u);
    test::write_file(step, d.pdf.source().join());
    EXPECT_EQ(test::run_command("qpdf --check " + step.string() + " >/dev/null").status, 0);
    plain = test::run_command("qpdf --qdf --object-streams=disable " + step.string() + " -").output;
    EXPECT_NE(plain.find("/Mark 4"), std::string::npos);
    EXPECT_NE(plain.find("/Subtype /Square"), std::string::npos);
    close_document(ctx, id);
  }
}

// After a page edit, an object-model edit appends its update after the one
// PDFium wrote for the page edit, for the file with the table and the file
// with object streams alike: neither the whole file is written again nor
// read back. The page tree's walk for damage, done at the first object-model
// edit, is done once for the file: an undo back before it does not walk it
// again.
TEST_F(Engine, AnObjectModelEditAfterAPageEditAppendsItsUpdateAfterPdfiumsOwn) {
  test::TempDir dir;
  const auto table = test::real_fixture("pdflatex-4-pages.pdf");
  const auto streams = dir / "streams.pdf";
  ASSERT_EQ(test::run_command("qpdf --object-streams=generate " + table.string() + " " + streams.string()).status, 0);
  const std::string text = test::run_command("pdftotext " + table.string() + " -").output;
  for (const auto& file : {table, streams}) {
    SCOPED_TRACE(file.filename().string());
    const auto original = test::read_file(file);
    uint32_t id = open(original);
    const Document& d = ctx.documents.at(id);
    ASSERT_TRUE(d.content->walk_pending);
    ASSERT_TRUE(content_model(ctx, id, "PDF_PARSE_FAILED"));
    ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
    ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(2)));
    const auto& pieces = d.pdf.source().pieces();
    ASSERT_EQ(pieces.size(), 3u) << "the whole file was written";
    EXPECT_EQ(*pieces[0], original);
    EXPECT_LT(pieces[2]->size(), 2048u);
    EXPECT_EQ(rotation(id, 0), 1) << "a quarter turn";
    EXPECT_FALSE(d.content->walk_pending);

    const auto step = dir / "step.pdf";
    test::write_file(step, d.pdf.source().join());
    EXPECT_EQ(test::run_command("mutool info " + step.string() + " 2>&1 | grep -ci error").output, "0\n");
    auto plain = test::run_command("qpdf --qdf --object-streams=disable " + step.string() + " -").output;
    EXPECT_NE(plain.find("/Mark 2"), std::string::npos);
    EXPECT_NE(plain.find("/Rotate 90"), std::string::npos);

    const auto saved = dir / "saved.pdf";
    ASSERT_TRUE(save_document(ctx, id, saved));
    EXPECT_EQ(test::run_command("qpdf --check " + saved.string() + " >/dev/null").status, 0);
    EXPECT_EQ(test::run_command("pdftotext " + saved.string() + " -").output, text);
    plain = test::run_command("qpdf --qdf --object-streams=disable " + saved.string() + " -").output;
    EXPECT_NE(plain.find("/Mark 2"), std::string::npos);
    EXPECT_NE(plain.find("/Rotate 90"), std::string::npos);

    ASSERT_TRUE(apply_history_step(ctx, id, false).value());
    ASSERT_TRUE(apply_history_step(ctx, id, false).value());
    ASSERT_EQ(d.pdf.source().pieces().size(), 1u);
    EXPECT_FALSE(d.content->walk_pending) << "the opened file is walked again";
    close_document(ctx, id);
  }
}

// Page edits after an object-model edit copy no model: their contents
// share the one before them, which an object-model edit after them reads
// PDFium's updates into. Undone back through them, the content before them
// takes that model again rather than read the file.
TEST_F(Engine, PageEditsShareTheModelBeforeThemAndAnUndoBringsItBack) {
  const auto original = test::read_file(test::real_fixture("pdflatex-4-pages.pdf"));
  uint32_t id = open(original);
  const Document& d = ctx.documents.at(id);
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(1)));
  const std::shared_ptr<model::ObjectModel> marked = d.content->model;
  ASSERT_TRUE(marked);
  ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
  ASSERT_TRUE(rotate_pages_job(ctx, id, {1}, 180));
  EXPECT_FALSE(d.content->model) << "a page edit copied the model";
  EXPECT_EQ(d.content->base_model, marked);
  EXPECT_EQ(model_road(d), ModelRoad::kept);
  std::optional<int64_t> seen_mark, seen_rotate;
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "probe", [&](model::ObjectModel& m) -> Status {
    seen_mark = catalog(m)->get("Mark")->as_integer();
    const model::Object* page = m.get(model::page_ids(m).at(1));
    if (const model::Object* v = page->as_dict()->get("Rotate")) seen_rotate = v->as_integer();
    catalog(m)->set("Mark", model::Object::integer(2));
    return {};
  }));
  EXPECT_EQ(seen_mark, 1);
  EXPECT_EQ(seen_rotate, 180);
  EXPECT_EQ(rotation(id, 0), 1);
  EXPECT_EQ(rotation(id, 1), 2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  EXPECT_EQ(d.content->model, marked) << "the model before the page edits was read again";
  EXPECT_EQ(rotation(id, 0), 0);
  test::TempDir dir;
  ASSERT_TRUE(save_document(ctx, id, dir / "saved.pdf"));
  const auto plain = test::run_command("qpdf --qdf --object-streams=disable " + (dir / "saved.pdf").string() + " -");
  EXPECT_NE(plain.output.find("/Mark 1"), std::string::npos);
  EXPECT_EQ(plain.output.find("/Rotate 90"), std::string::npos);
  close_document(ctx, id);

  // With no model held before the page edit, the object-model edit after
  // it reads the opened file and PDFium's update into it; the model of the
  // opened file alone is kept for an undo back to it.
  id = open(original);
  const Document& e = ctx.documents.at(id);
  ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
  EXPECT_EQ(model_road(e), ModelRoad::file_and_updates);
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "m", mark(3)));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  ASSERT_EQ(e.pdf.source().pieces().size(), 1u);
  EXPECT_EQ(model_road(e), ModelRoad::kept) << "the opened file would be read again";
  ASSERT_TRUE(commit_object_model_edit(ctx, id, "probe", [&](model::ObjectModel& m) -> Status {
    EXPECT_FALSE(catalog(m)->get("Mark"));
    const model::Object* turned = m.get(model::page_ids(m).at(0))->as_dict()->get("Rotate");
    EXPECT_TRUE(!turned || turned->as_integer() == 0);
    return {};
  }));
  close_document(ctx, id);
}

// A save reads the model of the file as opened with its streams pointing
// into the bytes PDFium reads (one copy of the file in memory, not two),
// and a model read again after a page edit shares its streams with the one
// kept for the undo back: the saved files read as the document stood at
// each step.
TEST_F(Engine, TheModelsOfASaveAndOfAnEditAfterItShareTheFilesStreamBytes) {
  test::TempDir dir;
  const uint32_t id = open(test::pdf_with_text_pages(3));
  const Document& d = ctx.documents.at(id);
  auto inside = [](const model::ObjectModel& m, std::span<const uint8_t> file) {
    size_t streams = 0, in_file = 0;
    for (const auto& [number, object] : m.objects) {
      const model::Stream* stream = object.as_stream();
      if (!stream || stream->content.empty()) continue;
      ++streams;
      if (stream->content.data() >= file.data() && stream->content.end() <= file.data() + file.size()) ++in_file;
    }
    return std::pair{streams, in_file};
  };
  auto judged = [&](const std::string& name, int rotation) {
    const std::string path = (dir / name).string();
    EXPECT_EQ(test::run_command("qpdf --check " + path + " >/dev/null").status, 0) << name;
    const std::string text = test::run_command("pdftotext -q " + path + " -").output;
    for (const char* page : {"Page 1", "Page 2", "Page 3"}) EXPECT_NE(text.find(page), std::string::npos) << name;
    const std::string info = test::run_command("pdfinfo -f 1 -l 1 " + path).output;
    const size_t rot = info.find("rot:");
    ASSERT_NE(rot, std::string::npos) << name << ": " << info;
    EXPECT_EQ(std::atoi(info.c_str() + rot + 4), rotation) << name << ": " << info;
  };

  ASSERT_TRUE(save_document(ctx, id, dir / "opened.pdf"));
  judged("opened.pdf", 0);
  ASSERT_TRUE(d.content->model);
  const std::shared_ptr<const HeldBytes> opened = d.content->bytes.pieces().front();
  const auto [streams, in_file] = inside(*d.content->model, *opened);
  EXPECT_EQ(streams, 3u);
  EXPECT_EQ(in_file, streams) << "the save copied the file's streams";

  ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
  ASSERT_TRUE(save_document(ctx, id, dir / "turned.pdf"));
  judged("turned.pdf", 90);
  ASSERT_TRUE(d.content->model);
  // PDFium's update holds the turned page's content again; the other pages'
  // streams are the opened file's.
  EXPECT_GE(inside(*d.content->model, *opened).second, streams - 1) << "the edit's model copied the file's streams";

  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  ASSERT_TRUE(save_document(ctx, id, dir / "undone.pdf"));
  judged("undone.pdf", 0);
  close_document(ctx, id);
}

TEST_F(Engine, AnUndoWhoseSnapshotCannotBeReopenedLeavesTheHistoryAlone) {
  uint32_t id = open(test::make_pdf_bytes());
  ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
  ctx.documents.at(id).history.undo.back().content->bytes = std::vector<uint8_t>{'b', 'a', 'd'};
  auto before = document_state(ctx, id).value();
  EXPECT_EQ(apply_history_step(ctx, id, false).error().code, "NOT_A_PDF");
  auto after = document_state(ctx, id).value();
  EXPECT_EQ(after.revision, before.revision);
  EXPECT_TRUE(after.can_undo);
  EXPECT_FALSE(after.can_redo);
  EXPECT_EQ(rotation(id, 0), 1);
}

TEST_F(Engine, SavingRefusesOtherExtensionsAndMissingFolders) {
  test::TempDir dir;
  uint32_t id = open(test::make_pdf_bytes());
  ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
  EXPECT_EQ(save_document(ctx, id, dir / "a.txt").error().code, "NOT_A_PDF");
  EXPECT_EQ(save_document(ctx, id, dir / "no" / "a.pdf").error().code, "SAVE_FAILED");
  auto s = document_state(ctx, id).value();
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(s.path, "/t/doc.pdf");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_TRUE(save_document(ctx, id, dir / "A.PDF"));
}

TEST_F(Engine, ReloadTriesKnownPasswordsNewestFirst) {
  auto bytes = test::read_file(test::real_fixture("libreoffice-writer-password.pdf"));
  uint32_t id = open(bytes, "openpassword");
  Document& d = ctx.documents.at(id);
  d.password.reset();
  d.passwords = {"wrong", "openpassword", "older-wrong"};
  auto r = reload_document(ctx, id, bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->password, "openpassword");
  d.passwords = {"nope"};
  EXPECT_EQ(reload_document(ctx, id, bytes).error().code, "PASSWORD_INCORRECT");
  auto plain = reload_document(ctx, id, test::make_pdf_bytes());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->password.has_value());
}

// A large file is held as a private copy on disk: the document reads what
// the file held when it was opened, whatever another program then writes
// over it, and saves it whole.
TEST_F(Engine, AFileHeldAsAPrivateCopyIsTheFileAsOpened) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "doc.pdf";
  test::write_file(path, test::pdf_with_text_pages(3));
  const std::filesystem::path cache = dir / "cache";
  // Below the size a copy is made from, and without a folder for it, the
  // file is read into memory; a folder that cannot be made leaves the same.
  for (const auto& [folder, from] : {std::pair{std::optional(cache), kPrivateCopyFrom},
                                     std::pair{std::optional<std::filesystem::path>(), uint64_t{0}},
                                     std::pair{std::optional(path / "open"), uint64_t{0}}}) {
    auto held = hold_pdf_file(path, folder, from);
    ASSERT_TRUE(held);
    EXPECT_FALSE((*held)->mapped());
    EXPECT_EQ(**held, test::read_file(path));
  }
  EXPECT_EQ(hold_pdf_file(dir / "missing.pdf", cache, 0).error().code, "FILE_NOT_FOUND");
  auto held = hold_pdf_file(path, cache, 0);
  ASSERT_TRUE(held);
  ASSERT_TRUE((*held)->mapped());
  auto state = open_document(ctx, *held, path, "doc.pdf", std::nullopt);
  ASSERT_TRUE(state) << state.error().code;
  held->reset();
  // A build writes another document over the file, then one that is cut short.
  test::write_file(path, test::pdf_with_text_pages(1));
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  ASSERT_TRUE(rotate_pages_job(ctx, state->id, {1}, 90));
  const std::filesystem::path saved = dir / "saved.pdf";
  ASSERT_TRUE(save_document(ctx, state->id, saved));
  EXPECT_EQ(test::run_command("qpdf --check " + saved.string() + " >/dev/null").status, 0);
  const std::string text = test::run_command("pdftotext " + saved.string() + " -").output;
  for (const char* page : {"Page 1", "Page 2", "Page 3"}) EXPECT_NE(text.find(page), std::string::npos) << page;
  EXPECT_EQ(test::run_command("qpdf --show-npages " + saved.string()).output, "3\n");
  EXPECT_TRUE(close_document(ctx, state->id));
  // The copy has no name to leave behind.
  EXPECT_TRUE(std::filesystem::is_empty(cache));
}

}  // namespace
}  // namespace qv
