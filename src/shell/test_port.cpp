/*
 * Executes requests that come in as lines on an inherited socket against the live web view, and
 * answers on the same socket. The calls have an order: from_environment checks the descriptor,
 * instrument wraps the command dispatcher before the shell is built, and attach hooks the view's
 * signals and begins to read. State joins them: the call log, the marks and the queued dialog
 * answers sit behind its mutex, since commands may be answered on other threads, while the socket,
 * the inbox and the load flag belong to the main loop. With QV_TEST_PORT off, the page script
 * remains and the rest does nothing.
 */
#include "shell/test_port.h"

#include <gtk/gtk.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/call.h"
#include "base/json.h"
#include "shell/shell.h"

namespace qv::shell {

// The view refers to a string literal, so it stays valid for the whole run. In the page, a second
// injection into the same document returns early and keeps the figures already taken. A wait's
// limit is its ms times the highest load factor seen while it ran: 20000 ms with a factor that
// rose to 2.5 gives up after 50000 ms, even if the factor falls again.
std::string_view test_port_page_script() {
  return R"JS((() => {
  "use strict";
  if (window.__qvTest) return;
  const epoch = () => performance.timeOrigin + performance.now();
  const test = { firstDrawn: null, firstPaint: null };
  // The first page image put on a canvas of the page view, then two frames:
  // by the second the first one with the page has been painted.
  const observer = new MutationObserver(() => {
    if (test.firstDrawn !== null || !document.querySelector(".viewer .page.drawn")) return;
    test.firstDrawn = epoch();
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => (test.firstPaint = epoch())));
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
  // How far the limits of waits stretch on a busy machine (the load per
  // core), set by the test before each script and while one runs: the page
  // cannot see the machine's load itself.
  test.loadFactor = 1;
  test.until = async (fn, ms = 20000, what = "the condition") => {
    const start = Date.now();
    let factor = 1;
    for (;;) {
      const value = await fn();
      if (value) return value;
      // The end moves out as the load rises, never in.
      factor = Math.max(factor, Number(test.loadFactor) || 1);
      if (Date.now() > start + ms * factor) {
        throw new Error("timed out waiting for " + what + " (" + Math.round(ms * factor) + " ms)");
      }
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };
  Object.defineProperty(window, "__qvTest", { value: test });
})();
)JS";
}

#if QV_TEST_PORT

namespace {

// Wall-clock time rather than a steady clock, so that these figures can be set beside the page's
// own epoch times.
double test_port_now() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The port and the wrapped dispatcher share ownership of this, so logging goes on as long as
// either lives. The signal handlers, the descriptor source and running scripts hold only a raw
// pointer and rely on those owners.
struct TestPort::State {
  int fd = -1;
  // Null until attach sets it; requests are not read before that.
  Shell* shell = nullptr;
  // Bytes received after the last complete line; a request may arrive in several pieces.
  std::string inbox;

  // True only between the end of one load and the next load event.
  bool loaded = false;
  // Ids of "loaded" requests that came too early; the load handler in attach answers them.
  std::vector<Json> waiting_for_load;

  // Guards calls, marks and dialogs.
  std::mutex mu;
  // An entry's position is its "seq". Entries are never removed, so an index handed out by
  // begin_call stays good.
  std::vector<Json> calls;
  // Moments of the window's start-up as the shell sees them, for the tests'
  // figures of where the time to the first page goes.
  Json marks = Json::array();
  // Pairs of dialog key and answer, oldest first.
  std::deque<std::pair<std::string, Json>> dialogs;

  // Returns the index under which end_call and note_event find the entry again: the first call
  // gets 0, the third 2.
  size_t begin_call(const std::string& cmd, const Json& args) {
    std::lock_guard lock(mu);
    // The size is read before the push, so "seq" equals the new entry's index. "ended" and
    // "answer" stay null while the command runs, which tells a running call from a finished one.
    calls.push_back(Json{{"seq", calls.size()}, {"cmd", cmd}, {"args", args}, {"started", test_port_now()},
                         {"ended", nullptr}, {"answer", nullptr}, {"events", Json::array()}, {"eventTimes", Json::array()}});
    return calls.size() - 1;
  }

  // A null value marks a raw answer, of which only the size is logged, not the content.
  void end_call(size_t seq, const char* answer, const Json* value, size_t bytes) {
    // Read before taking the lock, so that waiting for the mutex does not count as time of the
    // command.
    double now = test_port_now();
    std::lock_guard lock(mu);
    Json& entry = calls[seq];
    entry["ended"] = now;
    entry["answer"] = answer;
    if (value) entry["value"] = *value;
    else entry["bytes"] = bytes;
  }

  void mark(const char* name) {
    std::lock_guard lock(mu);
    marks.push_back(Json{{"name", name}, {"at", test_port_now()}});
  }

  // The two arrays grow together under one lock: eventTimes[i] is the moment of events[i].
  void note_event(size_t seq, const Json& payload) {
    std::lock_guard lock(mu);
    calls[seq]["events"].push_back(payload);
    calls[seq]["eventTimes"].push_back(test_port_now());
  }

  // Returns false and leaves the reply untouched when nothing is queued for the key, so the
  // request can still be handled elsewhere.
  bool take_dialog_answer(const std::string& key, const std::shared_ptr<PageReply>& reply) {
    Json answer;
    {
      std::lock_guard lock(mu);
      // The oldest match wins: two answers queued for the same key serve two dialogs in the order
      // they were sent.
      auto it = std::find_if(dialogs.begin(), dialogs.end(), [&](const auto& d) { return d.first == key; });
      if (it == dialogs.end()) return false;
      answer = std::move(it->second);
      dialogs.erase(it);
    }
    // The lock is already released here; it is needed only for the queue.
    reply->ok(answer);
    return true;
  }

  // Main thread.
  void send(const Json& id, bool ok, const Json& value) {
    // The outcome picks the key: send(1, true, 2) gives an object with "id" 1 and "ok" 2, a
    // failure has "err" in place of "ok".
    std::string line = dump_json(Json{{"id", id}, {ok ? "ok" : "err", value}});
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
      // The socket may take only part of a long line, so `done` counts what has gone out.
      // MSG_NOSIGNAL turns a closed other end into an error return instead of a SIGPIPE that would
      // end the process.
      ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the test went away; the end of input follows
      done += static_cast<size_t>(n);
    }
  }

  void handle(const std::string& text);
  void run_script(const Json& id, const std::string& body);
  void set_load_factor(double factor);
  void take_shot(const Json& id, const std::string& path);
  Json calls_since(size_t from, const Json& cmds);
};

namespace {

// A widget's rectangle on the screen.
Json screen_box(GtkWidget* widget, GtkWidget* toplevel, int left, int top) {
  // `left` and `top` are the toplevel's origin on the screen, to which the widget's offset inside
  // it is added: a window at (100, 50) with a button at (20, 300) gives (120, 350).
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
  return Json{{"x", left + x},
              {"y", top + y},
              {"width", gtk_widget_get_allocated_width(widget)},
              {"height", gtk_widget_get_allocated_height(widget)}};
}

// Walks the widget tree depth first and appends to `out`. An unmapped button is left out, but its
// children are still visited.
void collect_buttons(GtkWidget* widget, GtkWidget* toplevel, int left, int top, Json& out) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget)) {
    // Null for a button without a text label, for instance one that shows only an image; the
    // answer then has an empty string.
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    Json box = screen_box(widget, toplevel, left, top);
    box["label"] = label ? label : "";
    out.push_back(std::move(box));
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  // The GTK callback is a plain function with one data pointer, so the arguments travel in this
  // struct. It can live on the stack because the walk ends before the call returns.
  struct Walk {
    GtkWidget* toplevel;
    int left, top;
    Json* out;
  } walk{toplevel, left, top, &out};
  // Internal children too: a dialog's buttons sit in its own action area.
  gtk_container_forall(
      GTK_CONTAINER(widget),
      +[](GtkWidget* child, gpointer data) {
        auto* w = static_cast<Walk*>(data);
        collect_buttons(child, w->toplevel, w->left, w->top, *w->out);
      },
      &walk);
}

// The application's windows on the screen other than the main one (the
// dialogs GTK shows itself, such as a print operation's progress), each with
// its title, its rectangle and its buttons' labels and rectangles, so that a
// test can click them through X as a person would.
Json other_windows(GtkWidget* main_window) {
  Json list = Json::array();
  // The list belongs to this function but the windows in it do not, so only the list is freed at
  // the end.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    // The GDK window is needed for the origin below; a toplevel that was never realized has none.
    if (window == main_window || !gtk_widget_get_mapped(window) || !gtk_widget_get_window(window)) continue;
    int left = 0, top = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &left, &top);
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    // Passing the window as its own toplevel makes the offset zero, so the box begins at the
    // window's origin.
    Json entry = screen_box(window, window, left, top);
    entry["title"] = title ? title : "";
    entry["type"] = G_OBJECT_TYPE_NAME(window);
    Json buttons = Json::array();
    collect_buttons(window, window, left, top, buttons);
    entry["buttons"] = std::move(buttons);
    list.push_back(std::move(entry));
  }
  g_list_free(windows);
  return list;
}

// What a script's completion callback needs to answer its request. run_script allocates it and the
// callback frees it.
struct TestPortPending {
  TestPort::State* state;
  Json id;
  std::string path;
};

// Main loop callback: empties the socket into the inbox, then handles the complete lines. The
// reads do not block, so a request that is still half sent cannot hold up the window.
gboolean test_port_readable(gint fd, GIOCondition, gpointer data) {
  auto* state = static_cast<TestPort::State*>(data);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      state->inbox.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more to read for now. An end of input (0) or another error falls through to the
    // exit.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The test closed its end: the application's life ends with it.
    state->shell->exit_now(0);
  }
  // With "A\nB\nC" in the inbox, A and B are handled and C stays until its newline arrives.
  size_t start = 0;
  for (size_t nl; (nl = state->inbox.find('\n', start)) != std::string::npos; start = nl + 1)
    state->handle(state->inbox.substr(start, nl - start));
  // Done once after the loop, because erasing inside it would shift the positions that `start` and
  // `nl` refer to. Without a newline `start` is 0 and nothing is erased.
  state->inbox.erase(0, start);
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Carries out one request line. Scripts and early "loaded" requests are answered later than
// requests sent after them, so a test has to match answers by id and not by order.
void TestPort::State::handle(const std::string& text) {
  auto request = parse_json(text);
  // There is no usable id in such a line, so the error goes out with a null one.
  if (!request || !request->is_object()) {
    send(nullptr, false, "the request is not a JSON object");
    return;
  }
  Json id = request->value("id", Json(nullptr));
  std::string op = request->value("op", std::string());
  if (op == "js") {
    run_script(id, request->value("body", std::string()));
  } else if (op == "load") {
    // The test's measure of the machine's load for the page's waits; the
    // scripts run in the order they are sent, so it holds for the next one.
    set_load_factor(request->value("factor", 1.0));
    send(id, true, nullptr);
  } else if (op == "shot") {
    take_shot(id, request->value("path", std::string()));
  } else if (op == "origin") {
    // The web view's top-left corner on the screen, for input sent through X.
    GtkWidget* view = GTK_WIDGET(shell->bridge().view());
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(view));
    int left = 0, top = 0, x = 0, y = 0;
    // Without a GDK window, left and top stay 0 and the result is relative to the toplevel.
    if (window) gdk_window_get_origin(window, &left, &top);
    gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &x, &y);
    send(id, true, Json{{"x", left + x}, {"y", top + y}});
  } else if (op == "windows") {
    send(id, true, other_windows(gtk_widget_get_toplevel(GTK_WIDGET(shell->bridge().view()))));
  } else if (op == "resize") {
    // The window at a given size, as a person drags it (no window manager runs under the tests).
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(shell->bridge().view()));
    // GTK applies the size later through the main loop; the answer confirms the request, not the
    // new size.
    gtk_window_resize(GTK_WINDOW(toplevel), request->value("width", 1280), request->value("height", 800));
    send(id, true, nullptr);
  } else if (op == "calls") {
    send(id, true, calls_since(request->value("from", size_t{0}), request->value("cmds", Json(nullptr))));
  } else if (op == "marks") {
    // send takes no lock of its own, so it can be called while mu is held.
    std::lock_guard lock(mu);
    send(id, true, marks);
  } else if (op == "loaded") {
    if (loaded) send(id, true, true);
    else waiting_for_load.push_back(id);
  } else if (op == "dialog") {
    // The answer has to be queued before the page asks for the dialog; take_dialog_answer does not
    // wait for one.
    std::lock_guard lock(mu);
    dialogs.emplace_back(request->value("key", std::string()), request->value("answer", Json(nullptr)));
    send(id, true, nullptr);
  } else {
    send(id, false, "unknown op " + op);
  }
}

// The text is run as the body of an async function, so it may use await, and what it returns
// becomes the answer once its promise settles.
void TestPort::State::run_script(const Json& id, const std::string& body) {
  webkit_web_view_call_async_javascript_function(
      shell->bridge().view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        // Takes ownership first, so the record is freed on the failure path as well.
        std::unique_ptr<TestPortPending> pending(static_cast<TestPortPending*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        // An exception or a rejected promise ends here, and its message becomes the "err" text.
        if (!value) {
          pending->state->send(pending->id, false, error ? error->message : "the script failed");
          if (error) g_error_free(error);
          return;
        }
        Json answer = nullptr;
        // undefined has no JSON form, so a script without a return value answers null.
        if (!jsc_value_is_undefined(value)) {
          char* json = jsc_value_to_json(value, 0);
          auto parsed = parse_json(json ? json : "null");
          g_free(json);
          if (parsed) answer = std::move(*parsed);
        }
        g_object_unref(value);
        pending->state->send(pending->id, true, answer);
      },
      new TestPortPending{this, id, {}});
}

// The factor goes in as a named argument of the function instead of being pasted into its text. No
// callback is given, so the outcome is not looked at.
void TestPort::State::set_load_factor(double factor) {
  // Limits are only ever stretched: 0.4, a negative number or NaN becomes 1.
  if (!std::isfinite(factor) || factor < 1) factor = 1;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "factor", "d", factor);
  webkit_web_view_call_async_javascript_function(shell->bridge().view(),
                                                 "if (window.__qvTest) window.__qvTest.loadFactor = factor;", -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Clips the window's rectangle to the root window, reads that part of the screen and writes it as
// a PNG, then answers with the geometry a test needs to find page positions in the image.
void TestPort::State::take_shot(const Json& id, const std::string& path) {
  // What the X server shows, not the web view's own snapshot: the snapshot
  // paints the page again in software and so hides every fault of the
  // composited layers that the screen really shows (pages that stay white).
  GtkWidget* view = GTK_WIDGET(shell->bridge().view());
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  GdkWindow* root = gdk_get_default_root_window();
  if (!window || !root || !gtk_widget_get_mapped(view)) {
    send(id, false, "the window is not on the screen");
    return;
  }
  // Whatever the page changed is on the screen before it is read.
  gdk_display_sync(gdk_window_get_display(window));
  int left = 0, top = 0;
  gdk_window_get_origin(window, &left, &top);
  int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  int view_x = 0, view_y = 0;
  gtk_widget_translate_coordinates(view, toplevel, 0, 0, &view_x, &view_y);
  // Only what is on the screen can be read.
  int x0 = std::max(0, left), y0 = std::max(0, top);
  // A window of 800 by 600 at (-20, 30) on a screen of 1280 by 720 is clipped to x 0 to 780 and y
  // 30 to 630, an image of 780 by 600. A view 40 below the window's top then has viewX -20 and
  // viewY 40.
  int x1 = std::min(left + width, gdk_window_get_width(root)), y1 = std::min(top + height, gdk_window_get_height(root));
  // A window wholly outside the screen gives an empty or negative size.
  if (x1 <= x0 || y1 <= y0) {
    send(id, false, "the window is off the screen");
    return;
  }
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, x0, y0, x1 - x0, y1 - y0);
  if (!pixels) {
    send(id, false, "the screen could not be read");
    return;
  }
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", &error, nullptr);
  // Released before the result is looked at, so both outcomes free it.
  g_object_unref(pixels);
  if (!saved) {
    send(id, false, error ? error->message : "the screenshot could not be written");
    if (error) g_error_free(error);
    return;
  }
  // Where the web view's top-left corner is, in the screenshot and on the screen.
  send(id, true,
       Json{{"width", x1 - x0},
            {"height", y1 - y0},
            {"viewX", left + view_x - x0},
            {"viewY", top + view_y - y0},
            {"screenX", left + view_x},
            {"screenY", top + view_y}});
}

// "next" is the length of the whole log, not of the filtered list: with 5 entries, from 3 and only
// entry 4 matching, the list has one entry and "next" is 5. Entries are copied as they stand, so a
// call still running shows a null "ended".
Json TestPort::State::calls_since(size_t from, const Json& cmds) {
  std::lock_guard lock(mu);
  Json list = Json::array();
  for (size_t i = from; i < calls.size(); ++i) {
    // Anything but an array, such as the null used when "cmds" is missing, lets all entries
    // through.
    if (cmds.is_array() && std::find(cmds.begin(), cmds.end(), calls[i]["cmd"]) == cmds.end()) continue;
    list.push_back(calls[i]);
  }
  return Json{{"next", calls.size()}, {"calls", std::move(list)}};
}

TestPort::TestPort(int fd) : state_(std::make_shared<State>()) { state_->fd = fd; }

TestPort::~TestPort() = default;

// Returns a port only if the descriptor passes all the checks below; a refusal gives its reason on
// stderr and the application runs on without the port.
std::unique_ptr<TestPort> TestPort::from_environment() {
  const char* value = std::getenv("QV_TEST_PORT_FD");
  if (!value) return nullptr;
  // Copied before the variable is removed, since getenv points into the environment itself.
  std::string text = value;
  ::unsetenv("QV_TEST_PORT_FD");
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  auto refuse = [](const char* why) -> std::unique_ptr<TestPort> {
    std::fprintf(stderr, "QV_TEST_PORT_FD ignored: %s\n", why);
    return nullptr;
  };
  // The end check refuses trailing text: "12a" parses as 12 but stops short of the end. Numbers
  // below 3 are the standard streams.
  if (ec != std::errc() || end != text.data() + text.size() || fd < 3) return refuse("not a descriptor number");
  // Only a Unix stream socket whose other end belongs to this user: a
  // descriptor that happens to be open under that number is left alone.
  struct stat info {};
  int type = 0, domain = 0;
  socklen_t size = sizeof type;
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return refuse("not a socket");
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return refuse("not a stream socket");
  // getsockopt writes the length back into `size`, so it is set anew before the next use.
  size = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return refuse("not a Unix socket");
  struct ucred peer {};
  size = sizeof peer;
  // For a socket pair these are the credentials of the process that created the pair.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
    return refuse("the other end belongs to another user");
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<TestPort>(new TestPort(fd));
}

// Changes the options in place, so it has to run before the shell takes them over. The lambdas
// hold their own share of State.
void TestPort::instrument(ShellOptions& options) {
  std::shared_ptr<State> state = state_;
  state->mark("display open");
  options.web.user_scripts.emplace_back(test_port_page_script());
  options.web.console_to_stdout = true;
  // False when the key is not a dialog's or no answer is queued, which leaves the request
  // unanswered here.
  options.intercept_service = [state](const std::string& key, const Json&, const std::shared_ptr<PageReply>& reply) {
    return key.starts_with("plugin:dialog|") && state->take_dialog_answer(key, reply);
  };
  // The original dispatcher moves into `inner` and receives a second Call. That one's transport
  // writes to the log and then passes the answer on to the first call.
  options.dispatch = [state, inner = std::move(options.dispatch)](const CallPtr& call) {
    size_t seq = state->begin_call(call->name(), call->args());
    CallTransport transport;
    transport.resolve_json = [state, seq, call](Json value) {
      // Logged before the page gets its answer, so a test that sees the page react finds the entry
      // finished. The log copies the value, which is moved away only afterwards.
      state->end_call(seq, "ok", &value, 0);
      call->resolve(std::move(value));
    };
    transport.resolve_bytes = [state, seq, call](SharedBytes bytes) {
      state->end_call(seq, "bytes", nullptr, bytes ? bytes->size() : 0);
      call->resolve_bytes(std::move(bytes));
    };
    transport.reject = [state, seq, call](Json value) {
      state->end_call(seq, "err", &value, 0);
      call->reject(std::move(value));
    };
    transport.open_channel = [state, seq, open = call->transport().open_channel](const Json& value) -> std::optional<Channel> {
      std::optional<Channel> channel = open ? open(value) : std::nullopt;
      // A refused channel stays refused, so the command sees the same result as without the log.
      if (!channel) return channel;
      return Channel{[state, seq, send = std::move(channel->send)](const Json& payload) {
        // Noted before sending, so the log also holds events that the page no longer accepts.
        state->note_event(seq, payload);
        return send(payload);
      }};
    };
    transport.from_window = call->transport().from_window;
    auto logged = std::make_shared<Call>(call->name(), call->args(), std::move(transport), call->app(),
                                         call->bytes_payload());
    // With no dispatcher the rejection goes through the logging transport and so appears in the
    // log as "err".
    if (inner) inner(logged);
    else logged->reject(Json("Command " + call->name() + " not found"));
  };
}

namespace {
// Indexed by WebKitLoadEvent, so the order has to follow that enum: started, redirected,
// committed, finished.
constexpr const char* kLoadMarks[] = {"load started", "load redirected", "load committed", "load finished"};
}  // namespace

void TestPort::attach(Shell& shell) {
  // Set before the descriptor is watched, because handling a request goes through this pointer.
  state_->shell = &shell;
  state_->mark("web view built");
  WebKitWebView* view = shell.bridge().view();
  g_signal_connect(view, "map",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<State*>(data)->mark("window mapped"); }),
                   state_.get());
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* state = static_cast<State*>(data);
                     state->mark(kLoadMarks[event]);
                     state->loaded = event == WEBKIT_LOAD_FINISHED;
                     if (!state->loaded) return;
                     // The list is emptied before the answers go out, so an id is answered once
                     // and a later load does not repeat it.
                     for (const Json& id : std::exchange(state->waiting_for_load, {})) state->send(id, true, true);
                   }),
                   state_.get());
  // Hang-up and error wake the reader too, which is how a closed other end is noticed. Requests
  // sent before this point have waited in the socket's buffer.
  g_unix_fd_add(state_->fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &test_port_readable, state_.get());
}

#else

// Never created in this build: state_ stays null.
struct TestPort::State {};

TestPort::TestPort(int) {}
TestPort::~TestPort() = default;

std::unique_ptr<TestPort> TestPort::from_environment() {
  // Not in this build; the variable still goes.
  ::unsetenv("QV_TEST_PORT_FD");
  return nullptr;
}

// The options stay as they are, so the dispatcher is not wrapped and no page script is added.
void TestPort::instrument(ShellOptions&) {}
void TestPort::attach(Shell&) {}

#endif

}  // namespace qv::shell
