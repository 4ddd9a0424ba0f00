// The window as the front end meets it: the page served through the scheme
// under its policy, calls answered with JSON, raw bytes and rejections,
// events and channels, the permission check of the shell's services, and a
// second launch's files.

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "context/product.h"
#include "base/json.h"
#include "shell/main_thread.h"
#include "shell/single_instance.h"
#include "window_harness.h"

namespace qv::shell::test {
namespace {

// Key order is not part of an answer.
nlohmann::json norm(const Json& value) { return nlohmann::json::parse(value.dump()); }

TEST_F(WindowTest, PageLoadsThroughTheSchemeUnderItsPolicy) {
  start();
  auto state = js(R"JS(
    const response = await fetch("/index.html");
    return {
      origin: location.origin,
      policy: response.headers.get("content-security-policy"),
      type: response.headers.get("content-type"),
      moduleRan: window.moduleRan === true,
      hashedInlineRan: window.hashedInlineRan === true,
      unhashedInlineRan: window.unhashedInlineRan === true,
      evalRan: window.evalRan,
      missing: (await fetch("/no/such/file.js")).url,
    };)JS");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["origin"], "qv://localhost");
  // The expected text is the production policy plus the one hash of the page's inline script.
  // Comparing the whole string also catches an added source, which the script flags below might
  // not show.
  std::string expected = context::policy_with_hashes(
      context::production_policy(), {{context::HashDirective::Script, test_front_end().policy_hashes("/index.html")[0].source}});
  EXPECT_EQ((*state)["policy"], expected);
  EXPECT_EQ((*state)["type"], "text/html");
  EXPECT_EQ((*state)["moduleRan"], true);
  EXPECT_EQ((*state)["hashedInlineRan"], true);
  EXPECT_EQ((*state)["unhashedInlineRan"], false) << "an inline script without its hash is refused";
  // evalRan is passed on as it stands, without === true like the others, so a page that never
  // recorded a value does not pass for one where eval was refused.
  EXPECT_EQ((*state)["evalRan"], false);

  auto style = js(R"JS(
    const response = await fetch("/test.js");
    return { policy: response.headers.get("content-security-policy"), type: response.headers.get("content-type") };)JS");
  ASSERT_TRUE(style);
  EXPECT_TRUE((*style)["policy"].is_null()) << "only pages carry the policy";
  EXPECT_EQ((*style)["type"], "text/javascript");
}

TEST_F(WindowTest, EmbeddedFrontEndLoads) {
  start(Setup{.embedded_front_end = true});
  auto state = js("return { title: document.title, bridge: typeof window.qv.invoke };");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["title"], "Quorvane PDF");
  EXPECT_EQ((*state)["bridge"], "function");
  EXPECT_NE(gtk_window_get_icon(shell_->main_window().window()), nullptr);
}

TEST_F(WindowTest, CommandsAnswerJsonAndRejections) {
  start();
  Json echo = invoke("test_echo", R"({ n: 1.5, text: "grüße", list: [1, null, { deep: true }] })");
  EXPECT_EQ(norm(echo), norm(Json::parse(R"({"ok": {"n": 1.5, "text": "grüße", "list": [1, null, {"deep": true}]}})")));

  Json info = invoke("app_info");
  ASSERT_TRUE(info.contains("ok")) << info.dump();
  EXPECT_EQ(info["ok"]["version"], std::string(product::kVersion));
  EXPECT_EQ(info["ok"]["dataDir"], app_.paths.data_dir->string());

  EXPECT_EQ(norm(invoke("test_fail")),
            norm(Json::parse(R"({"rejected": {"code": "PAGE_OUT_OF_RANGE", "message": "page 9 is out of range"}})")));
  // A name the shell does not know is rejected with a plain string, while a command that ran and
  // failed gives an object with a code. Names are matched by case, so PDF_OPEN is not pdf_open.
  EXPECT_EQ(invoke("no_such_command"), Json::parse(R"({"rejected": "Command no_such_command not found"})"));
  EXPECT_EQ(invoke("PDF_OPEN"), Json::parse(R"({"rejected": "Command PDF_OPEN not found"})"));
  Json missing = invoke("pdf_open", "{}");
  EXPECT_EQ(missing, Json::parse(R"({"rejected": "command pdf_open missing required key path"})"));
  Json not_found = invoke("pdf_open", R"({ path: "/nonexistent/file.pdf" })");
  ASSERT_TRUE(not_found["rejected"].is_object()) << not_found.dump();
  EXPECT_TRUE(not_found["rejected"].contains("code"));
  // Messages that are not calls at all are answered, not dropped.
  auto raw = js(R"JS(
    const post = (m) => window.webkit.messageHandlers.qv.postMessage(m);
    return [await post(42), await post("not json"), await post(JSON.stringify({ args: {} }))];)JS");
  ASSERT_TRUE(raw) << raw.error();
  // A number, a text that is not JSON and an object without cmd get the same reply. Each reply is
  // itself a string of JSON, so it is compared as text and not taken apart.
  for (const Json& reply : *raw) EXPECT_EQ(reply, R"({"err":"the call is not a JSON text"})");
  // A call naming one of its own keys twice is refused as a repeated
  // argument is, before it reaches any command.
  auto repeated = js(R"JS(
    const post = (m) => window.webkit.messageHandlers.qv.postMessage(m);
    return [await post('{"cmd":"opened_files_take","cmd":"no_such_command"}'),
            await post('{"cmd":"test_echo","args":{"n":1},"args":{"n":2}}'),
            await post('{"cmd":"plugin:event|unlisten","args":{},"cmd":"plugin:event|unlisten"}')];)JS");
  ASSERT_TRUE(repeated) << repeated.error();
  ASSERT_EQ(repeated->size(), 3u);
  // In the first call the earlier cmd exists and the later one does not, yet neither wins. In the
  // third both are the same, and the repetition is refused all the same.
  EXPECT_EQ((*repeated)[0], R"({"err":"duplicate field `cmd`"})");
  EXPECT_EQ((*repeated)[1], R"({"err":"duplicate field `args`"})");
  EXPECT_EQ((*repeated)[2], R"({"err":"duplicate field `cmd`"})");
  // The window goes on answering.
  EXPECT_EQ(invoke("opened_files_take"), Json::parse(R"({"ok": []})"));
}

TEST_F(WindowTest, RawAnswersArriveAsBytes) {
  start();
  // The sizes are nothing, one byte, one more than 65536, and 3145733 bytes. Byte i holds (i * 31
  // + 7) & 255, so 7, 38, 69 and on; as 31 is odd the pattern repeats only after 256 bytes, and a
  // block shifted by less than that shows up in wrong.
  auto result = js(R"JS(
    const sizes = [0, 1, 65537, 3 * 1024 * 1024 + 5];
    const out = [];
    for (const size of sizes) {
      const buffer = await window.qv.invoke("test_bytes", { size });
      const bytes = new Uint8Array(buffer);
      let wrong = -1;
      for (let i = 0; i < bytes.length; i++) if (bytes[i] !== ((i * 31 + 7) & 255)) { wrong = i; break; }
      out.push({ isBuffer: buffer instanceof ArrayBuffer, length: bytes.length, wrong });
    }
    return out;)JS");
  ASSERT_TRUE(result) << result.error();
  const size_t sizes[] = {0, 1, 65537, 3 * 1024 * 1024 + 5};
  ASSERT_EQ(result->size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*result)[i]["isBuffer"], true);
    EXPECT_EQ((*result)[i]["length"], sizes[i]);
    EXPECT_EQ((*result)[i]["wrong"], -1);
  }
  // The bytes alone cannot tell which way they came, because the route without the extension gives
  // the same ones. This keeps the test from passing on the other route.
  EXPECT_TRUE(shell_->bridge().extension_ready()) << "the bytes should have come through the web process extension";
}

// A buffer handed back carries the next answer of its size, filled anew; an
// answer of another size, or one after the buffer was taken, gets a new one.
TEST_F(WindowTest, RecycledBufferCarriesTheNextAnswerOfItsSize) {
  start();
  // The buffer is cleared before it is handed back. Its old bytes would equal the new answer's, so
  // without the zeros an unfilled buffer would pass; with them check reports index 0, where 7 is
  // expected. The 4096-byte answer comes in between to show that the waiting buffer is left for
  // its own size, 1048579.
  auto result = js(R"JS(
    const check = (buffer) => {
      const bytes = new Uint8Array(buffer);
      for (let i = 0; i < bytes.length; i++) if (bytes[i] !== ((i * 31 + 7) & 255)) return i;
      return -1;
    };
    const size = 1024 * 1024 + 3;
    const first = await window.qv.invoke("test_bytes", { size });
    new Uint8Array(first).fill(0);
    window.qv.recycle(first);
    const other = await window.qv.invoke("test_bytes", { size: 4096 });
    const again = await window.qv.invoke("test_bytes", { size });
    const third = await window.qv.invoke("test_bytes", { size });
    return { other: other === first, again: again === first, third: third === first,
             wrong: check(again), length: again.byteLength };)JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["other"], false) << "an answer of another size";
  EXPECT_EQ((*result)["again"], true) << "the next answer of its size came in the buffer handed back";
  EXPECT_EQ((*result)["wrong"], -1) << "with the new answer's bytes";
  EXPECT_EQ((*result)["length"], 1024 * 1024 + 3);
  EXPECT_EQ((*result)["third"], false) << "a buffer carries one answer per hand-back";
}

TEST_F(WindowTest, RawAnswersWithoutTheExtension) {
  start(Setup{.extension = false});
  EXPECT_FALSE(shell_->bridge().extension_ready());
  // fetch rejects when the scheme refuses a request, and the second handler of then turns that
  // into the word compared below. An HTTP status there would mean that the request was answered
  // again.
  auto result = js(R"JS(
    const bytes = new Uint8Array(await window.qv.invoke("test_bytes", { size: 100000 }));
    let sum = 0;
    for (const b of bytes) sum = (sum + b) % 65521;
    const again = await fetch("/__qv/raw/1").then((r) => r.status, () => "refused");
    return { length: bytes.length, sum, again };)JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["length"], 100000);
  unsigned sum = 0;
  for (size_t i = 0; i < 100000; ++i) sum = (sum + static_cast<uint8_t>(i * 31 + 7)) % 65521;
  EXPECT_EQ((*result)["sum"], sum);
  EXPECT_EQ((*result)["again"], "refused") << "a raw answer is served once";
}

TEST_F(WindowTest, RenderedPageArrivesAsBytes) {
  start();
  std::string path = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  Json doc = invoke("pdf_open", "{ path: " + dump_json(Json(path)) + " }");
  ASSERT_TRUE(doc.contains("ok")) << doc.dump();
  // Array.from is needed because a typed array turns into an object with numbered keys in JSON,
  // not a list. The raw answer starts with its width and height, four bytes each and
  // little-endian, which is what the true arguments ask for.
  auto result = js("const doc = " + dump_json(doc["ok"]["id"]) + R"JS(;
    const png = new Uint8Array(await window.qv.invoke("pdf_render", { doc, page: 0, scale: 1.5, format: "png" }));
    const raw = new DataView(await window.qv.invoke("pdf_render", { doc, page: 0, scale: 0.5 }));
    return { signature: Array.from(png.slice(0, 8)), width: raw.getUint32(0, true), height: raw.getUint32(4, true),
             rawLength: raw.byteLength };)JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["signature"], Json::parse("[137, 80, 78, 71, 13, 10, 26, 10]"));
  uint32_t width = (*result)["width"], height = (*result)["height"];
  EXPECT_GT(width, 0u);
  // Eight bytes of header, then four per pixel: a picture of 306 by 396 would make 8 + 484704 =
  // 484712. Widening to size_t first keeps the product out of 32-bit arithmetic.
  EXPECT_EQ((*result)["rawLength"], 8 + size_t{width} * height * 4);
}

TEST_F(WindowTest, EventsReachListeners) {
  start();
  // stop removes only the first listener, so the event with n 6 reaches just the second. The
  // pauses of 50 ms give the events time to arrive, as the answer to test_emit is not taken as a
  // sign that they have.
  auto result = js(R"JS(
    const seen = [];
    const stop = window.qv.listen("test://event", (payload) => seen.push(payload));
    window.qv.listen("test://event", (payload) => seen.push({ second: payload.n }));
    await window.qv.invoke("test_emit", { event: "test://event", payload: { n: 5 } });
    await window.qv.invoke("test_emit", { event: "other://event", payload: 1 });
    await new Promise((resolve) => setTimeout(resolve, 50));
    stop();
    await window.qv.invoke("test_emit", { event: "test://event", payload: { n: 6 } });
    await new Promise((resolve) => setTimeout(resolve, 50));
    return seen;)JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json::parse(R"([{"n": 5}, {"second": 5}, {"second": 6}])"));
}

TEST_F(WindowTest, ChannelsCarryJobEvents) {
  start();
  // The page waits for the event of type done, not for the answer to test_job, which brings only
  // the id. test_resend then sends on the same channel twice, once open and once closed, and
  // returns whether the send found a listener.
  auto result = js(R"JS(
    const events = [];
    let finished;
    const done = new Promise((resolve) => (finished = resolve));
    const channel = window.qv.channel((event) => {
      events.push(event);
      if (event.type === "done") finished();
    });
    const id = await window.qv.invoke("test_job", { onEvent: channel });
    await done;
    const openSend = await window.qv.invoke("test_resend");
    channel.close();
    await new Promise((resolve) => setTimeout(resolve, 50));
    const closedSend = await window.qv.invoke("test_resend");
    return { id, events, openSend, closedSend, text: JSON.stringify({ onEvent: channel }) };)JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["id"], 7);
  Json events = (*result)["events"];
  EXPECT_EQ(norm(events), norm(Json::parse(R"([
      {"type": "progress", "done": 1, "total": 3}, {"type": "progress", "done": 2, "total": 3},
      {"type": "progress", "done": 3, "total": 3}, {"type": "done", "result": "finished"}, "again"])")));
  EXPECT_EQ((*result)["openSend"], true);
  EXPECT_EQ((*result)["closedSend"], false) << "a closed channel reports that nobody listens";
  EXPECT_TRUE((*result)["text"].get<std::string>().find("__QV_CHANNEL__:") != std::string::npos);
}

TEST_F(WindowTest, ShellServicesPassThePermissionCheck) {
  start();
  struct Refused {
    const char* cmd;
    const char* args;
    const char* text;
  };
  // The texts show how far each call got. The first five stop at the permission check and the next
  // three at the URL check, which also covers the program to open with. set_title is allowed, so
  // its two rows fail on the arguments: a missing value, then a window label that does not exist.
  const Refused refused[] = {
      {"plugin:window|maximize", "{ label: 'main' }", "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|set_size", "{ label: 'main' }", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:webview|create_webview_window", "{}", "Command plugin:webview|create_webview_window not allowed by ACL"},
      {"plugin:opener|reveal_item_in_dir", "{ path: '/' }", "Command plugin:opener|reveal_item_in_dir not allowed by ACL"},
      {"plugin:fs|read_text_file", "{ path: '/etc/passwd' }", "Command plugin:fs|read_text_file not allowed by ACL"},
      {"plugin:opener|open_url", "{ url: 'tel:+15551234' }", "Not allowed to open url tel:+15551234"},
      {"plugin:opener|open_url", "{ url: 'file:///etc/passwd' }", "Not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", "{ url: 'https://example.com', with: 'sh' }",
       "Not allowed to open url https://example.com with sh"},
      {"plugin:window|set_title", "{ label: 'main' }", "command set_title missing required key value"},
      {"plugin:window|set_title", "{ label: 'other', value: 'x' }", "window not found"},
      {"plugin:path|basename", "{ path: '/a/b' }", "Command plugin:path|basename not found"},
  };
  for (const Refused& r : refused) EXPECT_EQ(invoke(r.cmd, r.args), Json({{"rejected", r.text}})) << r.cmd;

  EXPECT_EQ(invoke("plugin:window|set_title", "{ label: 'main', value: 'Renamed' }"), Json({{"ok", nullptr}}));
  EXPECT_STREQ(gtk_window_get_title(shell_->main_window().window()), "Renamed");
  EXPECT_EQ(invoke("plugin:window|is_maximized", "{ label: 'main' }"), Json({{"ok", false}}));
  EXPECT_EQ(invoke("plugin:window|is_decorated", "{ label: 'main' }"), Json({{"ok", false}}));
  EXPECT_EQ(invoke("plugin:app|version"), Json({{"ok", "0.1.1"}}));
  EXPECT_EQ(invoke("plugin:app|name"), Json({{"ok", "Quorvane PDF"}}));
  EXPECT_EQ(invoke("plugin:window-state|filename"), Json({{"ok", ".window-state.json"}}));
  Json size = invoke("plugin:window|inner_size", "{ label: 'main' }");
  // The width is expected as 1320 times a whole number, since a display with scale factor 2 can
  // report 2640.
  EXPECT_EQ(size["ok"]["width"].get<int>() % 1320, 0) << size.dump();
}

TEST_F(WindowTest, MainWindowFromTheConfiguration) {
  start();
  GtkWindow* window = shell_->main_window().window();
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 1320);
  EXPECT_EQ(height, 880);
  EXPECT_STREQ(gtk_window_get_title(window), "Quorvane PDF");
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_TRUE(gtk_window_get_resizable(window));
  // The window manager may not honour the minimum, but it is asked for it.
  gtk_window_resize(window, 300, 200);
  // The predicate never holds, so this simply runs the main loop for 300 ms, giving the resize
  // time to take effect before the size is read.
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  gtk_window_get_size(window, &width, &height);
  EXPECT_GE(width, 720);
  EXPECT_GE(height, 480);
}

TEST_F(WindowTest, SavedStateIsRestoredAndClosingSavesIt) {
  // 900 by 640 differs from the configured 1320 by 880, so finding it on the window shows that the
  // saved state was used.
  start(Setup{.saved_state = WindowState{900, 640, 30, 40, false, true, false, false}});
  GtkWindow* window = shell_->main_window().window();
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 640);

  // With a listener, closing is the front end's decision.
  ASSERT_TRUE(js(R"JS(
    window.closeAsked = 0;
    window.qv.listen("window://close-requested", () => window.closeAsked++);
    await new Promise((resolve) => setTimeout(resolve, 50));)JS"));
  // Whether the shell knows of a listener decides what closing does, so the test makes sure that
  // the registration has arrived before it asks to close.
  ASSERT_TRUE(shell_->bridge().has_listener("window://close-requested"));
  auto closed = js(R"JS(return await window.qv.invoke("plugin:window|close", { label: "main" });)JS");
  ASSERT_TRUE(closed) << closed.error();
  auto asked = js(R"JS(
    await new Promise((resolve) => setTimeout(resolve, 100));
    return window.closeAsked;)JS");
  ASSERT_TRUE(asked) << asked.error();

  EXPECT_EQ(*asked, 1);
  EXPECT_FALSE(shell_->main_window().is_destroyed());

  gtk_window_resize(window, 1000, 700);
  // The resize takes effect in the main loop, and destroying the window earlier could save the old
  // size. 1000 by 700 is unlike both the configured and the restored size, so finding it in the
  // file shows that closing wrote it.
  spin_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 1000;
  });
  // The page goes with the window, so nobody waits for this answer.
  ASSERT_TRUE(js("setTimeout(() => window.qv.invoke('plugin:window|destroy', { label: 'main' }), 20); return true;"));
  ASSERT_TRUE(spin_until([&] { return shell_->main_window().is_destroyed(); }));
  WindowStates saved = read_window_states(*app_.paths.data_dir / std::string(kWindowStateFile));
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_EQ(saved["main"].width, 1000);
  EXPECT_EQ(saved["main"].height, 700);
  EXPECT_FALSE(saved["main"].maximized);
}

// A second launch of the real executable hands its PDF over: the page hears
// "pdf://opened-files" and takes the path; the non-PDF argument is filtered.
TEST_F(WindowTest, SecondLaunchFilesArriveThroughOpenedFiles) {
  start();
  // The test itself plays the first instance, in the folder that the launched program will look
  // in. It has to be Primary before the launch, or the program would find nobody to hand its files
  // to.
  auto instance = SingleInstance::open(single_instance_dir());
  ASSERT_EQ(instance->role(), SingleInstance::Role::Primary) << instance->error();
  Shell* shell = shell_.get();
  ASSERT_TRUE(instance->listen([shell](Launch launch) {
    // The callback may come on another thread, so the launch is posted to the main thread, where
    // the shell and GTK are used. mutable lets the captured launch be moved out and not copied.
    post_to_main([shell, launch = std::move(launch)]() mutable { shell->handle_launch(std::move(launch)); });
  }));
  ASSERT_TRUE(js(R"JS(
    window.received = [];
    window.qv.listen("pdf://opened-files", async (payload) => {
      window.received.push({ payload, paths: await window.qv.invoke("opened_files_take") });
    });
    await new Promise((resolve) => setTimeout(resolve, 50));)JS"));

  std::string pdf = qv::test::real_fixture("minimal-document.pdf").string();
  std::string not_pdf = qv::test::real_fixture("README.md").string();
  int status = -1;
  bool exited = false;
  // Waiting for the child has to happen off the main thread, which must keep running its loop to
  // take the launch and answer the page. After the fork the child goes straight to execl, or to
  // _exit if that fails.
  std::thread launcher([&] {
    pid_t child = ::fork();
    if (child == 0) {
      ::execl(QV_APP_PATH, QV_APP_PATH, not_pdf.c_str(), pdf.c_str(), "--flag", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::waitpid(child, &status, 0);
    exited = true;
  });
  // Both conditions are needed: the program may exit before the page has heard, and the page may
  // hear before the program has exited.
  bool heard = spin_until([&] {
    auto received = js("return window.received.length;");
    return exited && received && *received == Json(1);
  });
  launcher.join();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second launch hands over and ends";
  ASSERT_TRUE(heard);
  auto received = js("return window.received;");
  ASSERT_TRUE(received);
  // The event's payload is null: it only says that files are waiting, and opened_files_take
  // delivers them. One entry means one event for the launch, with README.md, the flag and the
  // program's own path left out.
  EXPECT_EQ(norm(*received), norm(Json::array({Json{{"payload", nullptr}, {"paths", Json::array({pdf})}}})));
}

}  // namespace
}  // namespace qv::shell::test
