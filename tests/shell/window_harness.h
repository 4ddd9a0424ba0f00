#pragma once
// A shell with its window, driven from a test: the real bridge, scheme and
// services, the real command router behind a few test commands, and script
// run in the page. Needs a display (the tests run under xvfb-run).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "context/context.h"
#include "base/json_fwd.h"
#include "shell/shell.h"
#include "support/test_support.h"

namespace qv::shell::test {

// Iterates the main loop until `done` holds or the time runs out.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The test front end: a page with one hashed and one unhashed inline script,
// a module script, and the policy hashes of the first.
context::AssetTable test_front_end();
std::string hashed_inline_script();

class WindowTest : public ::testing::Test {
 protected:
  struct Setup {
    bool embedded_front_end = false;  // the real table instead of the test page
    bool extension = true;            // the web process extension for raw answers
    std::optional<WindowState> saved_state;
  };

  void SetUp() override;
  void TearDown() override;
  // Creates the shell and its window, runs the setup hook and waits for the page.
  void start(Setup setup);
  void start() { start(Setup{}); }

  // Runs the body of an async function in the page; its value as JSON.
  std::expected<Json, std::string> js(const std::string& body);
  // The settled value of invoke(cmd, args): {"ok": value} or {"rejected": reason}.
  Json invoke(const std::string& cmd, const std::string& args_js = "{}");

  qv::test::TempDir tmp_;
  // One per process: PDFium is initialised once, on the first engine thread,
  // and stays bound to it, so the tests share the application state.
  static AppState& shared_app();
  AppState& app_ = shared_app();
  std::optional<context::ApplicationContext> context_;
  std::unique_ptr<Shell> shell_;
  // The channel of the last test_job call, kept to send on after the page closed it.
  std::optional<Channel> last_channel_;
  std::mutex mu_;
};

}  // namespace qv::shell::test
