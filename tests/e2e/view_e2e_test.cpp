// The page view as the X screen shows it: tabs switched with the mouse and
// the keyboard (input sent through X), with what stays on the screen checked
// in screenshots of the screen itself, not in the web view's own snapshot.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "end_to_end.h"
#include "support/page_builder.h"
#include "support/test_support.h"
#include "window_manager.h"

namespace qv::e2e {
namespace {

// Script helpers: the part of the current page that the viewport shows, and a tab by its name.
constexpr std::string_view kViewHelpers = R"JS(
const shownArea = () => {
  const v = viewer(), box = v.getBoundingClientRect();
  let best = null, most = 0;
  for (const p of v.querySelectorAll(testid("@page"))) {
    const r = p.getBoundingClientRect();
    const top = Math.max(r.top, box.top), bottom = Math.min(r.bottom, box.bottom);
    const left = Math.max(r.left, box.left), right = Math.min(r.right, box.right - 16);
    const area = Math.max(0, bottom - top) * Math.max(0, right - left);
    if (area > most) { most = area; best = { left, top, right, bottom, page: Number(p.dataset.page) }; }
  }
  return best;
};
const tabNamed = (name) => $$("@tabs @tab").find((t) => t.querySelector(testid("@tab-name"))?.textContent === name);
const centre = (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
const activeTab = () => $("@tabs @tab.active @tab-name")?.textContent;
)JS";

class ViewEndToEnd : public EndToEnd {
 protected:
  // The faults these tests look for (pages left white on the screen) belong
  // to composited layers: the page view is checked on the path that users
  // with a GPU get, also where the machine has none.
  void SetUp() override {
    EndToEnd::SetUp();
    app_.set_env("QV_WEB_COMPOSITING", "1");
  }

  Json view(const std::string& body) { return page(std::string(kViewHelpers) + body); }

  // The page's shadow is drawn as bands outside its edges, cheaper to paint
  // again than the whole page's box shadow: on the screen it is that shadow,
  // pixel for pixel in WebKit's own painting (the path without a GPU, where
  // the bands matter); composited, where layers are blurred tile by tile,
  // within two levels of a channel (at the corners).
  void check_page_shadow(const std::string& compositing, const std::string& shots, int tolerance) {
    app_.set_env("QV_WEB_COMPOSITING", compositing);
    qv::test::TempDir folder;
    const std::filesystem::path file = folder / "two.pdf";
    qv::test::write_file(file, qv::test::make_pdf({.pages = 2, .text = "Page {n} with its shadow"}));
    open_document(shots, file.string(), true);
    // Around the first page, short of the viewer's scroll bars (they fade).
    Json area = page(R"JS(const v = viewer().getBoundingClientRect(), r = pageEl(0).getBoundingClientRect();
      return { left: Math.max(v.left, r.left - 32), top: Math.max(v.top, r.top - 32),
               right: Math.min(v.right - 20, r.right + 32), bottom: Math.min(v.bottom - 20, r.bottom + 32) };)JS");
    ASSERT_TRUE(area.is_object());
    Screenshot bands = shot("bands");
    page(R"JS(const style = document.createElement("style");
      style.textContent = ".page-shadow { display: none !important; } .page { box-shadow: var(--shadow); }";
      document.head.append(style); return true;)JS");
    Screenshot whole = shot("box-shadow");
    auto a = decode_png_rgba(qv::test::read_file(bands.file));
    auto b = decode_png_rgba(qv::test::read_file(whole.file));
    ASSERT_TRUE(a && b && a->width == b->width && a->height == b->height);
    long differing = 0, compared = 0;
    for (int y = bands.view_y + static_cast<int>(area["top"].get<double>());
         y < bands.view_y + static_cast<int>(area["bottom"].get<double>()); ++y) {
      for (int x = bands.view_x + static_cast<int>(area["left"].get<double>());
           x < bands.view_x + static_cast<int>(area["right"].get<double>()); ++x) {
        size_t at = (static_cast<size_t>(y) * a->width + static_cast<size_t>(x)) * 4;
        ++compared;
        for (size_t c = 0; c < 4; ++c) {
          if (std::abs(a->pixels[at + c] - b->pixels[at + c]) > tolerance) {
            ++differing;
            break;
          }
        }
      }
    }
    EXPECT_GT(compared, 100000);
    EXPECT_EQ(differing, 0) << "pixels around the page that differ from its box shadow";
  }

  // Clicks a tab through X and waits until its document is shown and drawn.
  void click_tab(const std::string& name) {
    Json at = view("return centre(tabNamed(" + Json(name).dump() + "));");
    ASSERT_TRUE(at.is_object()) << "no tab " << name;
    auto [x, y] = on_screen(at["x"].get<double>(), at["y"].get<double>());
    x_.click(x, y);
    ASSERT_EQ(view("await until(() => activeTab() === " + Json(name).dump() +
                   " && drawn(shownArea()?.page ?? -1), 20000, 'the tab shown'); return true;"),
              Json(true));
  }

  // The share of ink the X screen shows in the page area of the viewport.
  double page_ink(const std::string& name) {
    Screenshot screen = shot(name);
    Json area = view("return shownArea();");
    return ink(screen, area);
  }
};

TEST_F(ViewEndToEnd, TabsKeepTheirPagesOnScreenAndTheirPlace) {
  const std::string a = qv::test::real_fixture("reportlab-userguide.pdf").string();
  const std::string b = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  const std::string c = qv::test::real_fixture("pdflatex-outline.pdf").string();
  ASSERT_NO_FATAL_FAILURE(launch("tabs", {a, b, c}));
  ASSERT_EQ(page(R"JS(await until(() => $$("@tabs @tab").length === 3 && window.__qvTest.firstPaint, 60000,
                                  "three documents"); return true;)JS"),
            Json(true));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";

  // A, read at page 40.
  ASSERT_NO_FATAL_FAILURE(click_tab("reportlab-userguide.pdf"));
  ASSERT_EQ(view(R"JS(
    const box = $("@page-box");
    box.focus(); box.value = "40";
    press("Enter", {}, box);
    await until(() => pageBox() === "40" && drawn(39), 20000, "page 40 drawn");
    return true;)JS"),
            Json(true));
  EXPECT_GT(page_ink("a-page-40"), 0.005) << "page 40 of A is on the screen";

  // The Tab key from the page (clicked first) reaches the toolbar first; the
  // tab strip is one stop, and the tabs' close buttons none.
  view(R"JS(viewer().focus(); await frames(1); return true;)JS");
  ASSERT_NO_FATAL_FAILURE(keys("Tab"));
  Json order = view(R"JS(await frames(1);
    const stops = [...$$("@tabs button, @tabs [role=tab]")].filter((e) => e.tabIndex >= 0 && !e.hidden);
    const a = document.activeElement;
    return { toolbar: !!a.closest(testid("@toolbar")), focused: a.outerHTML.slice(0, 120),
             closes: stops.filter((e) => e.classList.contains("tab-close")).length,
             tabs: stops.filter((e) => e.getAttribute("role") === "tab").length };)JS");
  EXPECT_EQ(order["toolbar"], true) << "the first Tab from the page lands in the toolbar: " << order.dump();
  EXPECT_EQ(order["closes"], 0) << "the Tab key passes the tabs' close buttons by";
  EXPECT_EQ(order["tabs"], 1) << "the three tabs are one stop";
  view(R"JS(viewer().focus(); return true;)JS");

  // A -> B -> A with the mouse: each page area shows its page on the screen.
  ASSERT_NO_FATAL_FAILURE(click_tab("pdflatex-4-pages.pdf"));
  EXPECT_GT(page_ink("b-shown"), 0.005) << "B's page is on the screen";
  ASSERT_NO_FATAL_FAILURE(click_tab("reportlab-userguide.pdf"));
  EXPECT_GT(page_ink("a-again"), 0.005) << "A's page is on the screen again";
  EXPECT_EQ(view("return pageBox();"), "40") << "A kept its place";

  // Ctrl+Shift+Tab through X goes back (from the first tab to the last), Ctrl+Tab on.
  ASSERT_NO_FATAL_FAILURE(keys("Tab", {"Control_L", "Shift_L"}));
  EXPECT_EQ(view("await until(() => activeTab() === 'pdflatex-outline.pdf', 5000, 'C').catch(() => 0); "
                 "return activeTab();"),
            "pdflatex-outline.pdf");
  ASSERT_NO_FATAL_FAILURE(keys("Tab", {"Control_L"}));
  EXPECT_EQ(view("await until(() => activeTab() === 'reportlab-userguide.pdf', 5000, 'A').catch(() => 0); "
                 "return activeTab();"),
            "reportlab-userguide.pdf");
  ASSERT_EQ(view("await until(() => drawn(shownArea()?.page ?? -1), 20000, 'A drawn'); return pageBox();"), "40");
  EXPECT_GT(page_ink("a-by-keys"), 0.005) << "A's page is on the screen after the keys";

  // A modal dialog opened and closed (Alt+Enter, Escape) leaves the page on the screen.
  ASSERT_NO_FATAL_FAILURE(keys("Return", {"Alt_L"}));
  ASSERT_EQ(view("await until(() => $('@modal'), 5000, 'the properties'); return true;"), Json(true));
  ASSERT_NO_FATAL_FAILURE(keys("Escape"));
  ASSERT_EQ(view("await until(() => !$('@modal'), 5000, 'the properties closed'); return true;"), Json(true));
  EXPECT_GT(page_ink("after-modal"), 0.005) << "the page is on the screen after a dialog";

  // Keyboard commands act on the page being read: Ctrl+R turns page 40.
  size_t mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("r", {"Control_L"}));
  Json rotated = answered("pdf_pages_rotate", mark);
  EXPECT_EQ(rotated["args"]["pages"], Json::array({39})) << rotated.dump();

  // Fit width fits the turned page while it is read...
  Json turned = view(R"JS(await until(() => !$("@busy-layer") && drawn(39), 20000, "the turned page");
    await until(() => upright(39) === false, 10000, "page 40 turned"); await frames(3);
    const v = viewer(), b = tool("Fit width");
    return { width: pageEl(39).getBoundingClientRect().width, view: v.clientWidth, pressed: b.getAttribute("aria-pressed") };)JS");
  EXPECT_NEAR(turned["width"].get<double>(), turned["view"].get<double>() - 32, 3) << turned.dump();
  EXPECT_EQ(turned["pressed"], "true");

  // End goes to the end of the document: the bottom of the last page, which
  // upright again fills the width (Fit width still on).
  ASSERT_NO_FATAL_FAILURE(keys("End"));
  Json end = view(R"JS(await until(() => pageBox() === "134" && drawn(133), 20000, "the last page");
    const v = viewer(); await frames(3);
    return { gap: v.scrollHeight - v.clientHeight - v.scrollTop, width: pageEl(133).getBoundingClientRect().width,
             view: v.clientWidth, pressed: tool("Fit width").getAttribute("aria-pressed") };)JS");
  EXPECT_LT(end["gap"].get<double>(), 2) << end.dump();
  EXPECT_NEAR(end["width"].get<double>(), end["view"].get<double>() - 32, 3) << "the upright page fits the width: " << end.dump();
  EXPECT_EQ(end["pressed"], "true");

  // Ctrl+Q quits, asking about the turned page first.
  ASSERT_NO_FATAL_FAILURE(keys("q", {"Control_L"}));
  Json ask = view(R"JS(await until(() => $$("@modal @modal-buttons button").find((b) => b.textContent === "Don't save"),
                                 5000, "the save question"); return centre($$("@modal @modal-buttons button")
                                 .find((b) => b.textContent === "Don't save"));)JS");
  ASSERT_TRUE(ask.is_object());
  auto [x, y] = on_screen(ask["x"].get<double>(), ask["y"].get<double>());
  x_.click(x, y);
  EXPECT_EQ(app_.wait_exit(20s), 0) << "the application ended after Ctrl+Q";
}

// A tab shown again shows its pages at once, as they were when it was left,
// even while the engine is busy drawing something else: not a white sheet
// until its pages are drawn anew.
TEST_F(ViewEndToEnd, TabShownAgainShowsItsLastPagesAtOnce) {
  const std::string a = qv::test::real_fixture("reportlab-userguide.pdf").string();
  const std::string b = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  ASSERT_NO_FATAL_FAILURE(launch("tab-again", {a, b}));
  ASSERT_EQ(page(R"JS(await until(() => $$("@tabs @tab").length === 2 && window.__qvTest.firstPaint, 60000,
                                  "two documents"); return true;)JS"),
            Json(true));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  ASSERT_NO_FATAL_FAILURE(click_tab("reportlab-userguide.pdf"));
  ASSERT_NO_FATAL_FAILURE(click_tab("pdflatex-4-pages.pdf"));
  int other = 0;
  for (const Json& call : app_.calls(0, {"pdf_open"}))
    if (call["args"]["path"] == b && call["answer"] == "ok") other = call["value"]["id"];
  ASSERT_GT(other, 0);
  // A large render of the other document keeps the engine busy.
  view("window.qv.invoke('pdf_render', { doc: " + std::to_string(other) + R"JS(, page: 0, scale: 5, tile: null,
        format: "png", ticket: 990001, priority: "visible" }).catch(() => null);
        await new Promise((r) => setTimeout(r, 100)); return 1;)JS");
  Json at = view("return centre(tabNamed('reportlab-userguide.pdf'));");
  auto [x, y] = on_screen(at["x"].get<double>(), at["y"].get<double>());
  x_.click(x, y);
  Json shown = view(R"JS(await until(() => activeTab() === "reportlab-userguide.pdf", 5000, "the tab"); await frames(2);
                         return { drawn: drawn(shownArea()?.page ?? -1), pictures: viewer().querySelectorAll("img.snapshot").length };)JS");
  EXPECT_GT(page_ink("at-once"), 0.005) << "the page is on the screen at once " << shown.dump();
  ASSERT_EQ(view("await until(() => drawn(shownArea()?.page ?? -1), 20000, 'drawn'); await frames(2);"
                 "return viewer().querySelectorAll('img.snapshot').length;"),
            Json(0))
      << "the pictures go once the pages are drawn";
  EXPECT_GT(page_ink("drawn-again"), 0.005);
}

// A tab left has the engine let go of its rendered pages only once the tab
// chosen has its first page: asked for at once, that job ran ahead of the
// new tab's first render on the engine's one thread. Chosen with a click
// through X, as a person does.
TEST_F(ViewEndToEnd, TabLeftLetsGoOfItsPagesAfterTheNextTabsFirstPage) {
  const std::string a = qv::test::real_fixture("reportlab-userguide.pdf").string();
  const std::string b = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  ASSERT_NO_FATAL_FAILURE(launch("tab-release", {a, b}));
  ASSERT_EQ(page(R"JS(await until(() => $$("@tabs @tab").length === 2 && window.__qvTest.firstPaint, 60000,
                                  "two documents"); return true;)JS"),
            Json(true));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  ASSERT_NO_FATAL_FAILURE(click_tab("pdflatex-4-pages.pdf"));
  std::map<std::string, int> ids;
  for (const Json& call : app_.calls(0, {"pdf_open"}))
    if (call["answer"] == "ok") ids[call["args"]["path"].get<std::string>()] = call["value"]["id"].get<int>();
  ASSERT_GT(ids[a], 0);
  ASSERT_GT(ids[b], 0);

  const size_t mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(click_tab("reportlab-userguide.pdf"));
  // The release of the tab left, answered (it comes after the first page).
  Json calls;
  long release_at = -1, render_at = -1;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    calls = app_.calls(mark, {"pdf_render", "pdf_render_release"});
    release_at = render_at = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
      const Json& call = calls[i];
      const int doc = call["args"].value("doc", 0);
      if (call["cmd"] == "pdf_render" && doc == ids[a] && render_at < 0) render_at = static_cast<long>(i);
      if (call["cmd"] == "pdf_render_release" && doc == ids[b] && !call["answer"].is_null() && release_at < 0)
        release_at = static_cast<long>(i);
    }
    if (release_at >= 0) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(render_at, 0) << "the chosen tab drew its page: " << calls.dump();
  ASSERT_GE(release_at, 0) << "the tab left let go of its pages: " << calls.dump();
  EXPECT_LT(render_at, release_at) << "the first render came before the release: " << calls.dump();
  EXPECT_EQ(calls[release_at]["answer"], "ok") << calls[release_at].dump();
  EXPECT_GT(calls[release_at]["value"].get<uint64_t>(), 0u) << "the left tab's pages were still held, and went";
  EXPECT_GT(page_ink("chosen"), 0.005) << "the chosen tab's page is on the screen";
}

// Every zoom change draws what is visible at the new scale: no page keeps
// the image of the last scale stretched (Fit page -> Fit width, 125% -> Fit width).
TEST_F(ViewEndToEnd, ZoomChangesDrawVisiblePagesSharp) {
  const std::string file = qv::test::real_fixture("reportlab-userguide.pdf").string();
  ASSERT_NO_FATAL_FAILURE(open_document("zoom", file, true));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  // Each page on screen has an image as wide as the page in device pixels (or tiles of the current scale).
  const std::string sharp = R"JS(
    const sharp = () => onScreen(viewer()).every((i) => {
      const p = pageEl(i), c = p?.querySelector(testid("@base"));
      const want = Math.round(p.getBoundingClientRect().width * devicePixelRatio);
      return (c && Math.abs(c.width - want) <= 2) || p.querySelector(testid("@tile"));
    });
    const widths = () => onScreen(viewer()).map((i) => [pageEl(i).getBoundingClientRect().width, pageEl(i).querySelector(testid("@base"))?.width ?? 0]);
  )JS";
  struct Step {
    const char* name;
    const char* key;
    const char* zoom;  // the zoom box's value afterwards, or "" for a fit
  };
  for (const Step& step : {Step{"fit-page", "1", ""}, Step{"fit-width", "2", ""}, Step{"zoom-100", "0", "100%"},
                           Step{"fit-width-again", "2", ""}, Step{"fit-page-again", "1", ""}}) {
    SCOPED_TRACE(step.name);
    const std::string before = page("return $('@zoom-box').value;").get<std::string>();
    size_t mark = app_.call_count();
    ASSERT_NO_FATAL_FAILURE(keys(step.key, {"Control_L"}));
    Json result = page(sharp + R"JS(
      await until(() => $("@zoom-box").value !== )JS" + Json(before).dump() + R"JS(, 5000, "the zoom").catch(() => 0);
      const ok = await until(sharp, 10000, "sharp pages").catch(() => false);
      return { ok: !!ok, zoom: $("@zoom-box").value, widths: widths() };)JS");
    EXPECT_EQ(result["ok"], true) << result.dump() << app_.calls(mark, {"pdf_render"}).dump();
    if (*step.zoom) {
      EXPECT_EQ(result["zoom"], step.zoom);
    }
    EXPECT_GT(page_ink(step.name), 0.005) << "the page is on the screen";
  }
}

// At the window's narrowest (720 px) Tools, Find and Properties are on the
// screen and work; what does not fit is in the "More tools" menu.
TEST_F(ViewEndToEnd, NarrowWindowKeepsToolsFindAndProperties) {
  const std::string file = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  ASSERT_NO_FATAL_FAILURE(open_document("narrow", file, true));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  app_.resize(720, 800);
  Json bar = view(R"JS(
    await until(() => innerWidth <= 730, 10000, "the narrow window");
    await frames(4);
    const right = (title) => $$("@toolbar button").find((b) => b.title.startsWith(title) && !b.hidden);
    const place = (b) => b && { ...centre(b), right: b.getBoundingClientRect().right };
    return { width: innerWidth, tools: place($("@toolbar @tools-btn")), find: place(right("Find")),
             props: place(right("Document properties")), more: place($("@toolbar @tb-more:not([hidden])")) };)JS");
  ASSERT_TRUE(bar.is_object());
  for (const char* name : {"tools", "find", "props", "more"}) {
    ASSERT_TRUE(bar[name].is_object()) << name << " " << bar.dump();
    EXPECT_LE(bar[name]["right"].get<double>(), bar["width"].get<double>()) << name << " is on the screen";
  }
  shot("narrow");

  // Tools, clicked on the screen, opens its menu.
  auto [tx, ty] = on_screen(bar["tools"]["x"].get<double>(), bar["tools"]["y"].get<double>());
  x_.click(tx, ty);
  EXPECT_EQ(view("return !!(await until(() => $('@menu'), 5000, 'the Tools menu').catch(() => null));"), Json(true));
  ASSERT_NO_FATAL_FAILURE(keys("Escape"));
  view("await until(() => !$('@menu'), 5000, 'the menu closed'); return true;");

  // Find, clicked on the screen, opens the search bar.
  auto [fx, fy] = on_screen(bar["find"]["x"].get<double>(), bar["find"]["y"].get<double>());
  x_.click(fx, fy);
  EXPECT_EQ(view("return !!(await until(() => document.activeElement?.matches(testid('@search-input')), 5000, "
                 "'the search field').catch(() => null));"),
            Json(true));

  // "More tools" holds what the toolbar gave up: Rotate right from there turns page 1.
  auto [mx, my] = on_screen(bar["more"]["x"].get<double>(), bar["more"]["y"].get<double>());
  x_.click(mx, my);
  Json item = view(R"JS(
    const it = await until(() => $$("@menu @menu-item").find((b) => b.textContent.startsWith("Rotate right")), 5000, "Rotate right");
    return { ...centre(it), tooltip: $("@toolbar @tb-more").getAttribute("title") };)JS");
  ASSERT_TRUE(item.is_object());
  EXPECT_TRUE(item["tooltip"].is_null()) << "no tooltip over the open menu";
  // What the X screen shows over the menu a moment later: no tooltip window.
  std::this_thread::sleep_for(2s);
  Json menu = view(R"JS(const r = $("@menu").getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height,
                        tip: !!$("@page-tip") };)JS");
  EXPECT_EQ(menu["tip"], false) << "the page's own tip is not shown over its menu";
  auto covering = [&](const Json& m) {
    auto [mx0, my0] = on_screen(m["x"].get<double>(), m["y"].get<double>());
    int n = 0;
    for (const auto& w : x_.popups())
      if (w.x < mx0 + m["w"].get<double>() && w.x + w.width > mx0 && w.y < my0 + m["h"].get<double>() && w.y + w.height > my0) ++n;
    return n;
  };
  EXPECT_EQ(covering(menu), 0) << "a tooltip window covers the menu";
  shot("more-menu");
  size_t mark = app_.call_count();
  auto [rx, ry] = on_screen(item["x"].get<double>(), item["y"].get<double>());
  x_.click(rx, ry);
  Json rotated = answered("pdf_pages_rotate", mark);
  EXPECT_EQ(rotated["args"]["pages"], Json::array({0}));
  EXPECT_EQ(rotated["args"]["degrees"], 90);

  // At 720 x 480 the Tools menu, clicked through X with the pointer coming to
  // rest on the button, fits under the toolbar: it covers neither the title
  // bar nor the toolbar, never scrolls sideways, and Print… can be reached;
  // no tooltip window covers it.
  app_.resize(720, 480);
  Json small = view(R"JS(
    await until(() => innerWidth <= 730 && innerHeight <= 490, 10000, "the small window");
    await until(() => !$("@busy-layer"), 10000); await frames(4);
    return centre($("@toolbar @tools-btn"));)JS");
  ASSERT_TRUE(small.is_object());
  auto [sx, sy] = on_screen(small["x"].get<double>(), small["y"].get<double>());
  x_.move(sx - 200, sy + 200);
  std::this_thread::sleep_for(300ms);
  x_.click(sx, sy);
  std::this_thread::sleep_for(2s);
  Json tools = view(R"JS(
    const m = await until(() => $("@menu"), 5000, "the Tools menu");
    const r = m.getBoundingClientRect(), bar = $("@toolbar @tools-btn").getBoundingClientRect();
    const title = $("@titlebar").getBoundingClientRect();
    const print = $$("@menu @menu-item").find((b) => b.textContent.startsWith("Print"));
    print.scrollIntoView({ block: "nearest" });
    await frames(2);
    const p = print.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height, below: r.top >= bar.bottom && r.top >= title.bottom, bottom: r.bottom <= innerHeight,
             right: r.right <= innerWidth, sideways: m.scrollWidth > m.clientWidth + 1,
             print: p.top >= r.top && p.bottom <= r.bottom && p.right <= r.right && p.left >= r.left };)JS");
  ASSERT_TRUE(tools.is_object());
  EXPECT_EQ(tools["below"], true) << tools.dump();
  EXPECT_EQ(tools["bottom"], true) << tools.dump();
  EXPECT_EQ(tools["right"], true) << tools.dump();
  EXPECT_EQ(tools["sideways"], false) << tools.dump();
  EXPECT_EQ(tools["print"], true) << "Print… is reachable: " << tools.dump();
  EXPECT_EQ(covering(tools), 0) << "a tooltip window covers the Tools menu";
  shot("tools-720x480");
}

TEST_F(ViewEndToEnd, PageShadowIsThePagesBoxShadow) { check_page_shadow("", "shadow", 0); }
TEST_F(ViewEndToEnd, PageShadowIsThePagesBoxShadowComposited) {
  check_page_shadow("1", "shadow-composited", 2);
}

// Memory with one tab and with nine (one of them 2,415 pages long and
// searched through), each tab visited: the tabs not shown hold no page
// canvases and no thumbnails, and the engine keeps no rendered pages, page
// text or listing models of theirs. QV_LONG_PDF names a long file to measure
// with instead of the generated one (the R reference manual, for instance).
TEST_F(ViewEndToEnd, MemoryWithOneAndNineTabs) {
  // The figures of a machine without a GPU, as this one: WebKit's own painting.
  app_.set_env("QV_WEB_COMPOSITING", "");
  qv::test::TempDir folder;
  std::filesystem::path long_file = folder / "long.pdf";
  if (const char* named = std::getenv("QV_LONG_PDF"); named && *named) {
    long_file = named;
  } else {
    qv::test::write_file(long_file, qv::test::make_pdf({.pages = 2415, .text = "Page {n} of the long document"}));
  }
  ASSERT_NO_FATAL_FAILURE(open_document("memory-tabs", long_file.string(), true));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  // Read somewhere in the middle, as a person would.
  view(R"JS(const box = $("@page-box"); box.focus(); box.value = "1200"; press("Enter", {}, box);
            await until(() => drawn(1199), 30000, "page 1200"); return true;)JS");
  report_memory("1 tab (2,415 pages, read at page 1,200)");
  // Searched through (every page's text read).
  size_t searched = app_.call_count();
  view(R"JS(press("f", { ctrlKey: true }, viewer());
            const input = await until(() => $("@docview:not([hidden]) @search-input"), 5000, "the search field");
            input.value = "document";
            input.dispatchEvent(new Event("input", { bubbles: true }));
            return true;)JS");
  for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
    Json calls = app_.calls(searched, {"pdf_search_start"});
    if (!calls.empty() && !calls[0]["events"].empty() && calls[0]["events"].back()["type"] == "done") break;
    std::this_thread::sleep_for(100ms);
  }
  report_memory("1 tab (2,415 pages, searched through)");
  // Where the search left the view, which the round of the tabs comes back to.
  const Json reading = view(R"JS(await until(() => drawn(Number(pageBox()) - 1), 30000, "the hit's page");
                                 return Number(pageBox());)JS");
  ASSERT_TRUE(reading.is_number());
  const std::string back_to = std::to_string(reading.get<int>());

  const char* others[] = {"reportlab-userguide.pdf", "pdflatex-4-pages.pdf", "pdflatex-outline.pdf",
                          "pdflatex-image.pdf",      "cmyk-image.pdf",       "form_english.pdf",
                          "crazyones-pdfa.pdf",      "grayscale-image.pdf"};
  Json paths = Json::array();
  for (const char* name : others) paths.push_back(qv::test::real_fixture(name).string());
  app_.answer_dialog("plugin:dialog|open", paths);
  ASSERT_NO_FATAL_FAILURE(keys("o", {"Control_L"}));
  ASSERT_EQ(view("await until(() => $$('@tabs @tab').length === 9, 60000, 'nine tabs'); return true;"), Json(true));
  const size_t mark = app_.call_count();
  // Every tab shown once (its first pages drawn), then back to the long one.
  Json visited = view("const backTo = '" + back_to + "';" + R"JS(
    for (const t of $$("@tabs @tab")) {
      t.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
      await until(() => drawn(shownArea()?.page ?? -1), 30000, "a tab drawn");
    }
    $$("@tabs @tab")[0].dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    await until(() => pageBox() === backTo && drawn(Number(backTo) - 1), 30000, "the long document again");
    await frames(3);
    const hidden = $$("@docview[hidden]");
    return { hidden: hidden.length, canvases: hidden.reduce((n, d) => n + d.querySelectorAll("canvas").length, 0),
             shown: $$("@docview:not([hidden]) @viewer canvas").length };)JS");
  EXPECT_EQ(visited["hidden"], 8) << visited.dump();
  EXPECT_EQ(visited["canvases"], 0) << "tabs not shown hold no canvases";
  EXPECT_GT(visited["shown"].get<int>(), 0);
  EXPECT_GT(page_ink("long-again"), 0.001) << "the long document's page is on the screen";
  // Each tab, once left for another, had the engine drop its rendered pages:
  // all nine were left once on the round (the last for the long one again).
  std::set<uint32_t> released;
  uint64_t released_bytes = 0;
  for (auto end = std::chrono::steady_clock::now() + 10s; released.size() < 9 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    released.clear();
    released_bytes = 0;
    for (const Json& call : app_.calls(mark, {"pdf_render_release"})) {
      if (call["answer"] != "ok") continue;
      released.insert(call["args"]["doc"].get<uint32_t>());
      released_bytes += call["value"].get<uint64_t>();
    }
  }
  EXPECT_EQ(released.size(), 9u) << app_.calls(mark, {"pdf_render_release"}).dump();
  EXPECT_GT(released_bytes, 0u);
  report("rendered pages released by the tabs left: " + mib(static_cast<long>(released_bytes / 1024)));
  report_memory("9 tabs (each shown once, back on the 2,415-page one)");
}

// Full screen entered and left with F11 (keys through X, a window manager
// running): the window manager takes the window to full screen and back,
// and each time the page being read is on the X screen, at the same place
// in the document. (The window manager here gives every window the whole
// screen, so the window's size does not change; what does is the window's
// state and the page area's frame.)
TEST_F(ViewEndToEnd, FullScreenEnteredAndLeftKeepsThePageOnScreen) {
  WindowManager manager;
  auto managing = manager.start();
  ASSERT_TRUE(managing) << managing.error();
  const std::string file = qv::test::real_fixture("reportlab-userguide.pdf").string();
  ASSERT_NO_FATAL_FAILURE(open_document("fullscreen", file, true));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  ASSERT_EQ(view(R"JS(const box = $("@page-box"); box.focus(); box.value = "12"; press("Enter", {}, box);
                     await until(() => pageBox() === "12" && drawn(11), 20000, "page 12"); return true;)JS"),
            Json(true));
  const std::string state = R"JS(
    const fullscreen = () => window.qv.invoke("plugin:window|is_fullscreen", { label: "main" });
    const state = async () => ({ full: await fullscreen(), marked: $(".app").classList.contains("fullscreen"),
                                 width: innerWidth, height: innerHeight, page: pageBox() });
  )JS";
  Json before = view(state + "return await state();");
  ASSERT_EQ(before["full"], false) << before.dump();
  EXPECT_GT(page_ink("window"), 0.005) << "page 12 is on the screen";

  for (bool full : {true, false, true, false}) {
    const std::string name = full ? "full-screen" : "left";
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(keys("F11"));
    Json now = view(state + "const want = " + (full ? "true" : "false") + R"JS(;
      await until(async () => (await fullscreen()) === want, 10000, "the window manager's answer");
      await frames(3);
      await until(() => drawn(shownArea()?.page ?? -1), 20000, "the page drawn");
      return await state();)JS");
    ASSERT_TRUE(now.is_object());
    EXPECT_EQ(now["full"], full) << now.dump();
    EXPECT_EQ(now["marked"], full) << now.dump();
    EXPECT_EQ(now["page"], "12") << "the place in the document is kept";
    EXPECT_GT(page_ink(name), 0.005) << "the page is on the screen";
  }
}

// The outline followed and come back from: a click on an entry goes to its
// section, which the outline marks; Alt+Left goes back, Alt+Right forward; the
// side panel's edge dragged wider. Mouse and keys through X.
TEST_F(ViewEndToEnd, OutlineBackForwardAndWiderPanel) {
  const std::string file = qv::test::real_fixture("reportlab-userguide.pdf").string();
  ASSERT_NO_FATAL_FAILURE(open_document("outline", file, true));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  auto click_at = [&](const Json& at) {
    ASSERT_TRUE(at.is_object()) << at.dump();
    auto [x, y] = on_screen(at["x"].get<double>(), at["y"].get<double>());
    x_.click(x, y);
  };
  click_at(view(R"JS(return centre($$("@panel-tab").find((b) => b.getAttribute("aria-label") === "Outline"));)JS"));
  // A moment later no tooltip window lies over the outline the tab showed under itself.
  std::this_thread::sleep_for(2s);
  Json tree = view(R"JS(const r = $("@docview:not([hidden]) @outline-body").getBoundingClientRect();
                        return { x: r.left, y: r.top, w: r.width, h: r.height };)JS");
  {
    auto [tx, ty] = on_screen(tree["x"].get<double>(), tree["y"].get<double>());
    int covering = 0;
    for (const auto& w : x_.popups())
      if (w.x < tx + tree["w"].get<double>() && w.x + w.width > tx && w.y < ty + tree["h"].get<double>() && w.y + w.height > ty)
        ++covering;
    EXPECT_EQ(covering, 0) << "a tooltip window covers the outline";
  }
  // The third top-level entry that leads past page 5.
  Json entry = view(R"JS(
    await until(() => $$("@outline-body @tree > li > @tree-row").length > 3, 10000, "the outline");
    const rows = $$("@outline-body @tree > li > @tree-row").filter((r) => Number(r.querySelector(testid("@tree-page"))?.textContent) > 5);
    const row = rows[2];
    return { ...centre(row.querySelector(testid("@tree-title"))), page: row.querySelector(testid("@tree-page")).textContent,
             title: row.querySelector(testid("@tree-title")).textContent };)JS");
  ASSERT_TRUE(entry.is_object());
  click_at(entry);
  const std::string page_no = entry["page"].get<std::string>();
  Json there = view("await until(() => pageBox() === " + Json(page_no).dump() + ", 10000, 'the section'); await frames(3);"
                    "return $('@outline-body @tree-row.current @tree-title')?.textContent ?? null;");
  EXPECT_EQ(there, entry["title"]) << "the outline marks the section being read";
  shot("section");

  // Back on the Pages tab, the thumbnail strip shows the page being read.
  click_at(view(R"JS(return centre($$("@panel-tab").find((b) => b.getAttribute("aria-label") === "Pages"));)JS"));
  Json thumb = view("const n = " + page_no + R"JS(;
    const t = await until(() => $(`@docview:not([hidden]) @thumb[data-page="${n - 1}"]`), 5000, "the page's thumbnail");
    await frames(3);
    const strip = t.closest(".thumbs").getBoundingClientRect(), r = t.getBoundingClientRect();
    return { inside: r.top >= strip.top - 1 && r.bottom <= strip.bottom + 1, current: t.classList.contains("current") };)JS");
  EXPECT_EQ(thumb["inside"], true) << thumb.dump();
  EXPECT_EQ(thumb["current"], true) << thumb.dump();
  click_at(view(R"JS(return centre($$("@panel-tab").find((b) => b.getAttribute("aria-label") === "Outline"));)JS"));

  ASSERT_NO_FATAL_FAILURE(keys("Left", {"Alt_L"}));
  EXPECT_EQ(view("await until(() => pageBox() === '1', 5000, 'back').catch(() => 0); return pageBox();"), "1");
  ASSERT_NO_FATAL_FAILURE(keys("Right", {"Alt_L"}));
  EXPECT_EQ(view("await until(() => pageBox() === " + Json(page_no).dump() + ", 5000, 'forward').catch(() => 0);"
                 "return pageBox();"),
            page_no);

  // The panel's edge dragged 150 px to the right.
  Json edge = view(R"JS(const g = $("@docview:not([hidden]) @side-resize"); return { ...centre(g),
                        width: $("@docview:not([hidden]) @sidepanel").getBoundingClientRect().width };)JS");
  ASSERT_TRUE(edge.is_object());
  auto [ex, ey] = on_screen(edge["x"].get<double>(), edge["y"].get<double>());
  x_.drag(ex, ey, ex + 150, ey);
  Json wider = view(R"JS(await frames(3); return $("@docview:not([hidden]) @sidepanel").getBoundingClientRect().width;)JS");
  EXPECT_NEAR(wider.get<double>(), edge["width"].get<double>() + 150, 6);
  shot("wider-panel");

  // An entry whose destination names a place low on its page ("Baz" of
  // pdflatex-outline.pdf: 492 points down page 2) shows that place at the
  // top of the view, not the top of the page.
  app_.answer_dialog("plugin:dialog|open", Json::array({qv::test::real_fixture("pdflatex-outline.pdf").string()}));
  ASSERT_NO_FATAL_FAILURE(keys("o", {"Control_L"}));
  ASSERT_EQ(view("await until(() => activeTab() === 'pdflatex-outline.pdf' && drawn(0), 20000, 'the second document');"
                 "return true;"),
            Json(true));
  click_at(view(R"JS(return centre($$("@docview:not([hidden]) @panel-tab").find((b) => b.getAttribute("aria-label") === "Outline"));)JS"));
  Json baz = view(R"JS(
    const row = await until(() => $$("@docview:not([hidden]) @outline-body @tree-row").find((r) => r.textContent.startsWith("Baz")),
                            10000, "the entry Baz");
    return centre(row.querySelector(testid("@tree-title")));)JS");
  click_at(baz);
  Json place = view(R"JS(
    await until(() => pageBox() === "2" || pageBox() === "3", 10000, "the place");
    await frames(4);
    const v = viewer().getBoundingClientRect(), p = pageEl(1).getBoundingClientRect(), k = p.width / 595.276;
    return { offset: p.top + 492.313 * k - v.top };)JS");
  ASSERT_TRUE(place.is_object());
  EXPECT_NEAR(place["offset"].get<double>(), 8, 4) << "the destination is at the top of the view";
  shot("outline-place");
}

// A page moved by dragging its thumbnail, then the outline opened, both with
// the mouse through X: the move is made (the relisting of annotations that
// follows every edit is read in turns, behind what the reader asks for), the
// outline shows, and its entries lead to the pages where the move put them.
TEST_F(ViewEndToEnd, PageDraggedThenOutlineOpenedShowsWhereTheEntriesLeadNow) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "sections.pdf";
  std::vector<qv::test::TestOutlineEntry> outline;
  for (int i = 0; i < 40; ++i) outline.push_back({"Section " + std::to_string(i + 1), i});
  qv::test::write_file(file, qv::test::make_pages_pdf(qv::test::numbered_pages(40), outline));
  ASSERT_NO_FATAL_FAILURE(open_document("drag-outline", file.string(), true));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  auto point = [&](const Json& at) {
    EXPECT_TRUE(at.is_object()) << at.dump();
    return at.is_object() ? on_screen(at["x"].get<double>(), at["y"].get<double>()) : std::pair<int, int>{0, 0};
  };

  // The fourth page's thumbnail dragged above the first.
  Json drag = view(R"JS(
    const thumb = (n) => $(`@docview:not([hidden]) @thumb[data-page="${n}"]`);
    await until(() => thumb(3), 10000, "the thumbnails");
    const first = thumb(0).getBoundingClientRect();
    return { from: centre(thumb(3)), to: { x: first.left + first.width / 2, y: first.top + 4 } };)JS");
  ASSERT_TRUE(drag.is_object());
  const size_t mark = app_.call_count();
  auto [fx, fy] = point(drag["from"]);
  auto [tx, ty] = point(drag["to"]);
  x_.drag(fx, fy, tx, ty, 16);
  auto moved = app_.wait_answered("pdf_pages_reorder", mark);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_EQ((*moved)["answer"], "ok") << moved->dump();
  std::vector<int> order = {3, 0, 1, 2};
  for (int i = 4; i < 40; ++i) order.push_back(i);
  EXPECT_EQ((*moved)["args"]["order"], Json(order));

  auto [ox, oy] = point(view(R"JS(return centre($$("@panel-tab").find((b) => b.getAttribute("aria-label") === "Outline"));)JS"));
  x_.click(ox, oy);
  Json rows = view(R"JS(
    await until(() => $$("@docview:not([hidden]) @outline-body @tree > li > @tree-row").length >= 5, 20000, "the outline");
    return $$("@docview:not([hidden]) @outline-body @tree > li > @tree-row").slice(0, 5).map((r) =>
      r.querySelector(testid("@tree-title")).textContent + " " + r.querySelector(testid("@tree-page")).textContent);)JS");
  EXPECT_EQ(rows, Json({"Section 1 2", "Section 2 3", "Section 3 4", "Section 4 1", "Section 5 5"}));
  shot("outline-after-move");

  // The outline was read after the move, and the listing the move set off answered.
  auto read = app_.wait_answered("pdf_outline", mark);
  ASSERT_TRUE(read) << read.error();
  EXPECT_GE((*read)["started"].get<double>(), (*moved)["ended"].get<double>());
  Json listing = answered_after("pdf_annotate_list", *moved);
  EXPECT_EQ(listing["answer"], "ok") << listing.dump();
}

// A document asks for its first page as soon as the engine has opened it:
// the engine draws it while the page view is built and laid out, where it
// was asked for only after that. The view then takes that request over: one
// render of the first page's part, none withdrawn, and the page on the
// screen. Both roads: the file named at launch (no view shown yet: the size
// comes from a bare view measured in the workspace) and a document opened
// (Ctrl+O through X) beside one shown (the size of that one's view).
TEST_F(ViewEndToEnd, FirstPageIsAskedForWhileTheViewIsBuilt) {
  const std::string a = qv::test::real_fixture("reportlab-userguide.pdf").string();
  qv::test::TempDir folder;
  const std::filesystem::path b = folder / "beside.pdf";
  qv::test::write_file(b, qv::test::make_pdf({.pages = 30, .text = "Page {n} opened beside the guide"}));
  // The renders of the document at `path` from call `mark` on: the first is
  // of page 1, visible, asked once and never withdrawn.
  auto expect_one_first_render = [&](size_t mark, const std::string& path, const char* which) {
    int id = 0;
    for (const Json& call : app_.calls(mark, {"pdf_open"}))
      if (call["args"]["path"] == path && call["answer"] == "ok") id = call["value"]["id"];
    ASSERT_GT(id, 0) << which;
    Json first;
    int same = 0;
    std::set<int64_t> cancelled;
    for (const Json& call : app_.calls(mark, {"pdf_render", "pdf_render_cancel"})) {
      const Json& args = call["args"];
      if (call["cmd"] == "pdf_render_cancel") {
        for (const Json& t : args.value("tickets", Json::array())) cancelled.insert(t.get<int64_t>());
        continue;
      }
      if (args.value("doc", 0) != id) continue;
      if (first.is_null()) first = args;
      if (args["page"] == first["page"] && args["scale"] == first["scale"] && args["tile"] == first["tile"]) ++same;
    }
    ASSERT_TRUE(first.is_object()) << "no render of " << which;
    EXPECT_EQ(first["page"], 0) << which << ": " << first.dump();
    EXPECT_EQ(first["priority"], "visible") << which << ": " << first.dump();
    EXPECT_EQ(same, 1) << which << ": the view asked again for the image asked for before it was built: "
                       << first.dump();
    EXPECT_FALSE(cancelled.contains(first["ticket"].get<int64_t>()))
        << which << ": the early request was withdrawn: " << first.dump();
  };

  ASSERT_NO_FATAL_FAILURE(launch("first-early", {a}));
  Json launched = page(R"JS(await until(() => window.__qvTest.firstPaint, 60000, "the first document");
    const first = (name) => performance.getEntriesByName(name).at(0)?.startTime ?? null;
    return { asked: first("qv-first-render-asked"), built: first("qv-view-built") };)JS");
  ASSERT_TRUE(launched["asked"].is_number() && launched["built"].is_number()) << launched.dump();
  EXPECT_LT(launched["asked"].get<double>(), launched["built"].get<double>())
      << "the file named at launch: its first page is asked for before the view is built: " << launched.dump();
  ASSERT_NO_FATAL_FAILURE(expect_one_first_render(0, a, "the file named at launch"));

  app_.answer_dialog("plugin:dialog|open", b.string());
  // Each frame until the one that first shows the new document notes
  // whether its first page is drawn in it.
  ASSERT_EQ(view(R"JS(const seen = {};
    window.__qvBesideFirstFrame = seen;
    const watch = () => {
      if (activeTab() === "beside.pdf" && viewer()) seen.drawn = drawn(0);
      else requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    return true;)JS"),
            Json(true));
  const size_t mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("o", {"Control_L"}));
  Json shown = view(R"JS(await until(() => activeTab() === "beside.pdf" && drawn(0), 30000, "the second document drawn");
    await frames(1);
    const last = (name) => performance.getEntriesByName(name).at(-1)?.startTime ?? null;
    return { asked: last("qv-first-render-asked"), built: last("qv-view-built"),
             waitedOut: last("qv-first-image-waited-out") !== null,
             firstFrameDrawn: window.__qvBesideFirstFrame.drawn ?? null };)JS");
  ASSERT_TRUE(shown["asked"].is_number() && shown["built"].is_number()) << shown.dump();
  EXPECT_LT(shown["asked"].get<double>(), shown["built"].get<double>())
      << "the first page is asked for before the view is built: " << shown.dump();
  // Unless its image took longer than the view waits for it, the new view
  // is first painted with its first page drawn, not empty.
  if (!shown["waitedOut"].get<bool>()) {
    EXPECT_EQ(shown["firstFrameDrawn"], Json(true)) << "the first frame of the new view: " << shown.dump();
  }
  ASSERT_NO_FATAL_FAILURE(expect_one_first_render(mark, b.string(), "the document opened beside"));
  EXPECT_GT(page_ink("second-first-page"), 0.005) << "the second document's first page is on the screen";
}

}  // namespace
}  // namespace qv::e2e
