// Every page command through qv-invoke, as a separate process, on the real
// files, each request dispatched once the one before it is answered.

#include <map>
#include <sstream>

#include "page_fixture.h"
#include "support/image_files.h"
#include "support/pdf_fixture.h"

namespace qv::test {
namespace {

// Runs requests one after another through a qv-invoke process; answers
// `call` and `ok` read back by position.
class Invoker {
 public:
  // Requests are only collected here and by call(); nothing reaches the process until run() hands
  // them over in one go.
  explicit Invoker(const std::filesystem::path& data) : data_(data) {}

  // Queues a request; its answer is read after run().
  size_t call(const std::string& cmd, Json args) {
    // Ids start at 1: the size is read before the push, so the first request gets id 1, and the
    // size returned after the push is that same number. A test keeps it to look up the answer
    // later.
    requests_.push_back(Json{{"id", requests_.size() + 1}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    return requests_.size();
  }
  // Must come after the last call() and before answer() or ok(). A failed ASSERT here returns from
  // run() alone, so the test goes on with no answers stored.
  void run() {
    // Later requests name documents that earlier ones open, and edit what earlier ones changed, so
    // they have to be dispatched in order.
    auto r = run_qv_invoke(requests_, {"--sequential", "--data-dir", data_.string()});
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      Json j = Json::parse(line, nullptr, false);
      // Parsing without exceptions turns a line that is not JSON into a discarded value, which
      // is_object() rejects. Event lines are skipped even when they carry an id, so they cannot
      // replace the answer stored under it.
      if (j.is_object() && j.contains("id") && !j.contains("event")) answers_[j["id"].get<size_t>()] = j;
    }
  }
  Json answer(size_t id) { return answers_[id]; }
  Json ok(size_t id) {
    Json a = answers_[id];
    // Asks whether the key exists, not what it holds, because a command may succeed with null, as
    // the extract below does. Ids are 1-based and the vector 0-based, hence id - 1 for the
    // request's text.
    EXPECT_TRUE(a.contains("ok")) << requests_.at(id - 1) << ": " << a.dump();
    return a.value("ok", Json());
  }

 private:
  std::filesystem::path data_;
  std::vector<std::string> requests_;
  std::map<size_t, Json> answers_;
};

// All requests are queued before any is answered, so the document ids 1 and 2 are written in
// advance from the order of the opens. Page indices refer to the document as the edits queued
// before have left it.
TEST(QvInvokePages, EveryCommandOnRealFiles) {
  TempDir dir;
  Invoker q(dir / "data");
  auto fixture = [](const char* name) { return real_fixture(name).string(); };
  write_file(dir / "photo.png", make_png(120, 90, PngKind::Rgb));
  for (const char* sub : {"every", "ranges", "marks"}) std::filesystem::create_directory(dir / sub);

  size_t open = q.call("pdf_open", {{"path", fixture("reportlab-userguide.pdf")}});
  size_t rotate = q.call("pdf_pages_rotate", {{"doc", 1}, {"pages", {0, 1}}, {"degrees", 90}});
  size_t del = q.call("pdf_pages_delete", {{"doc", 1}, {"pages", {5, 6, 7}}});
  size_t dup = q.call("pdf_pages_duplicate", {{"doc", 1}, {"pages", {0}}});
  // 134 pages less 3 deleted plus 1 duplicated makes 132, so inserting at 132 puts the blank page
  // after the last one.
  size_t blank = q.call("pdf_pages_insert_blank", {{"doc", 1}, {"at", 132}, {"width", 595}, {"height", 842}});
  size_t files = q.call("pdf_pages_insert_files",
                        {{"doc", 1},
                         {"at", 1},
                         {"paths", {fixture("pdflatex-image.pdf"), (dir / "photo.png").string(), fixture("cmyk-image.pdf")}}});
  size_t crop = q.call("pdf_pages_crop", {{"doc", 1}, {"pages", {2, 3}}, {"margins", {{"top", 20}, {"bottom", 20}}}});
  size_t resize = q.call("pdf_pages_resize", {{"doc", 1}, {"pages", {4}}, {"width", 612}, {"height", 792}});
  size_t extract = q.call("pdf_pages_extract", {{"doc", 1}, {"pages", {0, 1, 2}}, {"path", (dir / "extract.pdf").string()}});
  // The document has more than 100 pages and fewer than 150 by now, so parts of 50 give two full
  // files and a shorter third.
  size_t every = q.call("pdf_pages_split",
                        {{"doc", 1}, {"mode", {{"mode", "every"}, {"pages", 50}}}, {"dir", (dir / "every").string()}});
  // Two ranges separated by a semicolon, so two files: pages 1 to 3 and page 10.
  size_t ranges = q.call("pdf_pages_split", {{"doc", 1},
                                             {"mode", {{"mode", "ranges"}, {"ranges", "1-3; 10"}}},
                                             {"dir", (dir / "ranges").string()}});
  size_t outline = q.call("pdf_open", {{"path", fixture("pdflatex-outline.pdf")}});
  size_t marks = q.call("pdf_pages_split", {{"doc", 2}, {"mode", {{"mode", "bookmarks"}}}, {"dir", (dir / "marks").string()}});
  size_t merged = q.call("pdf_merge_files", {{"paths",
                                              {fixture("pdflatex-4-pages.pdf"), fixture("form_english.pdf"),
                                               fixture("annotated_pdf.pdf"), fixture("imagemagick-images.pdf")}},
                                             {"path", (dir / "merged.pdf").string()}});
  // One undo for each of the seven edits: rotate, delete, duplicate, blank, files, crop and
  // resize. Extract and split leave no undo step; if they did, canUndo would still be true in the
  // state read next.
  for (int i = 0; i < 7; ++i) q.call("pdf_undo", {{"doc", 1}});
  size_t back = q.call("pdf_state", {{"doc", 1}});
  // An encrypted input, which a merge cannot open.
  size_t refused = q.call("pdf_merge_files",
                          {{"paths", {fixture("Fpdf_SetProtection.pdf"), fixture("minimal-document.pdf")}},
                           {"path", (dir / "never.pdf").string()}});
  q.run();

  EXPECT_EQ(q.ok(open)["pageCount"], 134);
  EXPECT_EQ(q.ok(rotate)["undoLabel"], "rotate_pages");
  EXPECT_EQ(q.ok(del)["pageCount"], 131);
  EXPECT_EQ(q.ok(dup)["pageCount"], 132);
  EXPECT_EQ(q.ok(blank)["pageCount"], 133);
  EXPECT_EQ(q.ok(files)["inserted"], 3);
  EXPECT_EQ(q.ok(crop)["undoLabel"], "crop_pages");
  EXPECT_EQ(q.ok(resize)["pageSizes"][4], Json::parse("[612.0, 792.0]"));
  EXPECT_EQ(q.ok(extract), Json(nullptr));
  EXPECT_EQ(q.ok(every).size(), 3u);
  EXPECT_EQ(q.ok(ranges).size(), 2u);
  // Confirms the id that the bookmark split above already relied on.
  EXPECT_EQ(q.ok(outline)["id"], 2);
  EXPECT_EQ(q.ok(marks).size(), 4u);
  // The page counts of the four inputs, in the order of their paths.
  EXPECT_EQ(q.ok(merged)["pageCount"], 4 + 1 + 1 + 6);
  Json state = q.ok(back);
  EXPECT_EQ(state["pageCount"], 134);
  EXPECT_FALSE(state["canUndo"].get<bool>());
  EXPECT_FALSE(state["dirty"].get<bool>());
  // Read with answer(), since ok() would report the expected error as a failure.
  EXPECT_EQ(q.answer(refused)["error"]["code"], "PASSWORD_REQUIRED");
  EXPECT_FALSE(std::filesystem::exists(dir / "never.pdf"));
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// Two pages under a nested /Pages node that gives them their size, and an
// encrypted real file: reordered through qv-invoke, then undone.
TEST(QvInvokePages, ReorderNestedAndEncryptedFiles) {
  TempDir dir;
  // Object 3 is the root's only kid, yet the root's /Count is 3, because it counts pages and not
  // direct kids. Pages 4 and 6 inherit 300 by 200 from object 3, while page 5 has its own 100 by
  // 100.
  std::vector<PdfObjectText> objects = {
      {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 3 >>"},
      {3, 0, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 300 200] >>"},
      {4, 0, "<< /Type /Page /Parent 3 0 R >>"},
      {5, 0, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 100] >>"},
      {6, 0, "<< /Type /Page /Parent 3 0 R /Rotate 90 >>"},
  };
  auto nested = dir / "nested.pdf";
  write_file(nested, pdf_from_objects(objects, "/Root 1 0 R"));
  Invoker q(dir / "data");
  q.call("pdf_open", {{"path", nested.string()}});
  size_t reordered = q.call("pdf_pages_reorder", {{"doc", 1}, {"order", {2, 1, 0}}});
  size_t undone = q.call("pdf_undo", {{"doc", 1}});
  q.call("pdf_open", {{"path", real_fixture("libreoffice-writer-password.pdf").string()}, {"password", "openpassword"}});
  // The encrypted file has a single page; the blank one gives the order {1, 0} two pages to swap.
  q.call("pdf_pages_insert_blank", {{"doc", 2}, {"at", 0}, {"width", 200}, {"height", 200}});
  size_t enc = q.call("pdf_pages_reorder", {{"doc", 2}, {"order", {1, 0}}});
  q.run();
  // The page with /Rotate 90 now comes first and reports its inherited 300 by 200 as 200 by 300. A
  // page that lost its inherited box in the move would show another size here.
  EXPECT_EQ(q.ok(reordered)["pageSizes"], Json::parse("[[200.0,300.0],[100.0,100.0],[300.0,200.0]]"));
  EXPECT_EQ(q.ok(undone)["pageSizes"], Json::parse("[[300.0,200.0],[100.0,100.0],[200.0,300.0]]"));
  EXPECT_EQ(q.ok(enc)["encrypted"], true);
  EXPECT_EQ(q.ok(enc)["undoLabel"], "reorder_pages");
}

}  // namespace
}  // namespace qv::test
