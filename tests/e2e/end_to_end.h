#pragma once
// What every end-to-end test file shares: script helpers put in front of each
// script run in the page, and the fixture that starts the application, runs
// script in it, takes screenshots and reports figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_driver.h"
#include "base/json.h"
#include "pdf/images/image_file.h"
#include "x_input.h"

namespace qv::e2e {

inline const std::filesystem::path kOutputDir = QV_E2E_OUTPUT_DIR;

// Helpers put in front of every script run in the page.
inline constexpr std::string_view kPrelude = R"JS(
// Elements are found by their test ids (the page's data-testid attributes, one
// or more ids each), not by the classes that style them: "@name" in a selector
// stands for the element whose test ids include name. $ and $$ read such
// selectors; any other query passes its selector through testid().
const testid = (sel) => sel.replace(/@([\w-]+)/g, '[data-testid~="$1"]');
const $ = (sel) => document.querySelector(testid(sel));
const $$ = (sel) => [...document.querySelectorAll(testid(sel))];
const until = window.__qvTest.until;
const frames = (n = 2) => new Promise((resolve) => {
  const step = (k) => (k ? requestAnimationFrame(() => step(k - 1)) : resolve());
  step(n);
});
const press = (key, mods = {}, target = document.activeElement || document.body) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods }));
const click = (el, what = "the element") => {
  if (!el) throw new Error("no " + what + " to click");
  if (el.disabled) throw new Error(what + " is disabled");
  el.click();
};
// A toolbar button by the start of its title (or, for a button that opens a menu and so has
// the page's own tooltip, its label); Undo and Redo are also found while they have nothing to do.
const tool = (title) => $$("@toolbar button").find((b) => {
  const name = b.title || b.getAttribute("aria-label") || "";
  return name.startsWith(title) || name === "Nothing to " + title.toLowerCase();
});
const viewer = () => $("@docview:not([hidden]) @viewer");
const pageEl = (i) => viewer()?.querySelector(testid(`@page[data-page="${i}"]`));
const drawn = (i) => !!pageEl(i)?.classList.contains("drawn");
// Whether page i is laid out upright (taller than wide); null while it has no element.
const upright = (i) => { const r = pageEl(i)?.getBoundingClientRect(); return r ? r.height > r.width : null; };
const baseWidth = (i) => pageEl(i)?.querySelector(testid("@base"))?.width ?? 0;
const pageBox = () => $("@page-box")?.value;
// Scrolls a view and resolves in the frame in which the view has updated for the new position.
const moveTo = (v, top) => new Promise((resolve) => {
  top = Math.max(0, Math.min(top, v.scrollHeight - v.clientHeight));
  if (Math.abs(v.scrollTop - top) < 1) return void frames(2).then(resolve);
  // The view's own scroll listener came first: its frame callback runs before this one.
  v.addEventListener("scroll", () => requestAnimationFrame(() => resolve()), { once: true });
  v.scrollTop = top;
});
// The pages of a view that are at least partly on screen.
const onScreen = (v) => {
  const box = v.getBoundingClientRect();
  return [...v.querySelectorAll(testid("@page"))].filter((p) => {
    const r = p.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  }).map((p) => Number(p.dataset.page));
};
)JS";

// Script helpers for the editing tools' dialogs, put in front of a script
// by the tests that use them: picking a Tools-menu item by the start of its
// label, a dialog by its title, and a dialog's button by its label.
inline constexpr std::string_view kToolHelpers = R"JS(
const toolsItem = async (label) => {
  click($("@toolbar @tools-btn"), "Tools");
  await until(() => $$("@menu @menu-item").find((b) => b.textContent.startsWith(label)), 5000, "the menu item " + label);
  click($$("@menu @menu-item").find((b) => b.textContent.startsWith(label)), label);
};
const dialog = (title) => $$("@modal").find((m) => m.querySelector(testid("@modal-title"))?.textContent === title);
const pressButton = (title, label) =>
  click([...(dialog(title)?.querySelectorAll(testid("@modal-buttons button")) ?? [])].find((b) => b.textContent === label), label);
)JS";

inline std::string mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

inline std::string ms(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", value);
  return text;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display: run under xvfb-run";
    std::filesystem::create_directories(kOutputDir);
  }

  void launch(const std::string& shots, const std::vector<std::string>& args) {
    shots_ = shots;
    // This run's screenshots and figures replace the last run's.
    for (const auto& entry : std::filesystem::directory_iterator(kOutputDir))
      if (entry.path().filename().string().starts_with(shots_ + "-")) std::filesystem::remove(entry.path());
    auto started = app_.start(args);
    ASSERT_TRUE(started) << started.error();
  }

  // Runs script in the page (with the helpers); fails the test on an exception.
  Json page(const std::string& body, std::chrono::milliseconds timeout = 60s) {
    auto result = app_.js(std::string(kPrelude) + body, timeout);
    EXPECT_TRUE(result) << result.error() << "\n--- application output ---\n" << app_.output_tail();
    return result ? *result : Json(nullptr);
  }

  // The window as the X screen shows it, kept as <test>-NN-<name>.png.
  // Answers the file and where the web view's corner is in it.
  struct Screenshot {
    std::filesystem::path file;
    int view_x = 0;
    int view_y = 0;
  };
  Screenshot shot(const std::string& name) {
    // What the step changed has finished moving and has been painted.
    page(R"JS(await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null)));
              await frames(3); return true;)JS");
    char file[128];
    std::snprintf(file, sizeof file, "%s-%02d-%s.png", shots_.c_str(), ++shot_number_, name.c_str());
    auto taken = app_.shot(kOutputDir / file);
    EXPECT_TRUE(taken) << "screenshot " << file << ": " << (taken ? "" : taken.error());
    if (!taken) return {};
    return {kOutputDir / file, (*taken)["viewX"].get<int>(), (*taken)["viewY"].get<int>()};
  }

  // The share of pixels that are not near white in a rectangle of the web
  // view (CSS pixels, as getBoundingClientRect answers) on the X screen: a
  // page with text has ink, a page left white has none.
  double ink(const Screenshot& screen, const Json& rect) {
    std::ifstream in(screen.file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = decode_png_rgba(bytes);
    EXPECT_TRUE(image.has_value()) << screen.file;
    if (!image || !rect.is_object()) return 0;
    const int x0 = screen.view_x + static_cast<int>(rect["left"].get<double>()) + 2;
    const int y0 = screen.view_y + static_cast<int>(rect["top"].get<double>()) + 2;
    const int x1 = screen.view_x + static_cast<int>(rect["right"].get<double>()) - 2;
    const int y1 = screen.view_y + static_cast<int>(rect["bottom"].get<double>()) - 2;
    long inked = 0, total = 0;
    for (int y = std::max(0, y0); y < std::min<int>(y1, static_cast<int>(image->height)); ++y) {
      for (int x = std::max(0, x0); x < std::min<int>(x1, static_cast<int>(image->width)); ++x) {
        const uint8_t* p = &image->pixels[(static_cast<size_t>(y) * image->width + static_cast<size_t>(x)) * 4];
        ++total;
        if (p[0] < 200 || p[1] < 200 || p[2] < 200) ++inked;
      }
    }
    return total ? static_cast<double>(inked) / static_cast<double>(total) : 0;
  }

  // A point of the web view (CSS pixels) on the screen, for input through X.
  std::pair<int, int> on_screen(double x, double y) {
    auto corner = app_.origin();
    EXPECT_TRUE(corner.has_value()) << (corner ? "" : corner.error());
    if (!corner) return {0, 0};
    return {corner->first + static_cast<int>(x), corner->second + static_cast<int>(y)};
  }

  // Keys through X to the window: the pointer rests on the web view first, so
  // that the window has the keyboard (no window manager gives it focus).
  void keys(const std::string& name, const std::vector<std::string>& held = {}) {
    ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
    auto [x, y] = on_screen(4, 4);
    x_.move(x, y);
    x_.key(name, held);
  }

  // Figures go to the test's output and to <name>-figures.txt beside the
  // screenshots, which scripts/test prints and CI keeps.
  void report(const std::string& line) {
    std::printf("[ figures  ] %s\n", line.c_str());
    std::fflush(stdout);
    std::ofstream(kOutputDir / (shots_ + "-figures.txt"), std::ios::app) << line << "\n";
  }

  void report_memory(const std::string& what) {
    std::string line = what + ": peak resident memory";
    if (auto m = process_memory(app_.pid()))
      line += " application " + mib(m->peak_kib) + " (now " + mib(m->current_kib) + ", own " + mib(m->own_kib) + ")";
    for (pid_t child : descendants(app_.pid())) {
      if (process_name(child).find("WebProces") == std::string::npos) continue;
      if (auto m = process_memory(child))
        line += ", web process " + mib(m->peak_kib) + " (now " + mib(m->current_kib) + ", own " + mib(m->own_kib) + ")";
    }
    report(line);
  }

  // Where the time from launch to the first painted page went: the shell's
  // marks, the page's navigation and resource timings and the front end's
  // own marks, each as milliseconds after the launch, in order.
  std::string startup_phases() {
    std::vector<std::pair<double, std::string>> phases;
    for (const Json& mark : app_.marks()) phases.emplace_back(mark["at"].get<double>(), mark["name"].get<std::string>());
    Json page_marks = page(R"JS(
      const at = (t) => performance.timeOrigin + t, out = [];
      const nav = performance.getEntriesByType("navigation")[0];
      if (nav) for (const k of ["fetchStart", "responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"])
        out.push(["page " + k, at(nav[k])]);
      for (const r of performance.getEntriesByType("resource"))
        if (!r.name.includes("/raw/")) out.push(["fetched " + r.name.replace(/^.*\//, ""), at(r.responseEnd)]);
      const seen = new Set();
      for (const m of performance.getEntriesByType("mark"))
        if (m.name.startsWith("qv-") && !seen.has(m.name)) { seen.add(m.name); out.push([m.name.slice(3), at(m.startTime)]); }
      out.push(["first drawn", window.__qvTest.firstDrawn], ["first painted", window.__qvTest.firstPaint]);
      return out;)JS");
    for (const Json& entry : page_marks)
      if (entry[1].is_number()) phases.emplace_back(entry[1].get<double>(), entry[0].get<std::string>());
    for (const char* cmd : {"opened_files_take", "pdf_open", "pdf_render"}) {
      Json list = app_.calls(0, {cmd});
      if (list.empty()) continue;
      phases.emplace_back(list[0]["started"].get<double>(), std::string(cmd) + " called");
      if (list[0]["ended"].is_number()) phases.emplace_back(list[0]["ended"].get<double>(), std::string(cmd) + " answered");
    }
    std::stable_sort(phases.begin(), phases.end());
    std::string line;
    for (const auto& [at, name] : phases) line += (line.empty() ? "" : ", ") + name + " " + ms(at - app_.started_at());
    return line;
  }

  // Starts the application on `file`, waits for its first painted page (and,
  // when asked, for page 1 drawn) and answers the log entry of its pdf_open.
  Json open_document(const std::string& shots, const std::string& file, bool first_drawn = false) {
    launch(shots, {file});
    if (HasFatalFailure()) return Json::object();
    page(std::string("await until(() => window.__qvTest.firstPaint") + (first_drawn ? " && drawn(0)" : "") +
         ", 60000, \"the first page\"); return true;");
    return answered("pdf_open", 0);
  }

  // The first call of `cmd` from log entry `from` on, once answered (JSON, bytes or an error).
  Json answered(const std::string& cmd, size_t from) {
    auto entry = app_.wait_answered(cmd, from);
    EXPECT_TRUE(entry) << entry.error() << "\n" << app_.output_tail();
    return entry ? *entry : Json::object();
  }

  // The first call of `cmd` started after `entry` was answered, once answered:
  // what the page asked for after an edit (other calls may have come between).
  Json answered_after(const std::string& cmd, const Json& entry) {
    const double after = entry.value("ended", 0.0);
    for (auto deadline = std::chrono::steady_clock::now() + 60s;;) {
      for (const Json& c : app_.calls(0, {cmd}))
        if (c["started"].get<double>() >= after && !c["answer"].is_null()) return c;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << cmd << " was not called after the answer of " << entry.value("cmd", std::string("the call"));
    return Json::object();
  }

  AppDriver app_;
  XInput x_;
  std::string shots_;
  int shot_number_ = 0;
};

}  // namespace qv::e2e
