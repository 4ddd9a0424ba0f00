// Printing as a person starts it: Ctrl+P and Tools → Print… hand the
// document to the system print operation at once, with no dialog of the
// window's own and no page drawn beforehand; the operation asks for each
// page when it prints it. The system dialog is modal and cannot be answered
// from a test, so the window prints into a PDF file instead
// (QV_TEST_PRINT_TO), which the test reads with poppler.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "end_to_end.h"
#include "base/json.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::e2e {

TEST_F(EndToEnd, PrintHandsTheDocumentToThePrintOperation) {
  qv::test::TempDir out;
  const std::filesystem::path printed = out / "printed.pdf";
  ::setenv("QV_TEST_PRINT_TO", printed.c_str(), 1);
  const std::string file = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  Json open = open_document("print-pages", file);
  ::unsetenv("QV_TEST_PRINT_TO");
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  const int doc = open["value"]["id"];
  const std::string helpers(kToolHelpers);

  size_t mark = app_.call_count();
  Json pressed = page(helpers + R"JS(
    await toolsItem("Print");
    await frames(3);
    return { ownDialog: !!dialog("Print"), progress: !!$("@progress-modal") };)JS");
  ASSERT_TRUE(pressed.is_object()) << pressed.dump();
  EXPECT_EQ(pressed["ownDialog"], false) << "the system dialog asks which pages";
  EXPECT_EQ(pressed["progress"], false) << "no page is prepared before the dialog";
  Json call = answered("pdf_print", mark);
  EXPECT_EQ(call["answer"], "ok") << call.dump();
  EXPECT_EQ(call["args"]["doc"], doc);

  // The printed file is complete once poppler reads its pages.
  std::string info;
  for (int i = 0; i < 300; ++i) {
    auto run = qv::test::run_command("pdfinfo '" + printed.string() + "' 2>/dev/null");
    if (run.status == 0) {
      info = run.output;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(info.find("Pages:           4"), std::string::npos) << info << app_.output_tail();
  // Every sheet carries its page's ink, and the window drew nothing for it.
  auto ink = qv::test::run_command("cd '" + out.path().string() + "' && pdftoppm -r 20 -gray printed.pdf sheet && " +
                                   "for f in sheet-*.pgm; do convert $f -format '%[fx:mean];' info:; done");
  ASSERT_EQ(ink.status, 0) << ink.output;
  int sheets = 0;
  for (size_t at = 0; at < ink.output.size();) {
    size_t end = ink.output.find(';', at);
    if (end == std::string::npos) break;
    const double mean = std::stod(ink.output.substr(at, end - at));
    EXPECT_LT(mean, 0.995) << "sheet " << sheets + 1 << " is blank: " << ink.output;
    EXPECT_GT(mean, 0.5) << ink.output;
    ++sheets;
    at = end + 1;
  }
  EXPECT_EQ(sheets, 4) << ink.output;
  for (const Json& render : app_.calls(mark, {"pdf_render"}))
    EXPECT_LE(render["args"]["scale"].get<double>(), 2.0) << "a page drawn for paper in the window: " << render.dump();
  EXPECT_TRUE(app_.calls(mark, {"print_window"}).empty());
  shot("printed");
}

}  // namespace qv::e2e
