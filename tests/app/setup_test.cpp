#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/opened_files.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "pdf/annotate/add.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/engine/engine.h"
#include "pdf/engine/work_budget.h"
#include "support/harness.h"
#include "support/pdf_builder.h"

namespace qv {
namespace {

TEST(CommandLine, KeepsExistingPdfFilesOnlyOnceAndInOrder) {
  test::TempDir dir;
  for (auto n : {"a.pdf", "A.PDF", "b.pdf", "x.pdf.txt"}) test::write_file(dir / n, std::string("%PDF"));
  std::filesystem::create_directories(dir / "folder.pdf");
  std::string a = (dir / "a.pdf").string(), A = (dir / "A.PDF").string(), b = (dir / "b.pdf").string();
  std::vector<std::string> args = {"prog", a, A, "-" + b, a, (dir / "folder.pdf").string(),
                                   (dir / "x.pdf.txt").string(), (dir / "missing.pdf").string(), ""};
  auto kept = filter_command_line(args, 1, 32);
  EXPECT_EQ(kept, (std::vector<std::string>{a, A, a}));  // the filter keeps repeats; the pending list drops them
  OpenedFiles opened;
  add_opened_files(opened, kept);
  EXPECT_EQ(opened.paths, (std::vector<std::string>{a, A}));
}

TEST(CommandLine, AtMost32PathsAreKeptAndPending) {
  test::TempDir dir;
  std::vector<std::string> args = {"prog"};
  for (int i = 0; i < 40; ++i) {
    auto p = dir / ("f" + std::to_string(i) + ".pdf");
    test::write_file(p, std::string("%PDF"));
    args.push_back(p.string());
  }
  EXPECT_EQ(filter_command_line(args, 1, 32).size(), 32u);
  OpenedFiles opened;
  add_opened_files(opened, std::vector<std::string>(args.begin() + 1, args.begin() + 31));
  add_opened_files(opened, std::vector<std::string>(args.begin() + 31, args.begin() + 36));
  EXPECT_EQ(opened.paths.size(), 32u);
  EXPECT_EQ(opened.paths.back(), args[32]);
}

TEST(SecondLaunch, AddsItsPathsResolvedInItsOwnFolderAndAlwaysEmits) {
  test::TempDir dir;
  test::write_file(dir / "doc.pdf", std::string("%PDF"));
  test::Harness h({"prog"});
  on_second_instance(h.app(), {"prog", "doc.pdf", "--flag"}, dir.path().string());
  on_second_instance(h.app(), {"prog"}, "/");
  auto events = h.emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "pdf://opened-files");
  EXPECT_TRUE(events[0].second.is_null());
  auto taken = h.call("opened_files_take");
  EXPECT_EQ(taken.value, Json::array({(dir / "doc.pdf").string()}));
  EXPECT_EQ(h.call("opened_files_take").value, Json::array());
}

// What the engine holds of a path: the bytes its PDFium document reads, as
// the prepared document or as the open document `id` (0: the prepared one).
pdfium::FileBytes::Piece engine_bytes(test::Harness& h, uint32_t id, const std::string& path = "") {
  std::promise<pdfium::FileBytes::Piece> got;
  submit_engine_job(*h.app().engine->shared, priority::kDocument, std::nullopt, [&](EngineContext& ctx) {
    pdfium::FileBytes::Piece piece;
    if (id == 0 && ctx.prepared && ctx.prepared->path == path) piece = ctx.prepared->doc.pdf.source().pieces().front();
    if (id != 0 && ctx.documents.contains(id)) piece = ctx.documents.at(id).pdf.source().pieces().front();
    got.set_value(piece);
  });
  return got.get_future().get();
}

// A second launch's first file is opened in the engine while the event
// reaches the page: the page's pdf_open of it then takes that document
// instead of reading and opening the file after the event. (Only the file
// named at start was opened ahead; with a document open, none was.)
TEST(SecondLaunch, ItsFirstFileIsOpenedAheadOfThePagesOpening) {
  test::TempDir dir;
  test::write_file(dir / "shown.pdf", test::make_pdf_bytes({.pages = 2}));
  test::write_file(dir / "named.pdf", test::make_pdf_bytes({.pages = 3}));
  test::Harness h({"prog"});
  const uint32_t shown = h.open(dir / "shown.pdf");
  ASSERT_NE(shown, 0u);
  const std::string named = (dir / "named.pdf").string();
  on_second_instance(h.app(), {"prog", "named.pdf", "shown.pdf"}, dir.path().string());
  // The file is read on the blocking pool before the engine opens it: asked
  // until it is there (a readiness wait; the bound only ends a failing run).
  pdfium::FileBytes::Piece prepared;
  for (int i = 0; i < 6000 && !prepared; ++i) {
    prepared = engine_bytes(h, 0, named);
    if (!prepared) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(prepared) << "the second launch's first file was not opened ahead";
  // Its first page is measured against the work budget ahead of the
  // page's first render too, which then has nothing to measure.
  auto first_page_measured = [&] {
    std::promise<bool> got;
    submit_engine_job(*h.app().engine->shared, priority::kDocument, std::nullopt, [&](EngineContext& ctx) {
      got.set_value(ctx.prepared && !pending_page_estimate(ctx.prepared->doc, 0));
    });
    return got.get_future().get();
  };
  bool measured = false;
  for (int i = 0; i < 6000 && !(measured = first_page_measured()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(measured) << "the first page was left to measure at its render";
  EXPECT_EQ(h.call("opened_files_take").value, Json::array({named, (dir / "shown.pdf").string()}));
  const uint32_t opened = h.open(named);
  ASSERT_NE(opened, 0u);
  EXPECT_TRUE(engine_bytes(h, opened) == prepared) << "the page's pdf_open read and opened the file again";
  EXPECT_FALSE(engine_bytes(h, 0, named)) << "the prepared document outlived its opening";
  EXPECT_EQ(h.call("pdf_state", {{"doc", opened}}).value["pageCount"], 3);
  for (uint32_t id : {shown, opened}) EXPECT_TRUE(h.call("pdf_close", {{"doc", id}}).ok());
}

TEST(Setup, CommandLineFilesArePendingAtStart) {
  test::TempDir dir;
  test::write_file(dir / "start.pdf", std::string("%PDF"));
  test::Harness h({"prog", (dir / "start.pdf").string()});
  EXPECT_EQ(h.call("opened_files_take").value, Json::array({(dir / "start.pdf").string()}));
}

// Relative paths on the command line, of this launch or a later one, are
// handed to the front end absolute: the file is opened, and remembered among
// the recent files, by a path that does not depend on the working folder.
TEST(CommandLine, RelativePathsAreMadeAbsolute) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  for (auto n : {"a.pdf", "sub/b.pdf"}) test::write_file(dir / n, std::string("%PDF"));
  std::filesystem::path here;
  std::vector<std::string> kept;
  {
    test::ScopedWorkingDir cwd(dir.path());
    here = std::filesystem::current_path();
    kept = filter_command_line({"prog", "a.pdf", "./sub/b.pdf", "sub/../a.pdf"}, 1, 32);
    test::Harness h({"prog", "sub/b.pdf"});
    EXPECT_EQ(h.call("opened_files_take").value, Json::array({(here / "sub" / "b.pdf").string()}));
    // A later launch's relative path means what it meant in that launch's folder.
    on_second_instance(h.app(), {"prog", "./b.pdf"}, (dir / "sub").string());
    EXPECT_EQ(h.call("opened_files_take").value, Json::array({(dir / "sub" / "b.pdf").string()}));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{(here / "a.pdf").string(), (here / "sub" / "b.pdf").string(),
                                            (here / "a.pdf").string()}));
}

TEST(AppInfo, AnswersVersionPdfiumAndDataFolder) {
  test::Harness h;
  auto a = h.call("app_info");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value["version"], "0.1.1");
  // scripts/setup records the pinned PDFium package and its version beside the library.
  ASSERT_TRUE(a.value["pdfium"].is_string()) << a.value.dump();
  EXPECT_THAT(a.value["pdfium"].get<std::string>(), ::testing::MatchesRegex("[^ ]+pdfium[^ ]* [0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_EQ(a.value["dataDir"], (h.data_dir() / "data").string());
  auto keys = std::vector<std::string>();
  for (auto& [k, v] : a.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "pdfium", "dataDir", "userName"}));
  // The name new annotations carry by default, for the window's setting.
  const auto author = annotation_author();
  EXPECT_EQ(a.value["userName"], author ? Json(*author) : Json(nullptr));
  EXPECT_TRUE(h.call("app_licenses").value.is_string());
}

}  // namespace
}  // namespace qv
