// pdf_optimize_start end to end: options, events, the result, the file
// target, the commit into the open document and its refusals.

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "app/app_state.h"
#include "app/commands/records.h"
#include "app/commands/commands.h"
#include "optimize/optimize_fixture.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/engine.h"
#include "pdf/optimize/deliver.h"
#include "support/engine_gate.h"
#include "support/engine_support.h"
#include "support/harness.h"
#include "support/pdf_fixture.h"

namespace qv {
namespace {

using test::Answer;

// A document with one page drawing a large image small.
std::vector<uint8_t> heavy_pdf() {
  // 800 samples drawn across 100 points, which is 100/72 inch, come to 576 samples per inch, so
  // there is plenty to take out. The image goes in first because the page's resources need its id.
  auto m = test::optimize_empty_document();
  auto img = test::optimize_add_image(m, 800, 800);
  test::optimize_add_page(m, test::optimize_draw("Im", 100, 100), test::optimize_xobjects({{"Im", img}}));
  return test::optimize_bytes(m);
}

// Drives optimisation through the harness: a test opens a document, starts a job and reads its
// answer and events from the call record. Each test gets its own directory and harness.
class OptimizeJob : public ::testing::Test {
 protected:
  uint32_t open_bytes(const std::vector<uint8_t>& bytes, const std::string& name = "in.pdf") {
    test::write_file(dir_ / name, bytes);
    return h_.open(dir_ / name);
  }
  // Gives back the call record without waiting, so a test can act while the job is under way. The
  // record's wait() yields the immediate answer, wait_events() the event stream.
  std::shared_ptr<test::CallRecord> start(uint32_t doc, Json options) {
    return h_.start("pdf_optimize_start", {{"doc", doc}, {"options", options}}, true);
  }
  // An ok answer only means that the job was started. A job that fails later still passes the
  // check here and reports the failure as its last event, so callers must look at events.back()
  // themselves.
  std::vector<Json> run(uint32_t doc, Json options) {
    auto rec = start(doc, options);
    Answer a = rec->wait();
    EXPECT_TRUE(a.ok()) << a.value.dump();
    return rec->wait_events();
  }
  // Declared before the harness and so destroyed after it: the directory outlives the application
  // that has files in it open.
  test::TempDir dir_;
  test::Harness h_;
};

TEST_F(OptimizeJob, ReplacesTheOpenDocumentAsOneStep) {
  uint32_t doc = open_bytes(heavy_pdf());
  auto events = run(doc, Json::object());
  ASSERT_FALSE(events.empty());
  Json done = events.back();
  ASSERT_EQ(done["type"], "done") << done.dump();
  // Progress by the objects read, walked and written, up to its total.
  ASSERT_GE(events.size(), 2u);
  // Starting at 0 with a strict comparison means that the first progress event must already count
  // something and that no value may repeat. The loop stops short of the last event, which is the
  // done event.
  uint64_t last = 0;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["type"], "progress");
    EXPECT_GT(events[i]["done"].get<uint64_t>(), last);
    EXPECT_EQ(events[i]["total"], events.front()["total"]);
    last = events[i]["done"].get<uint64_t>();
  }
  // The last progress event, just before done, has to reach the total exactly.
  EXPECT_EQ(events[events.size() - 2]["done"], events.front()["total"]);
  Json r = done["result"];
  // The expected names are not in alphabetical order, so this comparison pins the order in which
  // the result's members are written as well as their names.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"before", "after", "images", "fonts", "merged", "removed", "path", "state"}));
  EXPECT_LT(r["after"].get<uint64_t>(), r["before"].get<uint64_t>());
  EXPECT_EQ(r["images"], 1);
  // No path was given, so the result went into the open document: path is null and state is filled
  // in. With a file target it is the other way round.
  EXPECT_EQ(r["path"], nullptr);
  EXPECT_EQ(r["state"]["undoLabel"], "optimize");
  EXPECT_EQ(r["state"]["dirty"], true);
  // A freshly opened document is at revision 1, so 2 means that the whole optimisation counted as
  // a single change.
  EXPECT_EQ(r["state"]["revision"], 2);
  Answer undo = h_.call("pdf_undo", {{"doc", doc}});
  ASSERT_TRUE(undo.ok()) << undo.value.dump();
  EXPECT_EQ(undo.value["redoLabel"], "optimize");
  // Rendering after the undo shows that the restored document is usable, not just that the labels
  // moved.
  EXPECT_EQ(h_.call("pdf_render", {{"doc", doc}, {"page", 0}, {"scale", 0.5}}).kind, Answer::Kind::Bytes);
}

// The save after an optimisation writes what the optimiser wrote (object
// streams and all), "smaller" is measured against the file on disk, and a
// second optimisation of the optimised document changes nothing.
TEST_F(OptimizeJob, SavingKeepsTheSavingAndReoptimisingAddsNoStep) {
  for (const char* name : {"reportlab-userguide.pdf", "crazyones-pdfa.pdf"}) {
    const auto copy = dir_ / name;
    // The test saves over the file it opened, so it works on a copy and leaves the fixture as it
    // was.
    std::filesystem::copy_file(test::real_fixture(name), copy, std::filesystem::copy_options::overwrite_existing);
    // Measured before the document is opened, since the save further down replaces this file.
    const uint64_t on_disk = std::filesystem::file_size(copy);
    uint32_t doc = h_.open(copy);
    auto events = run(doc, Json::object());
    ASSERT_EQ(events.back()["type"], "done") << events.back().dump();
    Json first = events.back()["result"];
    EXPECT_EQ(first["before"].get<uint64_t>(), on_disk) << name;
    EXPECT_LE(first["after"].get<uint64_t>(), on_disk) << name;
    Answer saved = h_.call("pdf_save", {{"doc", doc}});
    ASSERT_TRUE(saved.ok()) << saved.value.dump();
    // Exact equality: the save has to write as many bytes as the job promised. If it serialised
    // the document anew, the size would be likely to differ.
    EXPECT_EQ(std::filesystem::file_size(copy), first["after"].get<uint64_t>()) << name;
    auto check = test::run_command("qpdf --check '" + copy.string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << name << "\n" << check.output;
    // XMP stays readable in the file: never compressed, never in an object stream.
    const std::string text = test::to_text(test::read_file(copy));
    // Comparing two booleans checks both directions: the packet must be readable in the PDF/A file
    // and must not turn up as plain text in the other one.
    EXPECT_EQ(text.find("<x:xmpmeta") != std::string::npos, std::string(name) == "crazyones-pdfa.pdf") << name;

    events = run(doc, Json::object());
    ASSERT_EQ(events.back()["type"], "done") << events.back().dump();
    Json second = events.back()["result"];
    // The first run's output is now the file on disk, so its after becomes the new before. With
    // nothing left to gain, after equals before, the revision stays that of the save and the
    // document stays clean.
    EXPECT_EQ(second["before"], first["after"]) << name;
    EXPECT_EQ(second["after"], second["before"]) << name;
    EXPECT_EQ(second["state"]["revision"], saved.value["revision"]) << name;
    EXPECT_EQ(second["state"]["dirty"], false) << name;
  }
  // PDF/A-1 declared: no object streams, the metadata left uncompressed, still PDF 1.4.
  const auto pdfa = dir_ / "crazyones-pdfa.pdf";
  // Reads what the loop's save left on disk; the second optimisation did not write to it.
  const std::string text = test::to_text(test::read_file(pdfa));
  EXPECT_TRUE(text.starts_with("%PDF-1.4")) << text.substr(0, 9);
  // grep -c prints 0 but exits with status 1 when nothing matches, so the output is compared and
  // not the status.
  EXPECT_EQ(test::run_command("qpdf --show-xref '" + pdfa.string() + "' | grep -c ': compressed'").output, "0\n");
  EXPECT_NE(text.find("pdfaid:part"), std::string::npos);
}

// Numbers nobody changed keep their digits: no round trip through f32 text.
TEST_F(OptimizeJob, NumbersKeepTheirDigits) {
  std::string content;
  // 200 lines of 52 bytes make 10,400 bytes of uncompressed, repetitive content. That gives the
  // job something to shrink, so the size check below can hold while the numbers stay untouched.
  for (int i = 0; i < 200; ++i) content += "0.123456789 0 0 1 10 10 cm 0 0 m 100.25 100.125 l S\n";
  uint32_t doc = open_bytes(test::pdf_from_bodies(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 771.688 600.123456789] /Contents 4 0 R >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"}));
  // Without object streams the page dictionary stands as plain text in the file, where the search
  // for the MediaBox can find it. A 32-bit float would turn 600.123456789 into about 600.12347.
  auto events = run(doc, {{"path", (dir_ / "out.pdf").string()}, {"objectStreams", false}});
  ASSERT_EQ(events.back()["type"], "done") << events.back().dump();
  EXPECT_LT(events.back()["result"]["after"].get<uint64_t>(), events.back()["result"]["before"].get<uint64_t>());
  const std::string text = test::to_text(test::read_file(dir_ / "out.pdf"));
  EXPECT_NE(text.find("771.688 600.123456789]"), std::string::npos) << text.substr(0, 400);
  // Asks a second parser for the same numbers. The query also relies on the page still being
  // object 3, as in the source.
  const std::string page = test::run_command("qpdf --show-object=3 '" + (dir_ / "out.pdf").string() + "'").output;
  EXPECT_NE(page.find("771.688 600.123456789"), std::string::npos) << page;
}

// A writer that puts an annotation's empty appearance stream inside the
// annotation: readers draw nothing for it, and the optimised file must not
// let them draw their own icon over the text instead.
TEST_F(OptimizeJob, AnEmptyAppearanceWrittenInsideItsAnnotationStaysEmpty) {
  // The stroked rectangle has the same bounds as the annotation's Rect, 50 700 to 250 750, and the
  // text lies inside it. An icon drawn for the annotation would therefore change pixels that carry
  // ink.
  const std::string content = "BT /F1 24 Tf 60 720 Td (Attached here) Tj ET 50 700 200 50 re S";
  const std::string attached = "package main\n";
  const auto source = dir_ / "inline-appearance.pdf";
  test::write_file(source, test::pdf_from_bodies({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Contents 4 0 R"
      " /Resources << /Font << /F1 7 0 R >> >> /Annots [<< /Type /Annot /Subtype /FileAttachment"
      " /Rect [50 700 250 750] /FS 5 0 R /AP << /N << /Type /XObject /Subtype /Form /BBox [50 700 250 750]"
      " /Length 0 >>\nstream\nendstream\n >> >>] >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Filespec /F (a.go) /UF (a.go) /EF << /F 6 0 R >> >>",
      "<< /Type /EmbeddedFile /Length " + std::to_string(attached.size()) + " >>\nstream\n" + attached + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  const uint32_t doc = h_.open(source);
  const auto out = dir_ / "out.pdf";
  auto events = run(doc, {{"path", out.string()}});
  ASSERT_EQ(events.back()["type"], "done") << events.back().dump();
  EXPECT_EQ(test::run_command("qpdf --check '" + out.string() + "' >/dev/null 2>&1").status, 0);
  // Source and result go through the same renderer with the same settings, so a difference in
  // pixels can only come from the optimised file.
  const auto before = test::render_grey_pages(source.string(), test::Renderer::poppler, 50);
  const auto after = test::render_grey_pages(out.string(), test::Renderer::poppler, 50);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  // Guards the comparison below: two blank pages would also be equal.
  EXPECT_GT(before[0].ink(), 0u);
  EXPECT_EQ(after[0].ink(), before[0].ink());
  EXPECT_TRUE(after[0].pixels == before[0].pixels);
  // The attachment must still be listed, so dropping it along with its annotation would not pass
  // as a way to keep the page looking the same.
  EXPECT_NE(test::run_command("pdfdetach -list '" + out.string() + "'").output.find("1 embedded files"),
            std::string::npos);
}

TEST_F(OptimizeJob, WritesFilesWithThePdfExtension) {
  uint32_t doc = open_bytes(heavy_pdf());
  struct Case {
    std::string given;
    std::string written;
  };
  // The extension is recognised in either case and otherwise appended, never swapped: upper.PDF
  // stays as it is, while report.txt becomes report.txt.pdf.
  const Case cases[] = {{"plain", "plain.pdf"}, {"upper.PDF", "upper.PDF"}, {"report.txt", "report.txt.pdf"}};
  for (const Case& c : cases) {
    auto events = run(doc, {{"path", (dir_ / c.given).string()}});
    Json r = events.back()["result"];
    ASSERT_EQ(events.back()["type"], "done") << events.back().dump();
    EXPECT_EQ(r["path"], (dir_ / c.written).string());
    EXPECT_EQ(r["state"], nullptr);
    const auto written = test::read_file(dir_ / c.written);
    EXPECT_EQ(written.size(), r["after"].get<uint64_t>());
    auto check = test::run_command("qpdf --check '" + (dir_ / c.written).string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    auto xref = test::run_command("qpdf --show-xref '" + (dir_ / c.written).string() + "' 2>&1");
    // Default options write object streams, which qpdf lists as compressed entries in the
    // cross-reference.
    EXPECT_NE(xref.output.find("compressed; stream ="), std::string::npos) << xref.output;
  }
  EXPECT_EQ(h_.call("pdf_state", {{"doc", doc}}).value["revision"], 1);  // the open document untouched
  // Missing parent directories are not created. The job still starts, and the write error arrives
  // as its final event.
  auto failed = run(doc, {{"path", (dir_ / "no" / "such" / "x.pdf").string()}});
  EXPECT_EQ(failed.back(), Json::parse(R"({"type":"failed","code":"WRITE_FAILED"})"));
}

TEST_F(OptimizeJob, RefusedOptionsStartNoJob) {
  // Document 1 was never opened, yet these calls are rejected with a message instead of starting a
  // job that fails with DOCUMENT_NOT_FOUND, so the options are checked first. Near misses count
  // too: the level's case matters, and 150.0 is no integer although its value is whole.
  const char* refused[] = {R"({"level":"High"})",
                           R"({"quality":300})",
                           R"({"dpi":-1})",
                           R"({"dpi":150.0})",
                           R"({"images":1})",
                           R"({"path":5})",
                           R"(["small", null, null, true, true, true, true, null, 1])",
                           R"(7)"};
  for (const char* options : refused) {
    Answer a = start(1, Json::parse(options))->wait();
    EXPECT_EQ(a.kind, Answer::Kind::Rejected) << options;
    EXPECT_TRUE(a.value.is_string()) << options;
  }
  // Options may come as an object or as an array by position, and what is left out takes its
  // default, so an empty array is valid. Unknown names in an object are ignored.
  const char* accepted[] = {R"({"level":{"high":null}})", R"(["custom", 10, 5])", R"([])",
                            R"({"level":"small","dpi":600,"quality":90,"other":"ignored"})"};
  for (const char* options : accepted) EXPECT_TRUE(decode<OptimizeOptions>(Json::parse(options))) << options;
  // By position the second entry is the dpi and the fourth is images. The array ends there, so
  // fonts keeps its default of true.
  auto custom = decode<OptimizeOptions>(Json::parse(R"(["custom", 10, 5, false])"));
  EXPECT_EQ(custom->level, OptimizeLevel::custom);
  EXPECT_EQ(custom->dpi, 10u);
  EXPECT_FALSE(custom->images);
  EXPECT_TRUE(custom->fonts);
}

TEST_F(OptimizeJob, MissingDocumentFailsTheJob) {
  auto events = run(999, Json::object());
  // The failure is the only event: no progress is reported for a document that cannot be found.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Json::parse(R"({"type":"failed","code":"DOCUMENT_NOT_FOUND"})"));
}

TEST_F(OptimizeJob, AnEditDuringTheJobWins) {
  uint32_t doc = open_bytes(heavy_pdf());
  // The test needs a fixed order: the job fetches the document, the edit lands, then the job tries
  // to commit. It gets there by occupying the engine twice, first with a gate and then with a job
  // of its own.
  EngineShared& queue = *h_.app().engine->shared;
  std::promise<void> release;
  // The engine job captures copies. A shared future can be copied, while a promise cannot, which
  // is why the other one sits behind a shared pointer.
  auto released = release.get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  auto holding = entered->get_future();
  std::shared_ptr<test::CallRecord> rec;
  {
    test::EngineGate gate(queue);
    rec = start(doc, {{"images", false}});
    // The answer arrives while the gate still holds the engine, so starting a job must not wait
    // for engine work.
    ASSERT_TRUE(rec->wait().ok());
    while (gate.queued_classes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Behind the fetch, a job that holds the engine until the edit is queued.
    submit_engine_job(queue, priority::kBackground, std::nullopt, [released, entered](EngineContext&) {
      // Tells the test that the holder is running. It was queued after the fetch, so the fetch is
      // over by then; the engine stays occupied until release is set.
      entered->set_value();
      released.wait();
    });
  }
  holding.wait();  // the fetch has run
  while (true) {
    {
      // The engine's thread changes the same queue, so it is looked at only under its mutex, which
      // is let go before each sleep.
      std::lock_guard lock(queue.mu);
      if (queue.jobs.size() >= 1) break;  // the job's verification waits behind the holder
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Started while the holder still occupies the engine, so the rotation raises the revision before
  // the optimiser can commit against the one it fetched.
  auto rotate = h_.start("pdf_pages_rotate", {{"doc", doc}, {"pages", {0}}, {"degrees", 90}});
  release.set_value();
  EXPECT_TRUE(rotate->wait().ok());
  auto events = rec->wait_events();
  EXPECT_EQ(events.back(), Json::parse(R"({"type":"failed","code":"DOCUMENT_CHANGED"})"));
  // The rotation is still the newest undo step, so the refused commit added none of its own.
  EXPECT_EQ(h_.call("pdf_state", {{"doc", doc}}).value["undoLabel"], "rotate_pages");
}

TEST_F(OptimizeJob, CancelAfterThePassesWritesNothing) {
  uint32_t doc = open_bytes(heavy_pdf());
  std::shared_ptr<test::CallRecord> rec;
  {
    // With the engine held, the job cannot finish before the cancel reaches it. The gate opens at
    // the end of the block, and only then are the events awaited.
    test::EngineGate gate(*h_.app().engine->shared);
    rec = start(doc, {{"images", false}, {"path", (dir_ / "never.pdf").string()}});
    uint64_t id = rec->wait().value.get<uint64_t>();
    EXPECT_EQ(h_.call("pdf_job_cancel", {{"job", id}}).value, true);
  }
  EXPECT_EQ(rec->wait_events().back(), Json::parse(R"({"type":"cancelled"})"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never.pdf"));
}

TEST_F(OptimizeJob, EncryptedDocumentsStayEncrypted) {
  uint32_t doc = h_.open(test::real_fixture("libreoffice-writer-password.pdf"), "openpassword");
  // The file target comes first, while the open document is still as it was read; the second run
  // then commits into it. Encryption has to survive both ways out.
  auto events = run(doc, {{"path", (dir_ / "enc.pdf").string()}});
  ASSERT_EQ(events.back()["type"], "done") << events.back().dump();
  auto shown =
      test::run_command("qpdf --show-encryption --password=openpassword '" + (dir_ / "enc.pdf").string() + "'");
  EXPECT_NE(shown.output.find("R = 3"), std::string::npos) << shown.output;
  auto committed = run(doc, Json::object());
  ASSERT_EQ(committed.back()["type"], "done") << committed.back().dump();
  Json state = committed.back()["result"]["state"];
  EXPECT_EQ(state["encrypted"], true);
  Answer info = h_.call("pdf_security_info", {{"doc", doc}});
  EXPECT_EQ(info.value["encrypted"], true);
}

// Files that open only through a repair: one whose cross-reference and
// trailer lead nowhere (PDFium's recovery reads it, qpdf finds no catalog),
// and one whose owner password is empty (opened through swapped password
// entries). Each takes an annotation and optimises into the open document
// and into a file; the saved and the written file read in poppler with
// their text and the note, and the encrypted one keeps the password
// entries of the file it came from.
TEST_F(OptimizeJob, FilesOpenedThroughARepairTakeEditsAndOptimise) {
  // Takes the user password entry from the raw file when it is written as a hex string, lowercased
  // so that two spellings of the same bytes compare equal. Without a match it answers an empty
  // string.
  auto user_entry = [](const std::filesystem::path& file) {
    const std::string text = test::to_text(test::read_file(file));
    std::smatch found;
    if (!std::regex_search(text, found, std::regex(R"(/U\s*<([0-9A-Fa-f]+)>)"))) return std::string();
    std::string hex = found[1];
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : hex) c = char(std::tolower(static_cast<unsigned char>(c)));
    return hex;
  };
  for (const char* name : {"minimal-linearize-pass1.pdf", "pr6531_2.pdf"}) {
    SCOPED_TRACE(name);
    const auto input = test::peer_fixture(name);
    // The reference text is taken from the untouched input; both output files must give exactly
    // this.
    const std::string text = test::run_command("pdftotext '" + input.string() + "' - 2>/dev/null").output;
    ASSERT_FALSE(text.empty());
    const auto copy = dir_ / name;
    std::filesystem::copy_file(input, copy, std::filesystem::copy_options::overwrite_existing);
    // copy_file carries the permissions over, so a read-only fixture would give a read-only copy.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    uint32_t doc = h_.open(copy);
    Answer noted = h_.call("pdf_annotate_add", {{"doc", doc},
                                                {"page", 0},
                                                {"spec", {{"kind", "note"}, {"rect", {10, 10, 20, 20}}, {"contents", "A note"}}}});
    ASSERT_TRUE(noted.ok()) << noted.value.dump();
    const auto written = dir_ / "optimised.pdf";
    // Runs while the note is not saved yet, so the written file must contain the edit from the
    // open document and not just what is on disk.
    auto to_file = run(doc, {{"path", written.string()}});
    ASSERT_EQ(to_file.back()["type"], "done") << to_file.back().dump();
    auto in_place = run(doc, Json::object());
    ASSERT_EQ(in_place.back()["type"], "done") << in_place.back().dump();
    EXPECT_LT(in_place.back()["result"]["after"].get<uint64_t>(), in_place.back()["result"]["before"].get<uint64_t>());
    const auto saved = dir_ / "saved.pdf";
    Answer answer = h_.call("pdf_save_as", {{"doc", doc}, {"path", saved.string()}});
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    for (const auto& out : {written, saved}) {
      SCOPED_TRACE(out.filename().string());
      auto check = test::run_command("qpdf --check '" + out.string() + "' 2>&1");
      EXPECT_EQ(check.status, 0) << check.output;
      EXPECT_EQ(test::run_command("pdftotext '" + out.string() + "' -").output, text);
      // qpdf reads the empty password as the owner's, as the file means it.
      const std::string note = test::run_command("qpdf --json=2 --json-key=qpdf '" + out.string() + "'").output;
      // qpdf's JSON marks text strings with the prefix u:, so this finds the note's contents as a
      // decoded string even if the object sits in a compressed stream.
      EXPECT_NE(note.find("\"u:A note\""), std::string::npos);
      if (std::string(name) == "pr6531_2.pdf") {
        // user_entry answers an empty string when it finds nothing, and two empty answers would
        // make the next comparison pass without proving anything.
        EXPECT_FALSE(user_entry(input).empty());
        EXPECT_EQ(user_entry(out), user_entry(input));
      }
    }
    h_.call("pdf_close", {{"doc", doc}});
  }
}

// Calls the commit directly, without a job, so that each refusal can be set off by its own
// revision, size or document id.
TEST(OptimizeCommit, RefusalsAndTheSizeRule) {
  test::TestEngine engine;
  uint32_t doc = engine.open(heavy_pdf());
  auto current = *save_pdfium_bytes(**find_document(engine.ctx, doc));
  // Not smaller: nothing changes.
  auto same = commit_optimized_document(engine.ctx, OptimizeCommit{current, std::nullopt, 1, current.size(), doc});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->revision, 1u);
  EXPECT_FALSE(same->can_undo);
  // Another revision: refused.
  auto changed =
      commit_optimized_document(engine.ctx, OptimizeCommit{current, std::nullopt, 7, current.size() + 10, doc});
  EXPECT_EQ(changed.error().code, "DOCUMENT_CHANGED");
  // Bytes PDFium cannot open: refused, the document reopened from its own bytes.
  auto broken =
      commit_optimized_document(engine.ctx, OptimizeCommit{std::vector<uint8_t>(10, 'x'), std::nullopt, 1, 1000, doc});
  EXPECT_EQ(broken.error().code, "OPTIMIZE_FAILED");
  auto after = document_state(engine.ctx, doc);
  // Reopening counts as a new revision even though the commit failed, but it leaves no undo step,
  // and the single page is still there.
  EXPECT_EQ(after->revision, 2u);
  EXPECT_FALSE(after->can_undo);
  EXPECT_EQ(after->page_count, 1u);
  EXPECT_EQ(commit_optimized_document(engine.ctx, OptimizeCommit{{}, std::nullopt, 1, 1, 42}).error().code,
            "DOCUMENT_NOT_FOUND");
  EXPECT_EQ(verify_optimized_bytes(engine.ctx, std::vector<uint8_t>(10, 'x'), std::nullopt).error().message,
            "NOT_A_PDF: The file is damaged or is not a PDF document.");
}

TEST(OptimizeInvoke, RealFilesThroughQvInvoke) {
  test::TempDir dir;
  std::vector<std::string> requests;
  const char* files[] = {"imagemagick-images.pdf", "pdflatex-4-pages.pdf", "form_english.pdf", "cmyk-image.pdf",
                         "crazyones-pdfa.pdf"};
  int id = 0;
  for (const char* f : files) {
    ++id;
    // Open requests are numbered from 101 and optimise requests from 1, so they never clash. The
    // counter also serves as the document id: the third file is opened by request 103 and
    // optimised as document 3, which needs the requests to run in order.
    requests.push_back(
        Json{{"id", 100 + id}, {"cmd", "pdf_open"}, {"args", {{"path", test::real_fixture(f).string()}}}}.dump());
    requests.push_back(Json{{"id", id},
                            {"cmd", "pdf_optimize_start"},
                            {"onEvent", true},
                            {"args", {{"doc", id}, {"options", {{"path", (dir / f).string()}, {"level", "small"}}}}}}
                           .dump());
  }
  auto r = test::run_qv_invoke(requests, {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  int done = 0;
  while (std::getline(lines, line)) {
    // Parsing without exceptions gives a discarded value for a line that is not JSON, and
    // contains() is false for it, so such lines are skipped.
    Json j = Json::parse(line, nullptr, false);
    if (j.contains("event") && j["event"].is_object() && j["event"].value("type", "") == "done") {
      ++done;
      EXPECT_LE(j["event"]["result"]["after"].get<uint64_t>(), j["event"]["result"]["before"].get<uint64_t>());
    } else if (j.contains("event") && j["event"].is_object()) {
      EXPECT_NE(j["event"].value("type", ""), "failed") << line;
    }
  }
  // One done event per file. Without this count, a job that never reported an end would go
  // unnoticed in the loop above.
  EXPECT_EQ(done, 5);
  for (const char* f : files) {
    auto check = test::run_command("qpdf --check '" + (dir / f).string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << f << "\n" << check.output;
    auto pages = [](const std::filesystem::path& p) {
      return test::run_command("qpdf --show-npages '" + p.string() + "'").output;
    };
    // Compares page counts with the original fixture, since a file can be valid and smaller and
    // still have lost pages.
    EXPECT_EQ(pages(dir / f), pages(test::real_fixture(f))) << f;
  }
}

}  // namespace
}  // namespace qv
