/*
 * Drives a shell window from a test on the GTK main loop. Starting a test builds the context from
 * the test page or the embedded front end, puts a few test commands before the real router,
 * creates the window and returns once the page has its window.qv object. Script run in the page
 * afterwards comes back as JSON. All waiting turns the main loop, because page loads and script
 * results arrive as its events. Application state and test page are built once per process, while
 * context and shell belong to one test.
 */
#include "window_harness.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/router.h"
#include "app/setup.h"
#include "base/error.h"
#include "base/json.h"
#include "shell/main_thread.h"
#include "support/test_files.h"

namespace qv::shell::test {

// The condition is looked at before the deadline, so one that already holds returns true without
// turning the loop, and one met in the last iteration still counts.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  qv::test::LoadScaledDeadline deadline(timeout);
  // A ticking source keeps the blocking iteration from sleeping past the deadline.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (deadline.passed()) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  // The tick asks to be called again each time, so it would go on firing in the default context
  // unless both ways out of the loop pass here.
  g_source_remove(tick);
  return ok;
}

namespace {

// A web process starts for the first page: seconds on a busy machine.
constexpr std::chrono::seconds kPageLoadLimit{30};

std::vector<uint8_t> brotli(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  // The size goes in as the buffer's capacity and comes back as the number of bytes written, to
  // which the buffer is then cut.
  BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

// Builds a Content-Security-Policy hash source. The 32 digest bytes become 44 base64 characters
// and a closing NUL, which fit the 64 byte buffer.
std::string sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

struct TestFrontEnd {
  // Appending to a deque leaves references to its earlier elements valid, so whatever points into
  // a stored key or value survives the next file; a growing vector could move them.
  std::deque<std::string> keys;
  std::deque<std::vector<uint8_t>> values;
  std::vector<context::AssetEntry> entries;
  std::string hash;
  std::vector<context::PolicyHash> page_hashes;
  std::vector<context::PageHashes> pages;
};

// Built on the first call and never freed, so references to it hold until the process ends. Each
// script in the page sets its own flag on window, which shows a test which of them the policy let
// run.
const TestFrontEnd& front_end() {
  static const TestFrontEnd* built = [] {
    auto* fe = new TestFrontEnd;
    const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>test page</title>"
                             "<script>" + hashed_inline_script() + "</script>"
                             "<script>window.unhashedInlineRan = true;</script>"
                             "<script type=\"module\" src=\"/test.js\"></script>"
                             "</head><body><p>test page</p></body></html>";
    // A policy that forbids eval makes it throw, which leaves evalRan false; it stays undefined if
    // the module never ran.
    const std::string script =
        "window.moduleRan = true;\n"
        "try { eval('1'); window.evalRan = true; } catch (e) { window.evalRan = false; }\n";
    const std::pair<std::string, std::string> files[] = {{"/index.html", page}, {"/test.js", script}};
    for (const auto& [key, content] : files) {
      fe->keys.push_back(key);
      fe->values.push_back(brotli(content));
      fe->entries.push_back({fe->keys.back(), fe->values.back()});
    }
    // The browser hashes the exact text between the script tags, so page and hash both take it
    // from the same function.
    fe->hash = sha256_source(hashed_inline_script());
    fe->page_hashes.push_back({context::HashDirective::Script, fe->hash});
    fe->pages.push_back({"/index.html", fe->page_hashes});
    return fe;
  }();
  return *built;
}

}  // namespace

std::string hashed_inline_script() { return "window.hashedInlineRan = true;"; }

context::AssetTable test_front_end() {
  const TestFrontEnd& fe = front_end();
  return context::AssetTable(fe.entries, {}, fe.pages);
}

AppState& WindowTest::shared_app() {
  static AppState* app = [] {
    static qv::test::TempDir folder;
    auto* state = new AppState;
    state->paths.data_dir = folder / "data";
    state->paths.cache_dir = folder / "cache";
    return state;
  }();
  return *app;
}

void WindowTest::SetUp() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display: run under xvfb-run";
  // GTK is initialised once per process, and the kept result skips later tests too when the
  // display could not be opened.
  static bool initialised = gtk_init_check(nullptr, nullptr);
  if (!initialised) GTEST_SKIP() << "the display cannot be opened";
  // Changed only after GTK has opened the display, since a Wayland socket is looked up in the old
  // runtime folder.
  std::filesystem::path runtime = tmp_ / "runtime";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::error_code ec;
  // The data folder is shared by the tests, so a window state left by an earlier one would carry
  // over. A missing file is no error here.
  std::filesystem::remove(*app_.paths.data_dir / std::string(kWindowStateFile), ec);
}

void WindowTest::TearDown() {
  if (shell_) {
    // Answers still on their way reach the page before it goes.
    spin_until([] { return false; }, std::chrono::milliseconds(50));
    // Members are destroyed in reverse order, so without this reset the mutex and channel used by
    // the dispatch function would go before the shell.
    shell_.reset();
  }
}

// A failed ASSERT only returns from this method; the calling test goes on unless it checks for a
// fatal failure itself.
void WindowTest::start(Setup setup) {
  auto built = context::build_application_context(setup.embedded_front_end ? context::embedded_asset_table()
                                                                            : test_front_end());
  ASSERT_TRUE(built) << built.error();
  context_.emplace(std::move(*built));
  if (setup.saved_state) {
    WindowStates states;
    states["main"] = *setup.saved_state;
    ASSERT_TRUE(write_window_states(*app_.paths.data_dir / std::string(kWindowStateFile), states));
  }

  ShellOptions options;
  options.second_instance = &on_second_instance;
  options.web.ephemeral = true;
  options.web.console_to_stdout = true;
  if (setup.extension) options.web.webext_dir = std::filesystem::path(QV_WEBEXT_DIR);
  // A few commands of the test's own; everything else goes to the real router.
  options.dispatch = [this](const CallPtr& call) {
    const std::string& name = call->name();
    const Json& args = call->args();
    if (name == "test_echo") {
      call->resolve(args);
    } else if (name == "test_bytes") {
      size_t size = args.value("size", size_t{0});
      auto bytes = std::make_shared<ByteBuffer>(size);
      // Gives a pattern a test can compute: 7, 38, 69 and so on, wrapping from 255 at index 8 to
      // 30 at index 9.
      for (size_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<uint8_t>(i * 31 + 7);
      // Answered from another thread, like the engine's answers.
      std::thread([call, bytes] { call->resolve_bytes(bytes); }).detach();
    } else if (name == "test_fail") {
      call->reject(write_error_json(app_error("PAGE_OUT_OF_RANGE", "page 9 is out of range")));
    } else if (name == "test_emit") {
      call->app().shell.emit(args.at("event").get<std::string>(), args.value("payload", Json(nullptr)));
      call->resolve(nullptr);
    } else if (name == "test_job") {
      auto channel = call->transport().open_channel(args.value("onEvent", Json(nullptr)));
      if (!channel) {
        call->reject(Json("no channel"));
        return;
      }
      {
        std::lock_guard lock(mu_);
        last_channel_ = channel;
      }
      // Resolved before the thread starts, so the answer is given ahead of the first message. The
      // thread holds its own copy of the channel and nothing of the fixture.
      call->resolve(Json(7));
      std::thread([channel] {
        for (int i = 1; i <= 3; ++i) channel->send(Json{{"type", "progress"}, {"done", i}, {"total", 3}});
        channel->send(Json{{"type", "done"}, {"result", "finished"}});
      }).detach();
    } else if (name == "test_resend") {
      std::optional<Channel> channel;
      {
        std::lock_guard lock(mu_);
        channel = last_channel_;
      }
      // False when no test_job came before or when the send reports failure.
      call->resolve(Json(channel && channel->send(Json("again"))));
    } else {
      dispatch_command(call);
    }
  };
  shell_ = std::make_unique<Shell>(*context_, app_, std::move(options));
  shell_->install_hooks();
  shell_->create_main_window();
  // The page's own signal that it loaded (its load event ran), waited for
  // without running script in a page that is not there yet; a reload after
  // a lost web process starts the wait again. Connected before the main
  // loop runs, so it cannot be missed. The front end's modules may still be
  // setting up then: the bridge's object is waited for after it.
  bool loaded = false;
  WebKitWebView* view = shell_->bridge().view();
  const gulong handler = g_signal_connect(view, "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                            *static_cast<bool*>(data) = event == WEBKIT_LOAD_FINISHED;
                                          }),
                                          &loaded);
  // Runs once per process because the application state is shared; a failure is remembered and
  // fails each later start.
  static const Status status = setup_app(app_, {"quorvane-pdf"});
  const bool finished = status && spin_until([&] { return loaded; }, kPageLoadLimit);
  // The handler writes to a local variable, so it must be gone before any ASSERT below can leave
  // the method.
  g_signal_handler_disconnect(view, handler);
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_TRUE(finished) << "the page did not load";
  // Each check is a whole script call that turns the loop inside this wait. A failed call just
  // counts as not ready.
  const bool ready = spin_until([&] {
    auto state = js("return document.readyState === 'complete' && typeof window.qv === 'object';");
    return state && *state == Json(true);
  });
  ASSERT_TRUE(ready) << "the page loaded without the bridge";
}

std::expected<Json, std::string> WindowTest::js(const std::string& body) {
  struct Pending {
    bool done = false;
    std::expected<Json, std::string> result = std::unexpected("no result");
  };
  auto pending = std::make_shared<Pending>();
  // The callback gets an owner of its own, so a script that ends after the timeout still writes to
  // live memory.
  auto* holder = new std::shared_ptr<Pending>(pending);
  webkit_web_view_call_async_javascript_function(
      shell_->bridge().view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Pending>> holder(static_cast<std::shared_ptr<Pending>*>(data));
        Pending& p = **holder;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (!value) {
          p.result = std::unexpected(std::string(error ? error->message : "failed"));
          if (error) g_error_free(error);
        } else {
          // Undefined has no JSON form, so a body without a return value answers null.
          if (jsc_value_is_undefined(value)) {
            p.result = Json(nullptr);
          } else {
            char* text = jsc_value_to_json(value, 0);
            auto parsed = parse_json(text ? text : "null");
            g_free(text);
            p.result = parsed ? std::expected<Json, std::string>(*parsed) : std::unexpected(parsed.error());
          }
          g_object_unref(value);
        }
        p.done = true;
      },
      holder);
  if (!spin_until([&] { return pending->done; })) return std::unexpected("the script did not finish");
  return pending->result;
}

// The command name is quoted as a string, but args_js is pasted in as JavaScript source and may be
// any expression. Rejections are caught in the page, so only a script that fails itself fails the
// test here.
Json WindowTest::invoke(const std::string& cmd, const std::string& args_js) {
  auto result = js("try { return { ok: await window.qv.invoke(" + dump_json(Json(cmd)) + ", " + args_js +
                   ") }; } catch (e) { return { rejected: e }; }");
  EXPECT_TRUE(result) << result.error();
  return result ? *result : Json(nullptr);
}

}  // namespace qv::shell::test
