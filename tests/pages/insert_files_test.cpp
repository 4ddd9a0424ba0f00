// Inserting PDF and image files into an open document.

#include <qpdf/QPDF.hh>

#include "page_fixture.h"
#include "pdf/engine/commit.h"
#include "pdf/pages/insert_files.h"
#include "support/image_files.h"

namespace qv::test {
namespace {

// Runs the pdf_pages_insert_files command against documents opened from generated pages, then
// judges the outcome by page widths, state JSON, rendered pixels and the saved bytes. Inputs are
// written into dir_ first, and their paths go to the command together with an insertion index.
// Page widths serve as identities: generated pages are 200, 210, 220... wide, so a list of widths
// shows both which pages arrived and in what order. Refused calls are checked for their error code
// and for leaving the page count or look and the undo state as they were.
class InsertFilesTest : public PageCommandTest {
 protected:
  Json insert(uint32_t doc, uint32_t at, std::vector<std::string> paths) {
    return ok("pdf_pages_insert_files", {{"doc", doc}, {"at", at}, {"paths", paths}});
  }
  std::string image(const std::string& name, const std::vector<uint8_t>& bytes) {
    write_file(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  // Numbered pages whose widths continue after `first`.
  std::vector<TestPage> pages_from(int first, int count) {
    // Builds the longer run and drops its head, so pages_from(10, 2) keeps pages 10 and 11, with
    // widths 300 and 310. Different starting points keep the files' pages distinguishable.
    auto all = numbered_pages(first + count);
    return std::vector<TestPage>(all.begin() + first, all.end());
  }
};

TEST_F(InsertFilesTest, PdfPagesGoInListOrderAtThePosition) {
  uint32_t doc = open_pages(numbered_pages(4));
  auto a = write_pdf("a.pdf", pages_from(10, 2)).string();
  // The upper-case extension must be accepted like the lower-case one.
  auto b = write_pdf("b.PDF", pages_from(20, 3)).string();
  Json r = insert(doc, 1, {a, b});
  EXPECT_EQ(r["inserted"], 5);
  EXPECT_EQ(widths(r["state"]), (std::vector<int>{200, 300, 310, 400, 410, 420, 210, 220, 230}));
  EXPECT_EQ(r["state"]["undoLabel"], "insert_pages");
  // At the page count appends; a path listed twice is inserted twice.
  r = insert(doc, 9, {a, a});
  EXPECT_EQ(r["inserted"], 4);
  // 310 is the second page of a.pdf, so the last copy really landed at the end.
  EXPECT_EQ(widths(r["state"]).back(), 310);
  // One undo removes every page of the call.
  EXPECT_EQ(ok("pdf_undo", {{"doc", doc}})["pageCount"], 9);
}

TEST_F(InsertFilesTest, PdfWithoutPagesInsertsNothing) {
  uint32_t doc = open_pages(numbered_pages(2));
  auto empty = write_pdf("empty.pdf", {}).string();
  auto one = write_pdf("one.pdf", pages_from(5, 1)).string();
  // A file with no pages adds nothing but does not fail the call; the next file still goes in at
  // index 2, after the last page.
  Json r = insert(doc, 2, {empty, one});
  EXPECT_EQ(r["inserted"], 1);
  EXPECT_EQ(widths(r["state"]), (std::vector<int>{200, 210, 250}));
}

TEST_F(InsertFilesTest, ImagePagesAreSizedFromTheirPixels) {
  // Pixels become points at 0.75, then limits apply. 4000 x 3000 gives 3000 x 2250, shrunk to fit
  // 1440. 10 x 2000 gives 7.5 x 1500, shrunk to 7.2 x 1440, and the narrow side is then raised to
  // 36, so proportions are not kept there.
  struct Case {
    uint32_t w, h;
    float page_w, page_h;
  } cases[] = {{800, 600, 600, 450}, {4000, 3000, 1440, 1080}, {10, 2000, 36, 1440}, {20, 20, 36, 36}};
  for (const auto& c : cases) {
    auto size = image_page_size(c.w, c.h);
    EXPECT_FLOAT_EQ(size[0], c.page_w) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(size[1], c.page_h) << c.w << "x" << c.h;
  }
  uint32_t doc = open_pages(numbered_pages(1));
  auto png = image("wide.png", make_png(80, 60, PngKind::Rgb));
  auto jpg = image("photo.JPG", make_jpeg(800, 600));
  Json r = insert(doc, 0, {png, jpg});
  EXPECT_EQ(r["inserted"], 2);
  EXPECT_EQ(r["state"]["pageSizes"][0], Json::parse("[60.0, 45.0]"));
  EXPECT_EQ(r["state"]["pageSizes"][1], Json::parse("[600.0, 450.0]"));
}

TEST_F(InsertFilesTest, ImagePagesShowTheImageAndEmbedJpegUnchanged) {
  uint32_t doc = open_pages(numbered_pages(1));
  auto jpeg_bytes = make_jpeg(64, 48, 1);
  auto jpg = image("grey.jpeg", jpeg_bytes);
  auto png = image("alpha.png", make_png(4, 2, PngKind::Rgba));
  insert(doc, 1, {jpg, png});
  // The JPEG page is grey all over (120 stays close to 120 through the codec).
  DocLook look = look_at(h(), doc, 0.5f);
  const RenderedPage& page = look.pages[1];
  ASSERT_GT(page.bgra.size(), 0u);
  // Four bytes per pixel in blue, green, red, alpha order: the offset itself is blue and +2 is
  // red.
  size_t centre = (size_t(page.height / 2) * page.width + page.width / 2) * 4;
  EXPECT_NEAR(page.bgra[centre], 120, 3);
  EXPECT_NEAR(page.bgra[centre + 2], 120, 3);
  // The saved document carries the file's JPEG data, byte for byte.
  auto bytes = on_engine(h(), [doc](EngineContext& ctx) { return *save_pdfium_bytes(**find_document(ctx, doc)); });
  QPDF pdf;
  // qpdf reads from this buffer without copying it, so bytes must outlive pdf.
  pdf.processMemoryFile("saved", reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool found_jpeg = false;
  for (auto& obj : pdf.getAllObjects()) {
    if (obj.isStream() && obj.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode")) {
      // Raw data is the stream before any filter is undone, so equality shows the JPEG was not
      // encoded again.
      auto raw = obj.getRawStreamData();
      found_jpeg = std::vector<uint8_t>(raw->getBuffer(), raw->getBuffer() + raw->getSize()) == jpeg_bytes;
    }
  }
  EXPECT_TRUE(found_jpeg);
}

TEST_F(InsertFilesTest, BadFilesLeaveTheDocumentUntouched) {
  uint32_t doc = open_pages(numbered_pages(3));
  auto good = write_pdf("good.pdf", pages_from(5, 1)).string();
  auto text = image("notes.txt", std::vector<uint8_t>{'h', 'i'});
  auto fake_png = image("fake.png", std::vector<uint8_t>{'n', 'o', 't', ' ', 'p', 'n', 'g'});
  auto not_pdf = image("fake.pdf", std::vector<uint8_t>{'n', 'o', 't', ' ', 'p', 'd', 'f'});
  // A JPEG whose frame header claims 8001 x 8000 pixels.
  auto huge = image("huge.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x1F, 0x40, 0x1F, 0x41, 0x03, 0, 0, 0, 0});
  std::string missing = (dir_ / "missing.pdf").string();
  // good.pdf exists, so a path cut at the NUL would open it; the full name must be reported as not
  // found. The explicit length is needed because a "\0" literal would append nothing.
  std::string nul_name = (dir_ / "good.pdf").string() + std::string(1, '\0') + ".pdf";
  struct Case {
    Json args;
    std::string code;
    // The cases share one document, so the one that raises the revision to 2 has to come last.
    uint64_t revision_after;  // failures once the edit began reopen the snapshot
  } cases[] = {
      {{{"at", 4}, {"paths", {good}}}, "PAGE_OUT_OF_RANGE", 1},
      {{{"at", 0}, {"paths", Json::array()}}, "NO_FILES", 1},
      {{{"at", 0}, {"paths", {good, text}}}, "UNSUPPORTED_IMAGE", 1},
      {{{"at", 0}, {"paths", {missing, text}}}, "FILE_NOT_FOUND", 1},
      {{{"at", 0}, {"paths", {good, fake_png}}}, "UNSUPPORTED_IMAGE", 1},
      {{{"at", 0}, {"paths", {nul_name}}}, "FILE_NOT_FOUND", 1},
      {{{"at", 0}, {"paths", {good, huge}}}, "IMAGE_TOO_LARGE", 1},
      {{{"at", 0}, {"paths", {(dir_ / "no" / "folder.png").string()}}}, "FILE_NOT_FOUND", 1},
      {{{"at", 0}, {"paths", {good, not_pdf}}}, "NOT_A_PDF", 2},
  };
  DocLook before = look_at(h(), doc);
  for (auto& c : cases) {
    c.args["doc"] = doc;
    EXPECT_EQ(code("pdf_pages_insert_files", c.args), c.code) << c.args.dump();
    Json s = state(doc);
    EXPECT_EQ(s["revision"], c.revision_after) << c.args.dump();
    // A refused insertion must leave no undo step behind.
    EXPECT_FALSE(s["canUndo"].get<bool>());
  }
  EXPECT_EQ(look_at(h(), doc), before);
}

TEST_F(InsertFilesTest, EncryptedPdfNeedsTheRightPassword) {
  uint32_t doc = open_pages(numbered_pages(2));
  std::string locked = real_fixture("libreoffice-writer-password.pdf").string();
  Json base = {{"doc", doc}, {"at", 1}, {"paths", {locked}}};
  EXPECT_EQ(code("pdf_pages_insert_files", base), "PASSWORD_REQUIRED");
  // Each attempt copies base, so only the password differs between calls.
  Json wrong = base;
  wrong["password"] = "nope";
  EXPECT_EQ(code("pdf_pages_insert_files", wrong), "PASSWORD_INCORRECT");
  Json empty = base;
  empty["password"] = "";
  EXPECT_EQ(code("pdf_pages_insert_files", empty), "PASSWORD_INCORRECT");
  Json s = state(doc);
  EXPECT_EQ(s["pageCount"], 2);
  EXPECT_FALSE(s["canUndo"].get<bool>());
  Json right = base;
  right["password"] = "openpassword";
  Json r = ok("pdf_pages_insert_files", right);
  EXPECT_EQ(r["inserted"], 1);
  EXPECT_EQ(r["state"]["pageCount"], 3);
  // Pages taken from an encrypted file do not make the receiving document encrypted.
  EXPECT_FALSE(r["state"]["encrypted"].get<bool>());
}

}  // namespace
}  // namespace qv::test
