// Printing as a person starts it: Ctrl+P and Tools → Print… hand the
// document to the system print operation at once, with no dialog of the
// window's own and no page drawn beforehand; the operation asks for each
// page when it prints it. The system dialog is modal and cannot be answered
// from a test, so the window prints into a PDF file instead
// (QV_TEST_PRINT_TO), which the test reads with poppler.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "busy_processes.h"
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

namespace {

// Whether a thread of the process bears the name: the print operation draws
// each page on a thread named "qv-print-page".
bool has_thread_named(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) return true;
  }
  return false;
}

class PrintCancel : public EndToEnd {
 protected:
  // The Cancel button of the print operation's progress box, once GTK shows
  // it (a moment after the pages start): its centre on the screen.
  std::optional<std::pair<int, int>> progress_cancel_button() {
    for (int i = 0; i < 600; ++i) {
      auto windows = app_.windows();
      if (!windows) return std::nullopt;
      for (const Json& window : *windows) {
        for (const Json& button : window["buttons"]) {
          std::string label = button["label"];
          std::erase(label, '_');
          if (label != "Cancel" || button["width"].get<int>() <= 0) continue;
          return std::pair{button["x"].get<int>() + button["width"].get<int>() / 2,
                           button["y"].get<int>() + button["height"].get<int>() / 2};
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // Ctrl+P, then Cancel in the progress box while the pages print, `rounds`
  // times in one window: each time the operation ends cancelled, the page
  // that was being drawn arrives after that end and is let go, and the
  // application answers a command.
  void print_and_cancel(const std::string& shots, int rounds) {
    qv::test::TempDir out;
    const std::filesystem::path file = out / "many-pages.pdf";
    {
      const std::vector<uint8_t> bytes = qv::test::pdf_with_text_pages(400);
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    }
    app_.set_env("QV_TEST_PRINT_TO", (out / "printed.pdf").string());
    Json open = open_document(shots, file.string());
    ASSERT_EQ(open["answer"], "ok") << open.dump();
    const int doc = open["value"]["id"];
    // How each print ends, as the front end hears it.
    page(R"JS(window.__printEnds = [];
              window.qv.listen("pdf://print-ended", (p) => window.__printEnds.push(p));
              return true;)JS");
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round + 1));
      const size_t mark = app_.call_count();
      keys("p", {"Control_L"});
      Json call = answered("pdf_print", mark);
      ASSERT_EQ(call["answer"], "ok") << call.dump();
      auto cancel = progress_cancel_button();
      ASSERT_TRUE(cancel.has_value()) << "no progress box with Cancel\n" << app_.output_tail();
      x_.click(cancel->first, cancel->second);
      Json ended = page("return await until(() => window.__printEnds[" + std::to_string(round) +
                        "], 60000, \"the end of printing\");");
      EXPECT_EQ(ended["outcome"], "cancelled") << ended.dump();
      // The page being drawn at the Cancel has reached the main thread once
      // its thread is gone; an answer that comes through the main thread
      // after it shows the application alive and working.
      for (int i = 0; i < 1200 && has_thread_named(app_.pid(), "qv-print-page"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(has_thread_named(app_.pid(), "qv-print-page"));
      Json state = page("return await window.qv.invoke(\"pdf_state\", { doc: " + std::to_string(doc) + " });");
      ASSERT_TRUE(state.is_object()) << state.dump() << app_.output_tail();
      EXPECT_EQ(state["pageCount"], 400);
      ASSERT_FALSE(app_.wait_exit(std::chrono::milliseconds(0)).has_value()) << app_.output_tail();
    }
    shot("cancelled");
  }
};

TEST_F(PrintCancel, CancelInTheProgressBoxLeavesTheApplicationWorking) { print_and_cancel("print-cancel", 3); }

// The same beside processes that keep cores busy, which changes when the
// page being drawn arrives against the Cancel.
TEST_F(PrintCancel, CancelInTheProgressBoxBesideABusyProcess) {
  BusyProcesses busy(2);
  print_and_cancel("print-cancel-busy", 3);
}

}  // namespace

}  // namespace qv::e2e
