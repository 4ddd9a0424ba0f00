#pragma once
// The test port: how the end-to-end tests drive the real application.
//
// The tests start the executable with one end of a Unix socket pair as an
// inherited descriptor named by QV_TEST_PORT_FD. Only then, and only in
// builds configured with QV_TEST_PORT (development builds), the shell answers
// on it: it runs script in the page, takes screenshots of the web view, keeps
// a log of every command call with its answer and channel events, and gives
// canned answers to the dialogs. In every other run nothing of it exists: no
// descriptor, no script, no log.
//
// Requests and answers are JSON texts, one a line:
//   {"id": 1, "op": "js", "body": "return 1 + 1;"}   -> {"id": 1, "ok": 2}
//   {"id": 2, "op": "shot", "path": "/abs/file.png"} -> {"id": 2, "ok": {"width": …, "height": …}}
//   {"id": 3, "op": "calls", "from": 0, "cmds": ["pdf_open"]}
//       -> {"id": 3, "ok": {"next": 12, "calls": [{"seq", "cmd", "args", "started", "ended",
//            "answer": "ok"|"bytes"|"err"|null, "value", "bytes", "events", "eventTimes"}]}}
//   {"id": 4, "op": "loaded"} -> {"id": 4, "ok": true} once the page has loaded
//   {"id": 6, "op": "marks"} -> {"id": 6, "ok": [{"name": "load committed", "at": …}, …]}: the
//       shell's start-up moments (display open, web view built, window mapped, load steps)
//   {"id": 7, "op": "windows"} -> {"id": 7, "ok": [{"title", "type", "x", "y", "width", "height",
//       "buttons": [{"label", "x", "y", "width", "height"}]}]}: the application's other windows on the
//       screen (dialogs GTK shows itself), in screen coordinates
//   {"id": 5, "op": "dialog", "key": "plugin:dialog|save", "answer": "/abs/out.pdf"} -> {"id": 4, "ok": null}
//   {"id": 8, "op": "load", "factor": 2.5} -> {"id": 8, "ok": null}: how far the limits of the page's
//       waits (__qvTest.until) stretch on a busy machine, from the next script on
// Failures answer {"id": …, "err": text}. Times are milliseconds since the
// Unix epoch, the clock the page's performance.timeOrigin also counts in.
// Closing the other end ends the application.

#include <memory>
#include <string_view>

namespace qv::shell {

class Shell;
struct ShellOptions;

// The page script the port injects: it notes when the first page of a
// document was painted (window.__qvTest.firstPaint, epoch milliseconds) and
// offers __qvTest.until(fn, ms, what) to wait for a condition in the page
// (ms times the load factor last set, __qvTest.loadFactor).
// The start-up benchmark uses it too.
std::string_view test_port_page_script();

class TestPort {
 public:
  // The port named by the environment, or nothing. The variable is removed
  // either way, so that no process started later inherits it.
  static std::unique_ptr<TestPort> from_environment();
  ~TestPort();
  TestPort(const TestPort&) = delete;
  TestPort& operator=(const TestPort&) = delete;

  // Before the shell is built: logs the router's calls, answers dialogs from
  // the queue, injects the page script.
  void instrument(ShellOptions& options);
  // After the shell is built: starts answering requests.
  void attach(Shell& shell);

  struct State;

 private:
  explicit TestPort(int fd);
  std::shared_ptr<State> state_;
};

}  // namespace qv::shell
