// Start-up to the first painted page: the application's own start-up road
// (context on its 8 MiB thread, display, main window, setup hook, front end)
// with a PDF named on the command line, until the page's pixels are on
// screen. Printed beside pdftoppm rendering the same first page.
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
#include "pdf/engine/json.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - start).count();
}

struct Marks {
  Clock::time_point start;
  std::optional<Clock::time_point> context, display, shown, loaded, answered, painted;
  std::string render_error;
};

Marks marks;
std::atomic<bool> answer_seen{false};
cairo_surface_t* baseline = nullptr;
bool snapshot_pending = false;

// Share of pixels that differ between two snapshots of the same size.
double changed_share(cairo_surface_t* a, cairo_surface_t* b) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b) || w == 0 || h == 0) return 0;
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
  size_t changed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::memcmp(pa + y * sa + x * 4, pb + y * sb + x * 4, 3) != 0) ++changed;
  return static_cast<double>(changed) / (static_cast<double>(w) * h);
}

void take_snapshot(WebKitWebView* view) {
  if (snapshot_pending || marks.painted) return;
  snapshot_pending = true;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer) {
        snapshot_pending = false;
        cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (!shot) return;
        if (!baseline) {
          baseline = shot;
          return;
        }
        // The first page covers a good part of the window once it is drawn.
        if (changed_share(baseline, shot) > 0.02 && !marks.painted) marks.painted = Clock::now();
        cairo_surface_destroy(shot);
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  marks.start = Clock::now();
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
  // The router, with the first page image's answer noted on its way to the page.
  options.dispatch = [](const qv::CallPtr& call) {
    if (call->name() != "pdf_render" || answer_seen) {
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
  g_signal_connect(shell.bridge().view(), "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED && !marks.loaded) {
                       marks.loaded = Clock::now();
                       take_snapshot(view);  // the page before any document is drawn
                     }
                   }),
                   nullptr);
  auto status = qv::setup_app(app, {"quorvane-pdf", pdf});
  if (!status) {
    std::printf("setup failed: %s\n", status.error().message.c_str());
    return 1;
  }

  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!marks.painted && marks.render_error.empty() && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    if (answer_seen && baseline) take_snapshot(shell.bridge().view());
    g_usleep(2000);
  }

  auto show = [](const char* what, const std::optional<Clock::time_point>& t) {
    if (t) std::printf("  %-28s %8.1f ms\n", what, ms_since(marks.start, *t));
    else std::printf("  %-28s %8s\n", what, "-");
  };
  std::printf("start-up of Quorvane PDF with %s\n", pdf.c_str());
  show("context built", marks.context);
  show("display opened", marks.display);
  show("window shown", marks.shown);
  show("front end loaded", marks.loaded);
  show("first page image answered", marks.answered);
  show("first page painted", marks.painted);
  if (marks.painted) std::printf("start-up to first painted page: %.1f ms\n", ms_since(marks.start, *marks.painted));
  else std::printf("no page was painted%s%s\n", marks.render_error.empty() ? "" : ": pdf_render answered ",
                   marks.render_error.c_str());

  auto peer_start = Clock::now();
  auto peer = qv::test::run_process({"pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-png", pdf, (folder / "peer").string()});
  if (peer.status == 0)
    std::printf("peer: pdftoppm, first page at 96 dpi to PNG: %.1f ms\n", ms_since(peer_start, Clock::now()));
  std::fflush(stdout);
  ::_exit(0);
}
