// Start-up to the first painted page, beside the platform's floor.
//
// Ours: the application's own start-up road (context on its 8 MiB thread,
// display, main window, setup hook, front end) with a PDF named on the
// command line, until the frame that shows the page's pixels (noted in the
// page by the end-to-end tests' page script). Each run is a process of its
// own (this program started again with --once), so that the figure counts
// from the launch, loading the libraries included.
//
// The floor: webkit_floor/floor.cpp, GTK and WebKit alone with the same
// drawing settings, the same window size and an image of the size of our
// first page band. It tells how much of our figure is WebKit's own start on
// this machine.
//
// The two alternate, run by run, so that the machine's load weighs on both
// alike; best and median are printed. pdftoppm rendering the same first
// page is printed as well, for scale.
//
//   xvfb-run -a -s "-screen 0 1400x1000x24" build/bench/bench_startup
//   [file.pdf] [--runs=N]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/router.h"
#include "app/setup.h"
#include "base/json.h"
#include "context/context.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/test_port.h"
#include "shell/web_drawing.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One moment of a run, on the wall clock that the page's times use too.
void mark(const char *name, double at = epoch_ms()) { std::printf("mark %s %.1f\n", name, at); }

// ---- One run of ours (--once), in this process
// --------------------------------

struct Run {
  std::optional<double> painted;  // the page's epoch
  std::string render_error;
  int band_width = 0, band_height = 0;
};

Run run;
std::atomic<bool> answer_seen{false};
bool query_pending = false;

// Asks the page whether its first page has been painted (the test port's page
// script notes it).
void query_paint(WebKitWebView *view) {
  if (query_pending) return;
  query_pending = true;
  webkit_web_view_evaluate_javascript(
      view,
      "window.__qvTest ? [window.__qvTest.firstDrawn, "
      "window.__qvTest.firstPaint] : null",
      -1, nullptr, nullptr, nullptr,
      [](GObject *object, GAsyncResult *result, gpointer) {
        query_pending = false;
        JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (!value) return;
        if (jsc_value_is_array(value)) {
          JSCValue *drawn = jsc_value_object_get_property_at_index(value, 0);
          JSCValue *painted = jsc_value_object_get_property_at_index(value, 1);
          if (jsc_value_is_number(painted)) {
            if (jsc_value_is_number(drawn)) mark("first page image drawn", jsc_value_to_double(drawn));
            run.painted = jsc_value_to_double(painted);
          }
          g_object_unref(drawn);
          g_object_unref(painted);
        }
        g_object_unref(value);
      },
      nullptr);
}

int run_once(const std::string &pdf) {
  mark("main");
  // The drawing settings the application starts with, before any thread.
  qv::shell::WebDrawingStart drawing;
  qv::context::ApplicationContext context = qv::context::build_context_on_thread(
      [] { return qv::context::build_application_context(qv::context::embedded_asset_table()); });
  if (!gtk_init_check(nullptr, nullptr)) {
    std::printf("the display cannot be opened\n");
    return 1;
  }
  mark("display opened");

  qv::test::TempDir folder;
  qv::AppState app;
  app.paths.data_dir = folder / "data";
  app.paths.cache_dir = folder / "cache";
  qv::shell::ShellOptions options;
  options.second_instance = &qv::on_second_instance;
  options.web.webext_dir = std::filesystem::path(QV_WEBEXT_DIR);
  options.web.data_dir = app.paths.data_dir;
  options.web.cache_dir = app.paths.cache_dir;
  // The page script of the end-to-end tests notes when the first page was
  // painted.
  options.web.user_scripts.emplace_back(qv::shell::test_port_page_script());
  // The router, with the first visible page image's answer noted on its way to
  // the page.
  options.dispatch = [](const qv::CallPtr &call) {
    static bool open_seen = false;
    if (call->name() == "pdf_open" && !open_seen) {
      open_seen = true;
      mark("pdf_open called");
    }
    if (call->name() != "pdf_render" || answer_seen || call->args().value("priority", std::string()) != "visible") {
      qv::dispatch_command(call);
      return;
    }
    const qv::Json &args = call->args();
    if (auto tile = args.find("tile"); tile != args.end() && tile->is_object()) {
      run.band_width = tile->value("w", 0);
      run.band_height = tile->value("h", 0);
    }
    qv::CallTransport transport = call->transport();
    transport.resolve_bytes = [call](qv::SharedBytes bytes) {
      if (!answer_seen.exchange(true)) mark("first page image answered");
      call->resolve_bytes(std::move(bytes));
    };
    transport.resolve_json = [call](qv::Json value) { call->resolve(std::move(value)); };
    transport.reject = [call](qv::Json value) {
      run.render_error = qv::dump_json(value);
      call->reject(std::move(value));
    };
    qv::dispatch_command(std::make_shared<qv::Call>(call->name(), call->args(), std::move(transport), call->app(),
                                                    call->bytes_payload()));
  };
  qv::shell::Shell shell(context, app, std::move(options));
  shell.install_hooks();
  mark("web view built");
  WebKitWebView *view = shell.bridge().view();
  g_signal_connect(webkit_web_view_get_context(view), "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext *, gpointer) { mark("web process started"); }), nullptr);
  g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget *, gpointer) { mark("window mapped"); }), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_STARTED) mark("load started");
                     if (event == WEBKIT_LOAD_COMMITTED) mark("load committed");
                     if (event == WEBKIT_LOAD_FINISHED) mark("load finished");
                   }),
                   nullptr);
  shell.create_main_window();
  drawing.web_started();
  auto status = qv::setup_app(app, {"quorvane-pdf", pdf});
  if (!status) {
    std::printf("setup failed: %s\n", status.error().message.c_str());
    return 1;
  }

  // The page notes the times itself; asking for them now and then does not
  // change them, and asking rarely keeps the questions from disturbing the
  // page.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  auto next_query = Clock::now();
  // Blocking iterations, like the application's own loop; a tick wakes it to
  // ask.
  g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!run.painted && run.render_error.empty() && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    if (answer_seen && Clock::now() >= next_query) {
      query_paint(view);
      next_query = Clock::now() + std::chrono::milliseconds(100);
    }
  }
  if (run.band_width > 0) std::printf("band %d %d\n", run.band_width, run.band_height);
  if (run.painted)
    mark("painted", *run.painted);
  else
    std::printf("no page was painted%s%s\n", run.render_error.empty() ? "" : ": pdf_render answered ",
                run.render_error.c_str());
  std::fflush(stdout);
  ::_exit(run.painted ? 0 : 1);
}

// ---- The launcher: runs of ours and of the floor, alternating
// ------------------

// A run's moments in milliseconds after its launch.
struct Launch {
  std::map<std::string, double> at;
  int band_width = 0, band_height = 0;
  std::optional<double> moment(const std::string &name) const {
    auto it = at.find(name);
    return it == at.end() ? std::nullopt : std::optional<double>(it->second);
  }
  std::optional<double> painted() const { return moment("painted"); }
  std::optional<double> between(const std::string &from, const std::string &to) const {
    auto a = moment(from), b = moment(to);
    if (!a || !b) return std::nullopt;
    return *b - *a;
  }
};

std::optional<Launch> launch(const std::vector<std::string> &argv) {
  double started = epoch_ms();
  qv::test::ProcessResult result = qv::test::run_process(argv, {}, {.quiet_stderr = true});
  Launch out;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "band") {
      words >> out.band_width >> out.band_height;
      continue;
    }
    if (kind != "mark") continue;
    // "mark NAME WITH SPACES EPOCH"
    size_t last = line.rfind(' ');
    std::string name = line.substr(5, last - 5);
    double at = std::stod(line.substr(last + 1)) - started;
    out.at[name] = at;
  }
  if (result.status != 0 || !out.painted()) {
    std::printf("  a run did not paint (exit status %d)\n", result.status);
    return std::nullopt;
  }
  return out;
}

// One phase over the runs; best and median are asked only when there are values.
struct Figures {
  std::vector<double> values;
  void add(std::optional<double> v) {
    if (v) values.insert(std::upper_bound(values.begin(), values.end(), *v), *v);
  }
  double best() const { return values.front(); }
  double median() const { return values[values.size() / 2]; }
  std::string text() const {
    if (values.empty()) return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%6.0f %6.0f", best(), median());
    return buffer;
  }
};

}  // namespace

int main(int argc, char **argv) {
  std::string pdf = qv::test::real_fixture("reportlab-userguide.pdf").string();
  int runs = 5;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--once")
      once = true;
    else if (arg.starts_with("--runs="))
      runs = std::max(1, std::stoi(arg.substr(7)));
    else
      pdf = arg;
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::printf(
        "needs a display: xvfb-run -a -s \"-screen 0 1400x1000x24\" %s "
        "[file.pdf] [--runs=N]\n",
        argv[0]);
    return 0;
  }
  if (once) return run_once(pdf);

  const qv::context::WindowConfig window = qv::context::main_window_config();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<Launch> ours, floor;
  int band_width = 0, band_height = 0;
  for (int i = 0; i < runs; ++i) {
    if (auto run = launch({self, "--once", pdf})) {
      if (run->band_width > 0) band_width = run->band_width, band_height = run->band_height;
      ours.push_back(std::move(*run));
    }
    // The floor's image: our first band; before we have seen one, the window's
    // size.
    int w = band_width > 0 ? band_width : static_cast<int>(window.width);
    int h = band_height > 0 ? band_height : static_cast<int>(window.height);
    if (auto run = launch({QV_WEBKIT_FLOOR_PATH,
                           "--window=" + std::to_string(static_cast<int>(window.width)) + "," +
                               std::to_string(static_cast<int>(window.height)),
                           "--band=" + std::to_string(w) + "," + std::to_string(h)}))
      floor.push_back(std::move(*run));
  }

  std::printf(
      "start-up to the first painted page, %d runs each, alternating: "
      "best and median in ms after launch\n",
      runs);
  std::printf(
      "  %s (first band %d x %d px); the floor: GTK + WebKit alone, "
      "same window, drawing settings and image size\n",
      pdf.c_str(), band_width, band_height);
  std::printf("  %-44s %13s   %13s\n", "", "Quorvane PDF", "WebKit floor");
  auto row = [&](const char *label, auto figure) {
    Figures a, b;
    for (const Launch &l : ours) a.add(figure(l));
    for (const Launch &l : floor) b.add(figure(l));
    std::printf("  %-44s %13s   %13s\n", label, a.text().c_str(), b.text().c_str());
  };
  auto at = [](const char *name) { return [name](const Launch &l) { return l.moment(name); }; };
  row("exec -> main", at("main"));
  row("display opened", at("display opened"));
  row("web view built", at("web view built"));
  row("web process started", at("web process started"));
  row("window mapped", at("window mapped"));
  row("web process started -> page requested",
      [](const Launch &l) { return l.between("web process started", "load started"); });
  row("page requested (load started)", at("load started"));
  row("load committed", at("load committed"));
  row("page requested -> first painted page", [](const Launch &l) { return l.between("load started", "painted"); });
  row("pdf_open called -> first painted page", [](const Launch &l) { return l.between("pdf_open called", "painted"); });
  row("launch -> first painted page", [](const Launch &l) { return l.painted(); });
  Figures a, b;
  for (const Launch &l : ours) a.add(l.painted());
  for (const Launch &l : floor) b.add(l.painted());
  if (!a.values.empty() && !b.values.empty()) {
    std::printf(
        "ours beyond the floor: best %.0f ms, median %.0f ms (%.2fx "
        "the floor's median)\n",
        a.best() - b.best(), a.median() - b.median(), a.median() / b.median());
  }
  std::printf("goals: launch -> first painted page <= 800 ms, pdf_open called -> first painted page <= 150 ms\n");

  qv::test::TempDir folder;
  auto peer_start = Clock::now();
  auto peer =
      qv::test::run_process({"pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-png", pdf, (folder / "peer").string()});
  if (peer.status == 0)
    std::printf("peer: pdftoppm, first page at 96 dpi to PNG: %.1f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - peer_start).count());
  return 0;
}
