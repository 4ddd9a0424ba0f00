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
// With the reference manual (the default file), two more pairs are printed:
// our launch beside another reader's (fetched into the bench cache with
// apt-get download, its first page seen on the screen's pixels), and a
// second document opened in a running window (named to the running
// application as a second launch would) beside the engine alone opening it
// and rendering its first page at the same scale through qv-invoke.
//
//   xvfb-run -a -s "-screen 0 1400x1000x24" build/bench/bench_startup
//   [file.pdf] [--runs=N]

#include <dirent.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "app/router.h"
#include "bench_support.h"
#include "invoke_session.h"
#include "app/setup.h"
#include "base/json.h"
#include "context/context.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/test_port.h"
#include "shell/web_drawing.h"
#include "support/test_support.h"

// Last: Xlib's macros (Status, None, Bool) would change the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// The second document, opened once the first page of the first is painted.
struct Second {
  std::string path;
  bool asked = false;
  bool render_seen = false;
  double asked_at = 0;  // epoch ms
  std::string render_args;  // the first visible page image's request, as sent
  std::optional<double> painted;
};
Second second;
// When the page last called the application: the window is at rest once a
// while has passed without a call.
Clock::time_point last_call = Clock::now();

// CPU seconds of a process and of every process below it (the web
// processes of ours), read from /proc.
std::map<std::string, double> tree_cpu_by_program(pid_t root);

// CPU seconds of this process's threads by name (the main thread, the engine's, ...).
std::map<std::string, double> own_threads_cpu() {
  std::map<std::string, double> out;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (dirent *entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      if (auto stat = qv::bench::read_proc_stat(std::string("/proc/self/task/") + entry->d_name + "/stat")) {
        out[stat->name] += stat->cpu_seconds;
      }
    }
    closedir(tasks);
  }
  return out;
}

double tree_cpu_seconds(pid_t root) {
  double total = 0;
  for (const auto &[program, seconds] : tree_cpu_by_program(root)) total += seconds;
  return total;
}

// The same, by program (the application, its web and network processes).
std::map<std::string, double> tree_cpu_by_program(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> cpu;
  std::map<pid_t, std::string> name;
  if (DIR *proc = opendir("/proc")) {
    while (dirent *entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      auto stat = qv::bench::read_proc_stat("/proc/" + std::to_string(pid) + "/stat");
      if (!stat) continue;
      name[pid] = stat->name;
      parent[pid] = static_cast<pid_t>(stat->parent);
      cpu[pid] = stat->cpu_seconds;
    }
    closedir(proc);
  }
  std::map<std::string, double> out;
  for (const auto &[pid, seconds] : cpu) {
    for (pid_t up = pid; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == root) {
        out[pid == root ? std::string("application") : name[pid]] += seconds;
        break;
      }
    }
  }
  return out;
}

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

// Marks the viewers shown so far, and has the page note when a page of a
// viewer made after them is painted (as the page script does for the first).
constexpr const char *kWatchSecond = R"JS((() => {
  const epoch = () => performance.timeOrigin + performance.now();
  document.querySelectorAll(".viewer").forEach((v) => (v.dataset.qvBenchOld = "1"));
  const second = { painted: null };
  window.__qvBenchSecond = second;
  const observer = new MutationObserver(() => {
    if (!document.querySelector(".viewer:not([data-qv-bench-old]) .page.drawn")) return;
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => (second.painted = epoch())));
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
  return true;
})())JS";

void query_second(WebKitWebView *view) {
  if (query_pending) return;
  query_pending = true;
  webkit_web_view_evaluate_javascript(
      view, "window.__qvBenchSecond ? window.__qvBenchSecond.painted : null", -1, nullptr, nullptr, nullptr,
      [](GObject *object, GAsyncResult *result, gpointer) {
        query_pending = false;
        JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (!value) return;
        if (jsc_value_is_number(value)) second.painted = jsc_value_to_double(value);
        g_object_unref(value);
      },
      nullptr);
}

// The front end's own marks (performance.mark) from `since` on, printed as
// "page NAME EPOCH" lines for reading a run by hand: where the page's thread
// spent the time between the calls.
void print_page_marks(WebKitWebView *view, double since) {
  bool done = false;
  struct Wait {
    bool *done;
    double since;
  } wait{&done, since};
  webkit_web_view_evaluate_javascript(
      view,
      "JSON.stringify(performance.getEntriesByType('mark').map((m) => [m.name, performance.timeOrigin + "
      "m.startTime]))",
      -1, nullptr, nullptr, nullptr,
      [](GObject *object, GAsyncResult *result, gpointer data) {
        auto *w = static_cast<Wait *>(data);
        *w->done = true;
        JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (!value) return;
        if (jsc_value_is_string(value)) {
          char *text = jsc_value_to_string(value);
          qv::Json marks = qv::Json::parse(text ? text : "[]", nullptr, false);
          g_free(text);
          if (marks.is_array())
            for (const qv::Json &m : marks)
              if (m.is_array() && m.size() == 2 && m[1].is_number() && m[1].get<double>() >= w->since)
                std::printf("page %s %.1f\n", m[0].get<std::string>().c_str(), m[1].get<double>());
        }
        g_object_unref(value);
      },
      &wait);
  while (!done) g_main_context_iteration(nullptr, TRUE);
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
    // Every call with its moment, for reading a run by hand (--once); the
    // launcher passes these lines by.
    last_call = Clock::now();
    std::printf("call %s %s %.1f\n", call->name().c_str(), call->args().value("priority", std::string("-")).c_str(),
                epoch_ms());
    static bool open_seen = false;
    if (call->name() == "pdf_open" && !open_seen) {
      open_seen = true;
      mark("pdf_open called");
    } else if (call->name() == "pdf_open" && second.asked) {
      mark("second pdf_open called");
    }
    if (second.asked && !second.render_seen && call->name() == "pdf_render" &&
        call->args().value("priority", std::string()) == "visible") {
      second.render_seen = true;
      second.render_args = qv::dump_json(call->args());
    }
    if (call->name() != "pdf_render" || answer_seen || call->args().value("priority", std::string()) != "visible") {
      qv::CallTransport traced = call->transport();
      auto noted = [name = call->name()] { std::printf("answer %s %.1f\n", name.c_str(), epoch_ms()); };
      traced.resolve_bytes = [call, noted](qv::SharedBytes bytes) {
        noted();
        call->resolve_bytes(std::move(bytes));
      };
      traced.resolve_json = [call, noted](qv::Json value) {
        noted();
        call->resolve(std::move(value));
      };
      traced.reject = [call, noted](qv::Json value) {
        noted();
        call->reject(std::move(value));
      };
      qv::dispatch_command(std::make_shared<qv::Call>(call->name(), call->args(), std::move(traced), call->app(),
                                                      call->bytes_payload()));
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
  if (run.painted) {
    mark("painted", *run.painted);
    std::printf("cpu painted %.2f\n", tree_cpu_seconds(getpid()));
  } else {
    std::printf("no page was painted%s%s\n", run.render_error.empty() ? "" : ": pdf_render answered ",
                run.render_error.c_str());
  }
  if (run.painted && !second.path.empty()) {
    // The window at rest first (a second of no calls: the first document's
    // pages ahead, thumbnails, text and listings done): what the first
    // document asks for after its first page is not counted against the
    // second.
    g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    for (auto rest_until = Clock::now() + std::chrono::seconds(30);
         Clock::now() - last_call < std::chrono::seconds(1) && Clock::now() < rest_until;)
      g_main_context_iteration(nullptr, TRUE);
    mark("window at rest");
    bool watching = false;
    webkit_web_view_evaluate_javascript(
        view, kWatchSecond, -1, nullptr, nullptr, nullptr,
        [](GObject *object, GAsyncResult *result, gpointer data) {
          if (JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr))
            g_object_unref(value);
          *static_cast<bool *>(data) = true;
        },
        &watching);
    while (!watching) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    const double cpu_before = tree_cpu_seconds(getpid());
    const std::map<std::string, double> programs_before = tree_cpu_by_program(getpid());
    const std::map<std::string, double> threads_before = own_threads_cpu();
    second.asked_at = epoch_ms();
    mark("second asked", second.asked_at);
    second.asked = true;
    qv::on_second_instance(app, {"quorvane-pdf", second.path}, "");
    auto until = Clock::now() + std::chrono::seconds(60);
    auto next = Clock::now();
    while (!second.painted && Clock::now() < until) {
      g_main_context_iteration(nullptr, TRUE);
      if (Clock::now() >= next) {
        query_second(view);
        next = Clock::now() + std::chrono::milliseconds(20);
      }
    }
    if (second.painted) {
      mark("second painted", *second.painted);
      print_page_marks(view, second.asked_at);
      std::printf("cpu second %.2f\n", tree_cpu_seconds(getpid()) - cpu_before);
      // By program, for reading a run by hand.
      for (const auto &[program, seconds] : tree_cpu_by_program(getpid()))
        std::printf("program %s %.2f\n", program.c_str(),
                    seconds - (programs_before.count(program) ? programs_before.at(program) : 0.0));
      for (const auto &[thread, seconds] : own_threads_cpu())
        if (double spent = seconds - (threads_before.count(thread) ? threads_before.at(thread) : 0.0); spent > 0)
          std::printf("thread %s %.2f\n", thread.c_str(), spent);
      std::printf("second render %s\n", second.render_args.c_str());
    } else {
      std::printf("the second document's first page was not painted\n");
    }
  }
  std::fflush(stdout);
  ::_exit(run.painted && (second.path.empty() || second.painted) ? 0 : 1);
}

// ---- The launcher: runs of ours and of the floor, alternating
// ------------------

// A run's moments in milliseconds after its launch.
struct Launch {
  std::map<std::string, double> at;
  std::map<std::string, double> cpu;  // "painted", "second": CPU seconds
  std::string second_render;          // the second document's first page request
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

std::optional<Launch> launch(const std::vector<std::string> &argv, const char *until = "painted") {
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
    if (kind == "cpu") {
      std::string what;
      double seconds = 0;
      words >> what >> seconds;
      out.cpu[what] = seconds;
      continue;
    }
    if (kind == "second") {
      std::string what;
      words >> what;
      if (what == "render") std::getline(words >> std::ws, out.second_render);
      continue;
    }
    if (kind != "mark") continue;
    // "mark NAME WITH SPACES EPOCH"
    size_t last = line.rfind(' ');
    std::string name = line.substr(5, last - 5);
    double at = std::stod(line.substr(last + 1)) - started;
    out.at[name] = at;
  }
  if (result.status != 0 || !out.moment(until)) {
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


// ---- Another reader, launched with the same file ----------------------------
//
// Not installed on the machine: its packages (and those of its libraries the
// machine lacks) are fetched into the bench cache with apt-get download and
// unpacked there, once; it runs from there with the library, data and schema
// paths pointing in. Its first page is seen on the screen: the largest window
// shown, below its header, holds dark pixels (the page's text) once the page
// is drawn; before that it holds a blank page or none.

struct PeerReader {
  std::filesystem::path program;
  std::vector<std::string> env;  // NAME=VALUE, given through env(1)
};

std::expected<PeerReader, std::string> peer_reader() {
  namespace fs = std::filesystem;
  const char *home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("HOME is not set"));
  const fs::path folder = fs::path(home) / ".cache" / "qv-bench" / "evince";
  const fs::path root = folder / "x";
  const fs::path program = root / "usr" / "bin" / "evince";
  if (!fs::exists(program)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::fprintf(stderr, "fetching the other reader into %s (apt-get download, at most 180 s)...\n", folder.c_str());
    // The reader, its own libraries and those of theirs a desktop-less machine
    // lacks; what the machine has (GTK, poppler, cairo) is used from it.
    const std::string fetch =
        "cd '" + folder.string() +
        "' && rm -f *.deb && timeout 180 apt-get -q -o Acquire::http::Timeout=30 -o Acquire::Retries=1 download "
        "evince evince-common libevdocument3-4 libevview3-3 libpoppler-glib8 libhandy-1-0 libgspell-1-2 "
        "libgspell-1-common libgnome-desktop-3-20 gnome-desktop3-data libsynctex2 libkpathsea6 libspectre1 libgs10 "
        "libgs10-common libgs-common libidn12 libijs-0.35 libpaper1 libdjvulibre21 libdjvulibre-text libgxps2 "
        "libxkbregistry0 2>&1 && for f in *.deb; do dpkg -x \"$f\" x || exit 1; done && rm -f *.deb && "
        "glib-compile-schemas x/usr/share/glib-2.0/schemas 2>&1";
    const qv::test::ProcessResult got = qv::test::run_process({"sh", "-c", fetch});
    if (got.status != 0 || !fs::exists(program)) {
      std::string tail = got.out.size() > 300 ? got.out.substr(got.out.size() - 300) : got.out;
      return std::unexpected("apt-get download / dpkg -x of evince failed (status " + std::to_string(got.status) +
                             "): " + tail);
    }
  }
  const fs::path libs = root / "usr" / "lib" / "x86_64-linux-gnu";
  fs::path backends;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(libs / "evince", ec))
    if (fs::exists(entry.path() / "backends")) backends = entry.path() / "backends";
  if (backends.empty()) return std::unexpected("no backends folder under " + (libs / "evince").string());
  const char *data = std::getenv("XDG_DATA_DIRS");
  return PeerReader{program,
                    {"LD_LIBRARY_PATH=" + libs.string(), "EV_BACKENDS_DIR=" + backends.string(),
                     "GSETTINGS_SCHEMA_DIR=" + (root / "usr" / "share" / "glib-2.0" / "schemas").string(),
                     "XDG_DATA_DIRS=" + (root / "usr" / "share").string() + ":" +
                         (data && *data ? std::string(data) : std::string("/usr/local/share:/usr/share"))}};
}

// Dark pixels in the largest shown top-level window below its first 120 rows
// (the header bar).
long dark_pixels(Display *display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  XWindowAttributes best{};
  long best_area = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    if (long area = long(a.width) * a.height; area > best_area) best_area = area, best = a;
  }
  if (children) XFree(children);
  const int screen_w = DisplayWidth(display, DefaultScreen(display));
  const int screen_h = DisplayHeight(display, DefaultScreen(display));
  const int x = std::max(0, best.x + 16), y = std::max(0, best.y + 120);
  const int w = std::min(screen_w, best.x + best.width - 16) - x, h = std::min(screen_h, best.y + best.height - 16) - y;
  if (best_area == 0 || w <= 0 || h <= 0) return 0;
  XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!image) return 0;
  long dark = 0;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (r + g + b < 3 * 90) ++dark;
    }
  XDestroyImage(image);
  return dark;
}

// One launch of the other reader until its first page is on the screen:
// milliseconds after the launch and the CPU seconds it spent, or nothing.
struct PeerRun {
  double painted = 0;
  double cpu = 0;
};
std::optional<PeerRun> launch_peer(const PeerReader &peer, const std::string &pdf) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), peer.env.begin(), peer.env.end());
  argv.push_back(peer.program.string());
  argv.push_back(pdf);
  const auto start = Clock::now();
  qv::test::ChildProcess child = qv::test::spawn_process(argv, true);
  std::optional<PeerRun> out;
  // A page's text is thousands of dark pixels (the manual's title alone some
  // 5,000); the "Loading…" label and its spinner some 500.
  constexpr long kPageText = 1500;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (dark_pixels(display) >= kPageText) {
      out = PeerRun{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), 0};
      break;
    }
    if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
      child.pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  if (child.pid > 0) {
    if (out) {
      std::ifstream stat("/proc/" + std::to_string(child.pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      std::istringstream rest(text.substr(text.rfind(')') + 2));
      std::string field;
      unsigned long long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
      }
      out->cpu = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
  }
  if (child.in >= 0) close(child.in);
  if (child.out >= 0) close(child.out);
  // The window gone before the next run looks at the screen.
  while (dark_pixels(display) > 0 && Clock::now() - start < std::chrono::seconds(70))
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  XCloseDisplay(display);
  return out;
}

// ---- The engine alone: open and the first page at the window's scale ---------
// (qv-invoke with the window's first document open, as the window has it).

struct EngineRun {
  double ms = 0;
  double cpu = 0;
};
std::optional<EngineRun> engine_alone(const std::string &pdf, const std::string &render_request,
                                      const std::string &first) {
  qv::Json render = qv::Json::parse(render_request, nullptr, false);
  if (render.is_discarded() || !render.is_object()) return std::nullopt;
  qv::test::TempDir folder;
  qv::bench::InvokeSession session({QV_INVOKE_PATH, "--data-dir", (folder / "data").string()});
  // In the state the running window is in: the engine started and the
  // first document open with its first page drawn.
  auto warm = session.call("pdf_open", {{"path", first}});
  if (!warm.ok) return std::nullopt;
  qv::Json warm_render = render;
  warm_render["doc"] = warm.value.value("id", 0);
  warm_render.erase("ticket");
  if (!session.call("pdf_render", warm_render).ok) return std::nullopt;
  auto opened = session.call("pdf_open", {{"path", pdf}});
  if (!opened.ok) return std::nullopt;
  render["doc"] = opened.value.value("id", 0);
  render.erase("ticket");
  auto page = session.call("pdf_render", render);
  if (!page.ok) return std::nullopt;
  return EngineRun{opened.ms + page.ms, opened.cpu_seconds + page.cpu_seconds};
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string small = qv::test::real_fixture("reportlab-userguide.pdf").string();
  std::string pdf;
  int runs = 5;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--once")
      once = true;
    else if (arg.starts_with("--second="))
      second.path = arg.substr(9);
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
  if (pdf.empty()) {
    if (auto manual = qv::bench::reference_manual()) {
      pdf = manual->string();
    } else {
      std::printf("the reference manual: not measured: %s\n", manual.error().c_str());
      pdf = small;
    }
  }
  std::optional<PeerReader> peer;
  std::string peer_missing;
  if (auto got = peer_reader())
    peer = *got;
  else
    peer_missing = got.error();
  std::printf("load before: %s\n", loadavg().c_str());

  const qv::context::WindowConfig window = qv::context::main_window_config();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<Launch> ours, floor, inside;
  std::vector<PeerRun> peer_runs;
  std::vector<EngineRun> engine_runs;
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
    if (peer) {
      if (auto run = launch_peer(*peer, pdf))
        peer_runs.push_back(*run);
      else
        std::printf("  a run of the other reader did not show its first page\n");
    }
    // A running window (with a small document) opens the file as a second
    // document; then the engine alone, at the scale the window asked for.
    if (pdf != small) {
      if (auto run = launch({self, "--once", small, "--second=" + pdf}, "second painted")) {
        if (auto engine = engine_alone(pdf, run->second_render, small))
          engine_runs.push_back(*engine);
        else
          std::printf("  the engine alone did not open and render the file\n");
        inside.push_back(std::move(*run));
      }
    }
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
  std::printf("load after: %s\n", loadavg().c_str());

  // The pairs: min and median of wall and CPU time, met or missed.
  auto pair = [](const char *title, const char *left, const char *right, Figures a, Figures a_cpu, Figures b,
                 Figures b_cpu, double factor, const char *goal) {
    std::printf("%s\n  %-36s %15s %15s\n", title, "", "wall min/median", "CPU s min/median");
    auto line = [](const char *who, const Figures &wall, const Figures &cpu) {
      char c[64] = "-";
      if (!cpu.values.empty()) std::snprintf(c, sizeof c, "%5.2f %5.2f", cpu.best(), cpu.median());
      std::printf("  %-36s %15s %15s\n", who, wall.text().c_str(), c);
    };
    line(left, a, a_cpu);
    line(right, b, b_cpu);
    if (a.values.empty() || b.values.empty()) return;
    const double ratio = a.median() / b.median();
    std::printf("  %s: median %.2fx, best %.2fx -> %s\n", goal, ratio, a.best() / b.best(),
                ratio <= factor ? "met" : "MISSED");
  };
  {
    Figures a, a_cpu, b, b_cpu;
    for (const Launch &l : ours) a.add(l.painted()), a_cpu.add(l.cpu.count("painted") ? std::optional(l.cpu.at("painted")) : std::nullopt);
    for (const PeerRun &r : peer_runs) b.add(r.painted), b_cpu.add(r.cpu);
    if (!peer) {
      std::printf("launch -> first painted page beside another reader (evince): not measured: %s\n",
                  peer_missing.c_str());
    } else {
      pair("launch -> first painted page, beside another reader (evince; first page seen on the screen's pixels)",
           "Quorvane PDF (CPU: all its processes)", "evince", a, a_cpu, b, b_cpu, 1.0, "goal <= 1x the other reader");
    }
  }
  if (pdf == small) {
    std::printf("a second document opened in a running window: not measured: only with the reference manual\n");
  } else {
    Figures a, a_cpu, b, b_cpu;
    for (const Launch &l : inside) {
      a.add(l.between("second asked", "second painted"));
      a_cpu.add(l.cpu.count("second") ? std::optional(l.cpu.at("second")) : std::nullopt);
    }
    for (const EngineRun &r : engine_runs) b.add(r.ms), b_cpu.add(r.cpu);
    Figures open_to_paint;
    for (const Launch &l : inside) open_to_paint.add(l.between("second pdf_open called", "second painted"));
    pair("opened in a running window -> its first page painted, beside the engine alone (qv-invoke pdf_open + "
         "pdf_render of page 1 at the window's scale, the first document open in both)",
         "Quorvane PDF window", "engine alone", a, a_cpu, b, b_cpu, 1.2, "goal <= 1.2x the engine");
    std::printf("  (window: its pdf_open call -> first page painted %s ms)\n", open_to_paint.text().c_str());
  }

  qv::test::TempDir folder;
  auto peer_start = Clock::now();
  auto ppm =
      qv::test::run_process({"pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-png", pdf, (folder / "peer").string()});
  if (ppm.status == 0)
    std::printf("peer: pdftoppm, first page at 96 dpi to PNG: %.1f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - peer_start).count());
  return 0;
}
