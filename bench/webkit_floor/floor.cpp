// The platform's floor for start-up: a bare GTK 3 + WebKitGTK program that
// does the least a PDF window must do before its first page shows, with
// nothing of ours in it. It opens a window of the application's size, loads
// a one-file page through a custom URI scheme (like the application's own),
// puts an image of the size of the application's first page band on a
// canvas and notes the frame after next, by when the image has been
// painted. What the application takes beyond this figure is its own; what
// this figure takes is WebKit's start on this machine.
//
// The drawing settings are the application's when the web process cannot
// reach a GPU: GDK keeps off GL, WebKit does not composite and never uses
// hardware acceleration.
//
// Started by bench_startup, which prints its figures beside the
// application's; alone:
//   xvfb-run -a -s "-screen 0 1400x1000x24" build/bench/startup_floor
//   [--window=W,H] [--band=W,H]
// It prints one line per moment, "mark NAME EPOCH_MS", "painted" last.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void mark(const char *name, double at = epoch_ms()) { std::printf("mark %s %.1f\n", name, at); }

struct Size {
  int width = 0;
  int height = 0;
};

// "W,H" after the option's name.
bool parse_size(std::string_view arg, std::string_view name, Size &out) {
  if (!arg.starts_with(name)) return false;
  std::string text(arg.substr(name.size()));
  int w = 0, h = 0;
  if (std::sscanf(text.c_str(), "%d,%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
  out = {w, h};
  return true;
}

// The same test the application makes: a DRM render node the process may open.
bool gpu_reachable() {
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
      return true;
  return false;
}

Size band{1200, 800};

// The page: one file, its script inline. It puts an image of the band's size
// on a canvas and reports the frame after next, with the page's own
// navigation times.
std::string page_html() {
  return R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title>
<style>html,body{margin:0;background:#808080}canvas{display:block;margin:40px auto}</style></head>
<body><canvas id="c" width=")HTML" +
         std::to_string(band.width) + "\" height=\"" + std::to_string(band.height) +
         R"HTML("></canvas>
<script>
const at = (t) => performance.timeOrigin + t;
const report = (marks) => window.webkit.messageHandlers.floor.postMessage(marks);
const marks = { scriptRun: at(performance.now()) };
{
  // The pixels are made here: how a page image reaches the page is the
  // application's own business, and the floor leaves it out.
  const canvas = document.getElementById("c");
  const image = new ImageData(canvas.width, canvas.height);
  const data = new Uint32Array(image.data.buffer);
  for (let y = 0, i = 0; y < canvas.height; ++y)
    for (let x = 0; x < canvas.width; ++x, ++i) data[i] = (x / 7 + y / 13) % 9 < 1 ? 0xff282828 : 0xfffafafa;
  marks.imageMade = at(performance.now());
  canvas.getContext("2d").putImageData(image, 0, 0);
  marks.imagePut = at(performance.now());
  requestAnimationFrame(() => requestAnimationFrame(() => {
    marks.painted = at(performance.now());
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav) for (const k of ["fetchStart", "responseEnd"]) marks[k] = at(nav[k]);
    report(marks);
  }));
}
</script></body></html>)HTML";
}

void answer(WebKitURISchemeRequest *request, GBytes *bytes, const char *mime) {
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest *request, gpointer) {
  mark("page requested");
  std::string html = page_html();
  answer(request, g_bytes_new(html.data(), html.size()), "text/html");
}

// The page's moments, on its own clock (the wall clock, like this
// program's); the paint last.
void on_report(JSCValue *marks) {
  for (const char *key : {"fetchStart", "responseEnd", "scriptRun", "imageMade", "imagePut", "painted"}) {
    JSCValue *value = jsc_value_object_get_property(marks, key);
    if (jsc_value_is_number(value))
      mark(std::string_view(key) == "painted" ? "painted" : ("page " + std::string(key)).c_str(),
           jsc_value_to_double(value));
    g_object_unref(value);
  }
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  mark("main");
  Size window{1320, 880};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!parse_size(arg, "--window=", window) && !parse_size(arg, "--band=", band)) {
      std::fprintf(stderr, "usage: %s [--window=W,H] [--band=W,H]\n", argv[0]);
      return 2;
    }
  }
  bool composite = gpu_reachable();
  if (!composite) {
    ::setenv("GDK_GL", "disable", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "the display cannot be opened\n");
    return 1;
  }
  mark("display opened");

  WebKitWebsiteDataManager *data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  g_signal_connect(context, "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext *, gpointer) { mark("web process started"); }), nullptr);
  webkit_web_context_register_uri_scheme(context, "floor", &on_request, nullptr, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  g_signal_connect(content, "script-message-received::floor",
                   G_CALLBACK(+[](WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer) {
                     on_report(webkit_javascript_result_get_js_value(result));
                   }),
                   nullptr);

  WebKitSettings *settings = webkit_settings_new();
  if (!composite) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  mark("web view built");

  GtkWidget *top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The application's window draws its own title bar in the page.
  gtk_window_set_decorated(GTK_WINDOW(top), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(top), window.width, window.height);
  gtk_container_add(GTK_CONTAINER(top), view);
  g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget *, gpointer) { mark("window mapped"); }), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_STARTED) mark("load started");
                     if (event == WEBKIT_LOAD_COMMITTED) mark("load committed");
                     if (event == WEBKIT_LOAD_FINISHED) mark("load finished");
                   }),
                   nullptr);
  // Like the application: the load first, so that the web process starts
  // while the window is mapped.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://app/index.html");
  gtk_widget_show_all(top);
  g_timeout_add_seconds(
      30,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "no paint within 30 s\n");
        ::_exit(1);
      },
      nullptr);
  gtk_main();
  return 1;
}
