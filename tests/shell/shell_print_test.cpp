// The document print operation, exported to a PDF file as the window tests
// do (the system dialog cannot be answered from a test): every page drawn
// when the operation reaches it, laid onto its sheet turned like the page;
// a page that cannot be drawn stops the job there.

#include "shell/print_operation.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "shell/main_thread.h"
#include "support/pdf_fixture.h"
#include "window_harness.h"

namespace qv::shell::test {
namespace {

// A picture of one colour (blue, green, red as the renders give them).
PrintedPage plain_picture(uint32_t width, uint32_t height, uint8_t b, uint8_t g, uint8_t r) {
  PrintedPage page{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
  for (size_t i = 0; i < page.bgra.size(); i += 4) {
    page.bgra[i] = b;
    page.bgra[i + 1] = g;
    page.bgra[i + 2] = r;
  }
  return page;
}

class PrintOperationTest : public WindowTest {
 protected:
  PrintOutcome print(PrintRequest request, const std::filesystem::path& to) {
    std::optional<PrintOutcome> outcome;
    PrintRun run;
    run.export_to = to;
    run.finished = [&](PrintOutcome o) { outcome = std::move(o); };
    start_print_operation(std::move(request), std::move(run));
    EXPECT_TRUE(spin_until([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
    return outcome.value_or(PrintOutcome{PrintOutcome::Kind::failed, "no end"});
  }
};

TEST_F(PrintOperationTest, PagesDrawnWhenReachedAndTurnedLikeThePage) {
  std::mutex mu;
  std::vector<std::pair<uint32_t, float>> asked;
  PrintRequest request;
  request.title = "colours";
  request.page_sizes = {{300, 400}, {400, 300}, {300, 400}};
  request.draw = [&](uint32_t page, float scale) -> std::expected<PrintedPage, std::string> {
    {
      std::lock_guard<std::mutex> guard(mu);
      asked.emplace_back(page, scale);
    }
    EXPECT_FALSE(on_main_thread());
    const auto& size = page == 1 ? std::array<float, 2>{400, 300} : std::array<float, 2>{300, 400};
    const auto w = uint32_t(size[0] * scale), h = uint32_t(size[1] * scale);
    // Red, green, blue pages.
    return page == 0 ? plain_picture(w, h, 0, 0, 255) : page == 1 ? plain_picture(w, h, 0, 255, 0)
                                                                    : plain_picture(w, h, 255, 0, 0);
  };
  const auto file = tmp_ / "printed.pdf";
  PrintOutcome outcome = print(std::move(request), file);
  ASSERT_EQ(outcome.kind, PrintOutcome::Kind::printed) << outcome.error;
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& [page, scale] : asked) EXPECT_GE(scale * 72.0f, 200.0f) << "page " << page;

  auto info = qv::test::run_command("pdfinfo -l 3 " + file.string());
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("Pages:           3"), std::string::npos) << info.output;
  // Each sheet's centre has its page's colour; the second sheet lies wide.
  auto shot = qv::test::run_command("pdftoppm -r 10 -png " + file.string() + " " + (tmp_ / "sheet").string() +
                                    " && for f in " + (tmp_ / "sheet").string() +
                                    "-*.png; do convert $f -format '%wx%h %[pixel:p{20,20}];' info:; done");
  ASSERT_EQ(shot.status, 0) << shot.output;
  const std::string& out = shot.output;
  // "WxH srgb(r,g,b);" per sheet: red, green, blue, each near full and the others near none.
  std::vector<std::array<int, 3>> colours;
  for (size_t at = out.find("srgb("); at != std::string::npos; at = out.find("srgb(", at + 1)) {
    std::array<int, 3> c{};
    ASSERT_EQ(std::sscanf(out.c_str() + at, "srgb(%d,%d,%d)", &c[0], &c[1], &c[2]), 3) << out;
    colours.push_back(c);
  }
  ASSERT_EQ(colours.size(), 3u) << out;
  for (size_t sheet = 0; sheet < 3; ++sheet) {
    for (size_t channel = 0; channel < 3; ++channel) {
      if (channel == sheet) EXPECT_GT(colours[sheet][channel], 240) << out;
      else EXPECT_LT(colours[sheet][channel], 16) << out;
    }
  }
  auto first_size = out.substr(0, out.find(' '));
  auto second = out.substr(out.find(';') + 1);
  auto second_size = second.substr(0, second.find(' '));
  int w1 = std::stoi(first_size), h1 = std::stoi(first_size.substr(first_size.find('x') + 1));
  int w2 = std::stoi(second_size), h2 = std::stoi(second_size.substr(second_size.find('x') + 1));
  EXPECT_LT(w1, h1) << out;
  EXPECT_GT(w2, h2) << out;
}

TEST_F(PrintOperationTest, APageThatCannotBeDrawnStopsTheJob) {
  std::atomic<int> drawn{0};
  PrintRequest request;
  request.title = "failing";
  request.page_sizes = std::vector<std::array<float, 2>>(6, {200, 200});
  request.draw = [&](uint32_t page, float scale) -> std::expected<PrintedPage, std::string> {
    ++drawn;
    if (page == 1) return std::unexpected(std::string("This page nests its drawings too deeply."));
    return plain_picture(uint32_t(200 * scale), uint32_t(200 * scale), 255, 255, 255);
  };
  PrintOutcome outcome = print(std::move(request), tmp_ / "failing.pdf");
  EXPECT_EQ(outcome.kind, PrintOutcome::Kind::failed);
  EXPECT_EQ(outcome.error, "This page nests its drawings too deeply.");
  EXPECT_EQ(drawn.load(), 2) << "no page after the failed one is drawn";
}

// The progress dialog GTK shows for an operation (made when the pages start,
// mapped a moment later); null while there is none.
GtkDialog* progress_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data)) found = GTK_DIALOG(w->data);
  g_list_free(windows);
  return found;
}

// A Cancel in the progress dialog while a page is being drawn: GTK waits for
// that page, then asks for the next one and ends the operation in the same
// step, releasing its print context while that next page is still being
// drawn. Whether the late page arrives as a picture or as a failure, it is
// dropped: the job ends cancelled with the pages finished before, and the
// process lives on to print again.
TEST_F(PrintOperationTest, APageArrivingAfterCancelInTheProgressDialogIsDropped) {
  struct Case {
    const char* name;
    bool late_page_fails;
  };
  for (const Case& c : {Case{"picture", false}, Case{"failure", true}}) {
    SCOPED_TRACE(c.name);
    // The first page is drawn once Cancel was pressed; any later one once
    // the operation has ended.
    struct Gate {
      std::mutex mu;
      std::condition_variable cv;
      bool cancel_pressed = false;
      bool ended = false;
      std::atomic<int> asked{0};
    };
    auto gate = std::make_shared<Gate>();
    // Held by the job's drawer: gone once the job and every late page are.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> job_alive = alive;
    PrintRequest request;
    request.title = "cancelled";
    request.page_sizes = std::vector<std::array<float, 2>>(40, {200, 200});
    request.draw = [gate, alive = std::move(alive), fails = c.late_page_fails](
                       uint32_t, float scale) -> std::expected<PrintedPage, std::string> {
      const int nth = gate->asked++;
      {
        std::unique_lock<std::mutex> lock(gate->mu);
        gate->cv.wait(lock, [&] { return nth == 0 ? gate->cancel_pressed : gate->ended; });
      }
      if (fails && nth > 0) return std::unexpected(std::string("This page nests its drawings too deeply."));
      return plain_picture(uint32_t(200 * scale), uint32_t(200 * scale), 0, 0, 255);
    };
    std::optional<PrintOutcome> outcome;
    PrintRun run;
    const auto file = tmp_ / (std::string(c.name) + ".pdf");
    run.export_to = file;
    run.finished = [&](PrintOutcome o) { outcome = std::move(o); };
    // Exporting runs the operation in a loop of its own: the test presses
    // Cancel from within it, once the first page is being drawn.
    g_timeout_add(
        5,
        +[](gpointer data) -> gboolean {
          auto* g = static_cast<Gate*>(data);
          GtkDialog* dialog = g->asked.load() > 0 ? progress_dialog() : nullptr;
          if (!dialog) return G_SOURCE_CONTINUE;
          gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
          {
            std::lock_guard<std::mutex> guard(g->mu);
            g->cancel_pressed = true;
          }
          g->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        gate.get());
    start_print_operation(std::move(request), std::move(run));
    ASSERT_TRUE(spin_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, PrintOutcome::Kind::cancelled) << outcome->error;
    {
      std::lock_guard<std::mutex> guard(gate->mu);
      gate->ended = true;
    }
    gate->cv.notify_all();
    // Every late page reaches the main thread and is let go there.
    EXPECT_TRUE(spin_until([&] { return job_alive.expired(); }));
    // The file holds the one page finished before the Cancel.
    EXPECT_EQ(qv::test::run_command("qpdf --check " + file.string()).status, 0);
    auto info = qv::test::run_command("pdfinfo " + file.string());
    EXPECT_NE(info.output.find("Pages:           1\n"), std::string::npos) << info.output;
  }
  // The window prints again afterwards.
  PrintRequest again;
  again.title = "again";
  again.page_sizes = {{200, 200}};
  again.draw = [](uint32_t, float scale) -> std::expected<PrintedPage, std::string> {
    return plain_picture(uint32_t(200 * scale), uint32_t(200 * scale), 255, 255, 255);
  };
  const auto file = tmp_ / "again.pdf";
  PrintOutcome outcome = print(std::move(again), file);
  EXPECT_EQ(outcome.kind, PrintOutcome::Kind::printed) << outcome.error;
  EXPECT_EQ(qv::test::run_command("qpdf --check " + file.string()).status, 0);
}

TEST(PrintDpi, BetweenTwoAndThreeHundred) {
  EXPECT_EQ(print_dpi(72), 200);
  EXPECT_EQ(print_dpi(250), 250);
  EXPECT_EQ(print_dpi(600), 300);
}

}  // namespace
}  // namespace qv::shell::test
