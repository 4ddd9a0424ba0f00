// Extracting, splitting and merging: new PDF files from pages.

#include <sys/resource.h>

#include <csignal>

#include "page_fixture.h"
#include "pdf/model/model_io.h"
#include "pdf/pages/extract.h"
#include "pdf/pages/split.h"
#include "pdf/pages/split_names.h"
#include "base/utf8.h"

namespace qv::test {
namespace {

// Runs the extract, split and merge commands and checks the result by reading the written files
// back from disk. Page i of a numbered document is 200 + 10 * i points wide, so a list of widths
// tells both which pages a file holds and their order. The tests then look at what must not have
// changed: the open document's revision and dirty flag, and the names left in the folder. Range
// text, part lists and file names are also tested by calling their functions directly, where odd
// input is easier to spell out.
class NewFilesTest : public PageCommandTest {
 protected:
  // What a written file holds, as the widths of its pages (the numbered
  // pages tell their index by their width).
  std::vector<int> file_widths(const std::filesystem::path& path) {
    // Adding 0.5 before the cast rounds to the nearest point; a plain cast would turn a width read
    // as 219.99 into 219.
    DocLook look = look_at_bytes(h(), read_file(path));
    std::vector<int> out;
    for (const auto& size : look.sizes) out.push_back(static_cast<int>(size[0] + 0.5f));
    return out;
  }
  std::string header(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    // Eight bytes are exactly the length of "%PDF-1.7", the text the tests compare with.
    return std::string(bytes.begin(), bytes.begin() + 8);
  }
  Json split(uint32_t doc, Json mode, const std::filesystem::path& dir) {
    // The answer lists the written paths in the order of the parts, so written[0] is the file
    // numbered 1.
    return ok("pdf_pages_split", {{"doc", doc}, {"mode", mode}, {"dir", dir.string()}});
  }
  static Json ranges(const std::string& text) { return {{"mode", "ranges"}, {"ranges", text}}; }
};

TEST_F(NewFilesTest, PageRangeText) {
  // Indexes count from zero and the text from one: 0, 1, 2 and 4 are pages 1, 2, 3 and 5, and the
  // unbroken run becomes "1-3".
  EXPECT_EQ(page_range_text({0, 1, 2, 4}), "1-3,5");
  EXPECT_EQ(page_range_text({7}), "8");
  // The input need not be sorted, and a run of just two pages is already written with a dash.
  EXPECT_EQ(page_range_text({4, 3}), "4-5");
  // A repeated index counts once: 2, 0, 2 sorts to pages 1 and 3, which do not touch and so stay
  // apart.
  EXPECT_EQ(page_range_text({2, 0, 2}), "1,3");
  EXPECT_EQ(page_range_text({}), "");
}

TEST_F(NewFilesTest, ExtractWritesTheSortedPagesAndLeavesTheDocument) {
  uint32_t doc = open_pages(numbered_pages(5));
  // The upper-case extension is deliberate: the check for a PDF name has to accept it.
  auto out = dir_ / "part.PDF";
  // The pages are asked for backwards, yet the file below holds them in document order. Success
  // answers null rather than a document state, because no document is opened or changed.
  EXPECT_EQ(ok("pdf_pages_extract", {{"doc", doc}, {"pages", {4, 3, 2}}, {"path", out.string()}}), Json(nullptr));
  EXPECT_EQ(file_widths(out), (std::vector<int>{220, 230, 240}));
  EXPECT_EQ(header(out), "%PDF-1.7");
  // Writes to the same path again, so the existing file must be replaced. Index 2 is given twice
  // but lands in the file once.
  ok("pdf_pages_extract", {{"doc", doc}, {"pages", {2, 0, 2}}, {"path", out.string()}});
  EXPECT_EQ(file_widths(out), (std::vector<int>{200, 220}));
  // The extract keeps the content of its pages.
  DocLook source = look_at(h(), doc);
  DocLook extracted = look_at_bytes(h(), read_file(out));
  // The second extract took pages 0 and 2, so the file's page 1 has to look like the source's page
  // 2.
  EXPECT_EQ(extracted.pages[1], source.pages[2]);
  Json s = state(doc);
  EXPECT_EQ(s["revision"], 1);
  EXPECT_FALSE(s["dirty"].get<bool>());
}

TEST_F(NewFilesTest, ExtractRefusalsWriteNothing) {
  uint32_t doc = open_pages(numbered_pages(3));
  // A std::string can carry a zero byte in its middle, while a C file call would stop there and
  // write a file named "a". The folder listing at the end would show such a stray file.
  std::string nul_name = (dir_ / "a").string() + std::string(1, '\0') + ".pdf";
  // The first two rows fix the order of the checks: with an unknown document and a .txt target the
  // answer is about the name, so the target's extension is looked at before the document is.
  struct Case {
    Json args;
    std::string code;
  } cases[] = {
      {{{"doc", 999}, {"pages", {0}}, {"path", (dir_ / "x.txt").string()}}, "NOT_A_PDF"},
      {{{"doc", 999}, {"pages", {0}}, {"path", (dir_ / "x.pdf").string()}}, "DOCUMENT_NOT_FOUND"},
      {{{"doc", doc}, {"pages", Json::array()}, {"path", (dir_ / "x.pdf").string()}}, "NO_PAGES"},
      {{{"doc", doc}, {"pages", {3}}, {"path", (dir_ / "x.pdf").string()}}, "PAGE_OUT_OF_RANGE"},
      {{{"doc", doc}, {"pages", {0}}, {"path", (dir_ / "missing" / "x.pdf").string()}}, "SAVE_FAILED"},
      {{{"doc", doc}, {"pages", {0}}, {"path", nul_name}}, "SAVE_FAILED"},
  };
  for (const auto& c : cases) EXPECT_EQ(code("pdf_pages_extract", c.args), c.code) << c.args.dump();
  // Only the file the document was opened from may be there; a refused extract leaves neither a
  // target nor a partly written file.
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"doc.pdf"});
}

// Replacing the file an open document came from: that document no longer
// matches its file, so it counts as changed until saved again.
TEST_F(NewFilesTest, WritingOverAnOpenDocumentsFileMarksItChanged) {
  auto path = write_pdf("shared.pdf", numbered_pages(3));
  uint32_t doc = h().open(path);
  // The file on disk now has one page while the open document still has its three.
  ok("pdf_pages_extract", {{"doc", doc}, {"pages", {0}}, {"path", path.string()}});
  Json s = state(doc);
  EXPECT_TRUE(s["dirty"].get<bool>());
  // The dirty flag alone changes. The revision stays, since the pages in memory were not edited.
  EXPECT_EQ(s["revision"], 1);
  EXPECT_EQ(s["pageCount"], 3);
  EXPECT_EQ(file_widths(path), std::vector<int>{200});
  // Saving puts the document's own content back over the extract, so the two match again and the
  // flag clears.
  ok("pdf_save", {{"doc", doc}});
  EXPECT_FALSE(state(doc)["dirty"].get<bool>());

  // Merging into it, named by another spelling of the same path.
  auto other = write_pdf("other.pdf", numbered_pages(1));
  // The path keeps its "." component, so it differs as text from the one the document was opened
  // with. Finding the open document therefore takes more than comparing strings.
  auto spelled = dir_ / "." / "shared.pdf";
  Json merged = ok("pdf_merge_files", {{"paths", {other.string(), other.string()}}, {"path", spelled.string()}});
  // Two documents are involved here: the merged one, just written and so unchanged, and the older
  // one, whose file was replaced.
  EXPECT_FALSE(merged["dirty"].get<bool>());
  EXPECT_TRUE(state(doc)["dirty"].get<bool>());
}

TEST_F(NewFilesTest, SplitModes) {
  uint32_t doc = open_pages(numbered_pages(10), "Report.pdf");
  TempDir out;
  // Mixes both separators, stray spaces and an open end. In ten pages "8-" means 8 to 10, indexes
  // 7 to 9, hence the widths 270 to 290 below.
  Json written = split(doc, ranges(" 1-3, 5; 8- "), out.path());
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], (out.path() / "Report-1.pdf").string());
  EXPECT_EQ(file_widths(written[0].get<std::string>()), (std::vector<int>{200, 210, 220}));
  EXPECT_EQ(file_widths(written[1].get<std::string>()), std::vector<int>{240});
  EXPECT_EQ(file_widths(written[2].get<std::string>()), (std::vector<int>{270, 280, 290}));
  EXPECT_EQ(header(written[2].get<std::string>()), "%PDF-1.7");

  // Names already taken get a counter; the counter starts again per part.
  written = split(doc, ranges("1-2,1-2"), out.path());
  // Ranges may overlap or repeat, and each gives a file of its own. Both plain names exist from
  // the first split, so both parts get "(2)".
  EXPECT_EQ(written, Json({(out.path() / "Report-1 (2).pdf").string(), (out.path() / "Report-2 (2).pdf").string()}));
  // A folder occupies a name just as a file does: "(2)" is a file and "(3)" this folder, so the
  // next free name is "(4)".
  std::filesystem::create_directory(out.path() / "Report-1 (3).pdf");
  written = split(doc, ranges("2 - 4"), out.path());
  EXPECT_EQ(written, Json({(out.path() / "Report-1 (4).pdf").string()}));
  EXPECT_EQ(file_widths(written[0].get<std::string>()), (std::vector<int>{210, 220, 230}));

  TempDir every;
  // Ten pages in threes make parts of 3, 3, 3 and 1; the last holds only index 9, which is 290
  // wide.
  written = split(doc, {{"mode", "every"}, {"pages", 3}}, every.path());
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(file_widths(written[3].get<std::string>()), std::vector<int>{290});
  // A part size beyond the page count is no error and gives one part with the whole document.
  EXPECT_EQ(split(doc, {{"mode", "every"}, {"pages", 100}}, every.path()).size(), 1u);
  EXPECT_EQ(state(doc)["revision"], 1);
}

TEST_F(NewFilesTest, SplitByBookmarks) {
  using Target = TestOutlineEntry::Target;
  // The entries are out of page order on purpose and include three that must not start a part: a
  // second entry on page index 2, one without a page, and one that opens a web address.
  auto path = write_pdf("Book.pdf", numbered_pages(9),
                        {{"Body", 5, Target::GoTo},
                         {"Intro", 2},
                         {"Again", 2},
                         {"No page", -1},
                         {"A link", 3, Target::Uri},
                         {"  Part 1: Setup/Install ", 7}});
  uint32_t doc = h().open(path);
  TempDir out;
  Json written = split(doc, {{"mode", "bookmarks"}}, out.path());
  // Holds written by reference, so after each later split it names the files of that split.
  auto name = [&](int i) { return std::filesystem::path(written[i].get<std::string>()).filename().string(); };
  // Starts remain at indexes 2 (Intro), 5 (Body) and 7 (Part 1), sorted by page. The pages before
  // the first start form a part of their own, which makes four.
  ASSERT_EQ(written.size(), 4u);
  // The leading part belongs to no bookmark, so its name ends after the number.
  EXPECT_EQ(name(0), "Book-1.pdf");
  EXPECT_EQ(name(1), "Book-2 Intro.pdf");
  EXPECT_EQ(name(2), "Book-3 Body.pdf");
  // The colon and the slash cannot stay in the name; they become spaces, and runs of spaces shrink
  // to one.
  EXPECT_EQ(name(3), "Book-4 Part 1 Setup Install.pdf");
  EXPECT_EQ(file_widths(written[0].get<std::string>()), (std::vector<int>{200, 210}));
  EXPECT_EQ(file_widths(written[1].get<std::string>()), (std::vector<int>{220, 230, 240}));
  EXPECT_EQ(file_widths(written[2].get<std::string>()), (std::vector<int>{250, 260}));

  // Real outlines: pdfTeX entries on pages 2, 3 and 4 of 4; ReportLab's
  // thirteen chapters (with sections below them) from page 2 of 134.
  uint32_t real = h().open(real_fixture("pdflatex-outline.pdf"));
  TempDir real_out;
  written = split(real, {{"mode", "bookmarks"}}, real_out.path());
  // Three starts plus the page before the first of them.
  EXPECT_EQ(written.size(), 4u);
  uint32_t guide = h().open(real_fixture("reportlab-userguide.pdf"));
  TempDir guide_out;
  written = split(guide, {{"mode", "bookmarks"}}, guide_out.path());
  // Thirteen chapters and the leading page give 14; the sections below the chapters start no
  // parts.
  ASSERT_EQ(written.size(), 14u);
  EXPECT_EQ(name(1), "reportlab-userguide-2 Table of contents.pdf");
  EXPECT_EQ(name(13), "reportlab-userguide-14 Appendix A ReportLab Demos.pdf");
  EXPECT_EQ(look_at_bytes(h(), read_file(written[13].get<std::string>())).page_count, 2u);

  uint32_t plain = open_pages(numbered_pages(2), "plain.pdf");
  EXPECT_EQ(code("pdf_pages_split", {{"doc", plain}, {"mode", {{"mode", "bookmarks"}}}, {"dir", out.path().string()}}),
            "NO_BOOKMARKS");
  // An outline whose entries all lack a page is answered like no outline at all, since nothing in
  // it can start a part.
  auto nowhere = write_pdf("nowhere.pdf", numbered_pages(2), {{"Lost", -1}});
  EXPECT_EQ(code("pdf_pages_split", {{"doc", h().open(nowhere)}, {"mode", {{"mode", "bookmarks"}}}, {"dir", out.path().string()}}),
            "NO_BOOKMARKS");
}

TEST_F(NewFilesTest, SplitRefusals) {
  uint32_t doc = open_pages(numbered_pages(10));
  TempDir out;
  // Pages count from one, so "0" is refused as well as "11" in a document of ten. A range may not
  // run backwards, lack its start or have three numbers, and text with separators only names
  // nothing. The last value is 2^32, one more than a uint32_t holds, and must be refused rather
  // than wrapped.
  for (const char* bad : {"0", "3-2", "11", "-3", "2-3-4", "1 2", "+ 2", "", " ,; ", "1-x", "4294967296"}) {
    EXPECT_EQ(code("pdf_pages_split", {{"doc", doc}, {"mode", ranges(bad)}, {"dir", out.path().string()}}),
              "INVALID_RANGES")
        << bad;
  }
  // Parts of zero pages would never get through the document; the refusal shares the code for bad
  // ranges.
  EXPECT_EQ(code("pdf_pages_split", {{"doc", doc}, {"mode", {{"mode", "every"}, {"pages", 0}}}, {"dir", out.path().string()}}),
            "INVALID_RANGES");
  auto file = write_pdf("file.pdf", numbered_pages(1));
  // A plain file, a missing folder and a path with a zero byte all count as no folder. The
  // document number is unknown too, which shows that the folder is checked first.
  for (const auto& dir : {file, dir_ / "missing", std::filesystem::path(out.path().string() + std::string(1, '\0'))}) {
    EXPECT_EQ(code("pdf_pages_split", {{"doc", 999}, {"mode", ranges("1")}, {"dir", dir.string()}}), "FOLDER_NOT_FOUND");
  }
  EXPECT_EQ(code("pdf_pages_split", {{"doc", 999}, {"mode", ranges("1")}, {"dir", out.path().string()}}),
            "DOCUMENT_NOT_FOUND");
  // Covers every refusal above that named this folder: none of them left a file behind.
  EXPECT_TRUE(folder_names(out.path()).empty());
  // Mode records the reader refuses.
  for (Json mode : {Json{{"mode", "pages"}}, Json{{"ranges", "1"}}, Json{{"mode", "every"}, {"pages", -1}},
                    Json{{"mode", "ranges"}}, Json("every")}) {
    // Calls the router directly because these answers are rejections with a plain string, not
    // error records with a code.
    Answer a = h().call("pdf_pages_split", {{"doc", doc}, {"mode", mode}, {"dir", out.path().string()}});
    EXPECT_TRUE(a.kind == Answer::Kind::Rejected && a.value.is_string()) << mode.dump();
  }
}

// A split writes the document as it stands: as opened, after an edit of its
// objects, after a page edit made by PDFium and after undoing that. Every
// part's page shows as the document's page does.
TEST_F(NewFilesTest, SplitWritesTheDocumentAsItStands) {
  uint32_t doc = open_pages(numbered_pages(3));
  // The web addresses of the links each part holds, and who wrote each.
  std::vector<std::vector<std::string>> addresses;
  // Both lists are cleared and filled again by each call of the function below, so a check after a
  // call sees that step only.
  std::vector<std::string> producers;
  // Splits the document into single pages and compares each part with the same page of the open
  // document. The document is looked at anew in each step, so the comparison follows the edits. A
  // failed ASSERT leaves only this function, and the test goes on with its next step.
  auto expect_parts_show_the_document = [&](const char* step) {
    SCOPED_TRACE(step);
    DocLook whole = look_at(h(), doc);
    TempDir out;
    Json written = split(doc, {{"mode", "every"}, {"pages", 1}}, out.path());
    ASSERT_EQ(written.size(), whole.page_count);
    addresses.clear();
    producers.clear();
    for (size_t i = 0; i < written.size(); ++i) {
      const std::vector<uint8_t> bytes = read_file(written[i].get<std::string>());
      DocLook part = look_at_bytes(h(), bytes);
      ASSERT_EQ(part.page_count, 1u);
      EXPECT_EQ(part.sizes[0], whole.sizes[i]) << "page " << i + 1;
      EXPECT_EQ(part.pages[0], whole.pages[i]) << "page " << i + 1;
      auto model = model::load_object_model(bytes, std::nullopt);
      ASSERT_TRUE(model);
      // The list is added before any link is found, so that a part without links still has its
      // place and index i stays page i.
      addresses.emplace_back();
      const model::Object* info_ref = model->trailer.get("Info");
      // Each missing link in the chain ends in a null pointer and then an empty producer, so a
      // file without this entry fails the later comparison instead of crashing the test.
      const model::Object* info = info_ref && info_ref->as_reference() ? model->get(*info_ref->as_reference()) : nullptr;
      const model::Object* producer = info && info->as_dict() ? info->as_dict()->get("Producer") : nullptr;
      producers.push_back(producer && producer->as_string() ? producer->as_string()->bytes : "");
      // Goes through all objects rather than the page's annotations, so a link that was copied
      // into the wrong part is found as well.
      for (const auto& [id, object] : model->objects) {
        const model::Dictionary* dict = object.as_dict();
        const model::Object* action = dict ? dict->get("A") : nullptr;
        const model::Object* uri = action && action->as_dict() ? action->as_dict()->get("URI") : nullptr;
        if (uri && uri->as_string()) addresses.back().push_back(std::string(uri->as_string()->bytes));
      }
    }
  };
  expect_parts_show_the_document("as opened");
  // A well-formed file, and one with updates our writer appended, is parted
  // by copying its pages' objects, without PDFium.
  EXPECT_EQ(producers, std::vector<std::string>(3, "Quorvane PDF"));
  ok("pdf_content_add_link",
     {{"doc", doc}, {"page", 1}, {"link", {{"rect", {{"x", 10}, {"y", 10}, {"w", 50}, {"h", 20}}}, {"uri", "quorvane.example"}}}});
  expect_parts_show_the_document("after a link was added");
  EXPECT_EQ(addresses, (std::vector<std::vector<std::string>>{{}, {"https://quorvane.example"}, {}}));
  EXPECT_EQ(producers, std::vector<std::string>(3, "Quorvane PDF"));
  ok("pdf_pages_rotate", {{"doc", doc}, {"pages", {2}}, {"degrees", 90}});
  expect_parts_show_the_document("after a page was turned");
  // The turn goes through PDFium, and the link added before it must still be in its part.
  EXPECT_EQ(addresses, (std::vector<std::vector<std::string>>{{}, {"https://quorvane.example"}, {}}));
  ok("pdf_undo", {{"doc", doc}});
  expect_parts_show_the_document("after the turn was undone");
}

// A write that fails half-way (here: the file-size limit, as a full disk
// would) stops the split; the parts written before stay, nothing else does.
TEST_F(NewFilesTest, SplitStopsAtAFailedWrite) {
  uint32_t doc = open_pages(numbered_pages(10));
  // Extracted only to learn how large a file with one page is; the limit below is built from that
  // size.
  auto probe = dir_ / "probe.pdf";
  ok("pdf_pages_extract", {{"doc", doc}, {"pages", {0}}, {"path", probe.string()}});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error the command can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // One page plus 100 bytes fits, ten pages do not. Only the soft limit is lowered, since a
  // process may raise that again up to the hard one.
  small.rlim_cur = std::filesystem::file_size(probe) + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  TempDir out;
  // The first part fits and the second fails. The third would fit again, so its absence shows that
  // the split stopped rather than skipped a part.
  std::string answer = code("pdf_pages_split", {{"doc", doc}, {"mode", ranges("1, 1-10, 2")}, {"dir", out.path().string()}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the handler apply to the whole process, so both are put back before the answer
  // is checked.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(answer, "SAVE_FAILED");
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"doc-1.pdf"});
}

TEST_F(NewFilesTest, SplitNames) {
  EXPECT_EQ(clean_file_name("Part 1: Setup/Install"), "Part 1 Setup Install");
  // Tabs, control characters and no-break spaces all count as gaps; a run of them becomes one
  // space and the ends are trimmed. The literal is broken before "c" because that letter would
  // otherwise be read as part of the hex escape.
  EXPECT_EQ(clean_file_name("  a\tb\x01\xC2\x85" "c\u00A0\u00A0d  "), "a b c d");
  EXPECT_EQ(clean_file_name("***"), "");
  EXPECT_EQ(clean_file_name("été à Zürich"), "été à Zürich");
  std::string seventy;
  // Puts a space at index 59, the last character that a cut to 60 keeps.
  for (int i = 0; i < 70; ++i) seventy += (i == 59 ? " " : "é");
  std::string cut = clean_file_name(seventy + "x");
  // The limit counts characters, not bytes: 59 two-byte letters and a space are 119 bytes but 60
  // characters.
  EXPECT_EQ(qv::decode_utf8(cut).size(), 60u);
  EXPECT_EQ(cut.back(), ' ');  // the cut is not trimmed again
  EXPECT_EQ(split_base_name("Scan.PDF"), "Scan");
  // Only the all-lower and all-upper spellings of the extension are taken off.
  EXPECT_EQ(split_base_name("Scan.Pdf"), "Scan.Pdf");
  EXPECT_EQ(split_base_name("a.pdf.pdf.PDF"), "a.pdf.pdf");  // ".pdf" goes first, then ".PDF"
  EXPECT_EQ(split_base_name("a.PDF.pdf"), "a");
  // A title that cleans to nothing still leaves the space after the number, unlike no title in the
  // next line.
  EXPECT_EQ(split_stem("Book", 2, std::string("///")), "Book-2 ");
  EXPECT_EQ(split_stem("Book", 1, std::nullopt), "Book-1");
}

TEST_F(NewFilesTest, SplitParts) {
  // A plus sign right before the digits is accepted, though "+ 2" is refused. The open range ends
  // at the page count 4, giving indexes 2 and 3.
  auto parts = parts_from_ranges("+2, 3-", 4);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].pages, std::vector<uint32_t>{1});
  EXPECT_EQ((*parts)[1].pages, (std::vector<uint32_t>{2, 3}));
  auto every = parts_every(3, 10);
  ASSERT_TRUE(every);
  EXPECT_EQ(every->size(), 4u);
  // No pages make a valid empty list, not a failure: the optional holds a value.
  EXPECT_TRUE(parts_every(3, 0)->empty());
  // The first entry starts at index 0, so no leading part is added and two starts give two parts.
  auto marks = parts_from_bookmarks({{"A", 0}, {"", 3}, {"B", 3}}, 5);
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->size(), 2u);
  EXPECT_EQ((*marks)[0].title, "A");
  EXPECT_EQ((*marks)[1].title, std::nullopt);  // the first entry on a page wins, even untitled
  EXPECT_EQ((*marks)[1].pages, (std::vector<uint32_t>{3, 4}));
}

TEST_F(NewFilesTest, MergeJoinsInputsInOrder) {
  auto a = write_pdf("a.pdf", numbered_pages(2));
  auto all = numbered_pages(5);
  // Takes the pages with indexes 2 to 4, so that no width occurs in both inputs and the merged
  // widths show where each page came from.
  auto b = write_pdf("b.pdf", std::vector<TestPage>(all.begin() + 2, all.end()));
  auto target = dir_ / "merged.pdf";
  // The same file may be named twice, and its pages then appear twice.
  Json s = ok("pdf_merge_files", {{"paths", {a.string(), b.string(), a.string()}}, {"path", target.string()}});
  EXPECT_EQ(widths(s), (std::vector<int>{200, 210, 220, 230, 240, 200, 210}));
  EXPECT_EQ(s["name"], "merged.pdf");
  EXPECT_EQ(s["path"], target.string());
  EXPECT_FALSE(s["dirty"].get<bool>());
  // The answer describes the merged file opened as a new document, so there is no earlier step to
  // go back to.
  EXPECT_FALSE(s["canUndo"].get<bool>());
  EXPECT_EQ(file_widths(target), widths(s));
  EXPECT_EQ(header(target), "%PDF-1.7");

  // The target may be one of the inputs: everything is read before the write.
  s = ok("pdf_merge_files", {{"paths", {a.string(), b.string()}}, {"path", a.string()}});
  EXPECT_EQ(file_widths(a), (std::vector<int>{200, 210, 220, 230, 240}));

  // A file whose cross-reference points past its objects is not copied
  // object by object: the whole merge goes through PDFium's import, which
  // repairs it.
  std::vector<uint8_t> damaged = read_file(b);
  const std::string damaged_text(damaged.begin(), damaged.end());
  // Searches from the end because a PDF is read from its last startxref. The searched text is 10
  // characters long, so the offset's digits begin at startxref + 10.
  const size_t startxref = damaged_text.rfind("startxref\n");
  ASSERT_NE(startxref, std::string::npos);
  // The offset names the header's second byte: no cross-reference there.
  const size_t number_end = damaged_text.find('\n', startxref + 10);
  ASSERT_NE(number_end, std::string::npos);
  // The digits stand behind all objects, so changing their number moves no object; only the
  // pointer to the cross-reference is wrong.
  damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(startxref + 10),
                damaged.begin() + static_cast<std::ptrdiff_t>(number_end));
  damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(startxref + 10), '1');
  auto broken = dir_ / "broken.pdf";
  write_file(broken, damaged);
  s = ok("pdf_merge_files", {{"paths", {broken.string(), a.string()}}, {"path", target.string()}});
  // The first input gives its three pages. The second now has five, because the merge before this
  // one wrote over it.
  EXPECT_EQ(file_widths(target), (std::vector<int>{220, 230, 240, 200, 210, 220, 230, 240}));

  // Real files of several producers.
  Json real = ok("pdf_merge_files", {{"paths",
                                      {real_fixture("pdflatex-4-pages.pdf").string(),
                                       real_fixture("002-trivial-libre-office-writer.pdf").string(),
                                       real_fixture("imagemagick-images.pdf").string()}},
                                     {"path", (dir_ / "real.pdf").string()}});
  EXPECT_EQ(real["pageCount"], 11);
}

TEST_F(NewFilesTest, MergeRefusalsWriteNothing) {
  auto a = write_pdf("a.pdf", numbered_pages(2)).string();
  // A PDF without pages, readable as a file but with nothing to merge.
  auto empty = write_pdf("empty.pdf", {}).string();
  auto text = (dir_ / "notes.txt").string();
  write_file(text, std::string("hello"));
  auto fake = (dir_ / "fake.pdf").string();
  write_file(fake, std::string("not a pdf at all"));
  std::string locked = real_fixture("libreoffice-writer-password.pdf").string();
  std::string target = (dir_ / "out.pdf").string();
  // Fewer than two inputs count as no files. The row with missing inputs and a .txt target is
  // refused for its target, so that name is checked before any input is opened.
  struct Case {
    std::vector<std::string> paths;
    std::string target;
    std::string code;
  } cases[] = {
      {{}, target, "NO_FILES"},
      {{a}, target, "NO_FILES"},
      {{a, a}, (dir_ / "out.txt").string(), "NOT_A_PDF"},
      {{(dir_ / "gone.pdf").string(), (dir_ / "gone.pdf").string()}, (dir_ / "out.txt").string(), "NOT_A_PDF"},
      {{a, text}, target, "NOT_A_PDF"},
      {{a, fake}, target, "NOT_A_PDF"},
      {{a, (dir_ / "gone.pdf").string()}, target, "FILE_NOT_FOUND"},
      {{a, dir_.path().string() + "/sub.pdf"}, target, "FILE_NOT_FOUND"},
      {{a, locked}, target, "PASSWORD_REQUIRED"},
      {{a, empty}, target, "PDFIUM_ERROR"},
      {{a, a}, (dir_ / "missing" / "out.pdf").string(), "SAVE_FAILED"},
  };
  // Must exist before the loop runs: a folder with a PDF name is answered like a missing file.
  std::filesystem::create_directory(dir_ / "sub.pdf");
  for (const auto& c : cases) {
    EXPECT_EQ(code("pdf_merge_files", {{"paths", c.paths}, {"path", c.target}}), c.code) << c.code;
  }
  // Only what the test itself created is left, so neither out.pdf nor a part of it was written,
  // even where the first input was good.
  EXPECT_EQ(folder_names(dir_.path()), (std::vector<std::string>{"a.pdf", "empty.pdf", "fake.pdf", "notes.txt", "sub.pdf"}));
}

}  // namespace
}  // namespace qv::test
