// Start-up to the first painted page: the application's own start-up road
// (context on its 8 MiB thread, display, main window, setup hook, front end)
// with a PDF named on the command line, until the frame that shows the
// page's pixels (noted in the page by the end-to-end tests' page script).
// Printed beside pdftoppm rendering the same first page.
//
//   xvfb-run -a -s "-screen 0 1400x1000x24" build/bench/bench_startup [file.pdf]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/router.h"
#include "app/setup.h"
#include "context/context.h"
#include "base/json.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/test_port.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - start).count();
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Marks {
  Clock::time_point start;
  double start_epoch = 0;  // the same moment on the page's clock
  std::optional<Clock::time_point> context, display, shown, loaded, answered;
  // From the page: the first page image on its canvas, and the frame that showed it.
  std::optional<double> drawn_epoch, painted_epoch;
  std::string render_error;
};

Marks marks;
std::atomic<bool> answer_seen{false};
bool query_pending = false;

// Asks the page whether its first page has been painted (the test port's page script notes it).
void query_paint(WebKitWebView* view) {
  if (query_pending) return;
  query_pending = true;
  webkit_web_view_evaluate_javascript(
      view, "window.__qvTest ? [window.__qvTest.firstDrawn, window.__qvTest.firstPaint] : null", -1, nullptr, nullptr,
      nullptr,
      [](GObject* object, GAsyncResult* result, gpointer) {
        query_pending = false;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (!value) return;
        if (jsc_value_is_array(value)) {
          JSCValue* drawn = jsc_value_object_get_property_at_index(value, 0);
          JSCValue* painted = jsc_value_object_get_property_at_index(value, 1);
          if (jsc_value_is_number(drawn)) marks.drawn_epoch = jsc_value_to_double(drawn);
          if (jsc_value_is_number(painted)) marks.painted_epoch = jsc_value_to_double(painted);
          g_object_unref(drawn);
          g_object_unref(painted);
        }
        g_object_unref(value);
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  marks.start = Clock::now();
  marks.start_epoch = epoch_ms();
  std::string pdf = argc > 1 ? argv[1] : qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::printf("needs a display: xvfb-run -a -s \"-screen 0 1400x1000x24\" %s [file.pdf]\n", argv[0]);
    return 0;
  }

  qv::context::ApplicationContext context = qv::context::build_context_on_thread(
      [] { return qv::context::build_application_context(qv::context::embedded_asset_table()); });
  marks.context = Clock::now();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::printf("the display cannot be opened\n");
    return 1;
  }
  marks.display = Clock::now();

  qv::test::TempDir folder;
  qv::AppState app;
  app.paths.data_dir = folder / "data";
  app.paths.cache_dir = folder / "cache";
  qv::shell::ShellOptions options;
  options.second_instance = &qv::on_second_instance;
  options.web.webext_dir = std::filesystem::path(QV_WEBEXT_DIR);
  options.web.data_dir = app.paths.data_dir;
  options.web.cache_dir = app.paths.cache_dir;
  // The page script of the end-to-end tests notes when the first page was painted.
  options.web.user_scripts.emplace_back(qv::shell::test_port_page_script());
  // The router, with the first visible page image's answer noted on its way to the page.
  options.dispatch = [](const qv::CallPtr& call) {
    if (call->name() != "pdf_render" || answer_seen || call->args().value("priority", std::string()) != "visible") {
      qv::dispatch_command(call);
      return;
    }
    qv::CallTransport transport = call->transport();
    transport.resolve_bytes = [call](qv::SharedBytes bytes) {
      if (!answer_seen.exchange(true)) marks.answered = Clock::now();
      call->resolve_bytes(std::move(bytes));
    };
    transport.resolve_json = [call](qv::Json value) { call->resolve(std::move(value)); };
    transport.reject = [call](qv::Json value) {
      marks.render_error = qv::dump_json(value);
      call->reject(std::move(value));
    };
    qv::dispatch_command(std::make_shared<qv::Call>(call->name(), call->args(), std::move(transport), call->app(),
                                                    call->bytes_payload()));
  };
  qv::shell::Shell shell(context, app, std::move(options));
  shell.install_hooks();
  shell.create_main_window();
  g_signal_connect(shell.main_window().window(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     if (!marks.shown) marks.shown = Clock::now();
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(shell.bridge().view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED && !marks.loaded) marks.loaded = Clock::now();
                   }),
                   nullptr);
  auto status = qv::setup_app(app, {"quorvane-pdf", pdf});
  if (!status) {
    std::printf("setup failed: %s\n", status.error().message.c_str());
    return 1;
  }

  // The page notes the times itself; asking for them now and then does not
  // change them, and asking rarely keeps the questions from disturbing the page.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  auto next_query = Clock::now();
  // Blocking iterations, like the application's own loop; a tick wakes it to ask.
  g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!marks.painted_epoch && marks.render_error.empty() && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    if (answer_seen && Clock::now() >= next_query) {
      query_paint(shell.bridge().view());
      next_query = Clock::now() + std::chrono::milliseconds(100);
    }
  }

  auto show = [](const char* what, const std::optional<Clock::time_point>& t) {
    if (t) std::printf("  %-28s %8.1f ms\n", what, ms_since(marks.start, *t));
    else std::printf("  %-28s %8s\n", what, "-");
  };
  auto show_epoch = [](const char* what, const std::optional<double>& t) {
    if (t) std::printf("  %-28s %8.1f ms\n", what, *t - marks.start_epoch);
    else std::printf("  %-28s %8s\n", what, "-");
  };
  std::printf("start-up of Quorvane PDF with %s\n", pdf.c_str());
  show("context built", marks.context);
  show("display opened", marks.display);
  show("window shown", marks.shown);
  show("front end loaded", marks.loaded);
  show("first page image answered", marks.answered);
  show_epoch("first page image drawn", marks.drawn_epoch);
  show_epoch("first page painted", marks.painted_epoch);
  if (marks.painted_epoch)
    std::printf("start-up to first painted page: %.1f ms\n", *marks.painted_epoch - marks.start_epoch);
  else std::printf("no page was painted%s%s\n", marks.render_error.empty() ? "" : ": pdf_render answered ",
                   marks.render_error.c_str());

  auto peer_start = Clock::now();
  auto peer = qv::test::run_process({"pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-png", pdf, (folder / "peer").string()});
  if (peer.status == 0)
    std::printf("peer: pdftoppm, first page at 96 dpi to PNG: %.1f ms\n", ms_since(peer_start, Clock::now()));
  std::fflush(stdout);
  ::_exit(0);
}
