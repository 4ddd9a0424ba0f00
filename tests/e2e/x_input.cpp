/*
 * Sends pointer and key input as XTEST fake events over one X connection, opened by the
 * constructor and closed by the destructor. When the display can't be opened or has no XTEST,
 * display_ is null and the gesture and key methods do nothing, so a caller learns of it only from
 * ready(). Pointer gestures are built from move() and button events, with a flush() after each.
 * Key methods turn names into keysyms for send_key(), which only queues the event, so its callers
 * must flush or sync afterwards.
 */
#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace qv::e2e {

namespace {

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }

}  // namespace

XInput::XInput() {
  Display* display = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (display && !XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    display = nullptr;
  }
  display_ = display;
}

XInput::~XInput() {
  if (display_) XCloseDisplay(display_);
}

// XSync waits until the server has handled what was queued, and False keeps received events in the
// queue. The pause then gives the window a moment to react. Callers check display_ first.
void XInput::flush() {
  XSync(display_, False);
  pause_briefly();
}

void XInput::move(int x, int y) {
  if (!display_) return;
  // Screen -1 is the one the pointer is on. The last argument is a delay, and CurrentTime is 0, so
  // the event goes at once.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  flush();
}

void XInput::click(int x, int y, int button) {
  if (!display_) return;
  move(x, y);
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
  flush();
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  flush();
}

void XInput::drag(int x0, int y0, int x1, int y1, int steps) {
  if (!display_) return;
  move(x0, y0);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  flush();
  // Multiplying before dividing keeps the integer steps even and ends exactly on the target: 0 to
  // 100 in 12 steps gives 8, 16, 25 and so on to 100.
  for (int i = 1; i <= steps; ++i) move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  flush();
}

void XInput::stroke(const std::vector<std::pair<int, int>>& points, int steps) {
  if (!display_ || points.empty()) return;
  move(points[0].first, points[0].second);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  flush();
  for (size_t k = 1; k < points.size(); ++k) {
    auto [x0, y0] = points[k - 1];
    auto [x1, y1] = points[k];
    for (int i = 1; i <= steps; ++i) move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    // A hand rests a moment at a corner; a busy page then still sees it.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  flush();
}

// A keysym the keyboard map lacks has code 0 and is dropped silently. Only the key itself is sent,
// so a capital needs Shift held by the caller.
void XInput::send_key(unsigned long keysym, bool down) {
  KeyCode code = XKeysymToKeycode(display_, keysym);
  if (!code) return;
  XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
}

void XInput::key(const std::string& name, const std::vector<std::string>& held) {
  if (!display_) return;
  for (const std::string& mod : held) send_key(XStringToKeysym(mod.c_str()), true);
  KeySym sym = XStringToKeysym(name.c_str());
  send_key(sym, true);
  send_key(sym, false);
  // Modifiers are released in the reverse order of their pressing, after the key is up, so that it
  // is seen with all of them held.
  for (auto it = held.rbegin(); it != held.rend(); ++it) send_key(XStringToKeysym(it->c_str()), false);
  flush();
}

std::vector<std::string> XInput::key_names(const std::string& text) {
  std::vector<std::string> names;
  for (char c : text) names.push_back(c == ' ' ? "space" : c == '.' ? "period" : c == '\t' ? "Tab" : std::string(1, c));
  return names;
}

void XInput::burst(const std::vector<std::string>& names) {
  if (!display_) return;
  for (const std::string& name : names) {
    KeySym sym = XStringToKeysym(name.c_str());
    send_key(sym, true);
    send_key(sym, false);
  }
  flush();
}

void XInput::paced(const std::vector<std::string>& names, int gap_ms) {
  if (!display_) return;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    KeySym sym = XStringToKeysym(names[i].c_str());
    send_key(sym, true);
    send_key(sym, false);
    // Each key reaches the server before the next gap begins; otherwise the keys could wait in the
    // queue and arrive together.
    XSync(display_, False);
  }
}

void XInput::type(const std::string& text) {
  for (char c : text) {
    std::string name = c == ' ' ? "space" : c == '.' ? "period" : std::string(1, c);
    bool upper = c >= 'A' && c <= 'Z';
    key(name, upper ? std::vector<std::string>{"Shift_L"} : std::vector<std::string>{});
  }
}

std::vector<XInput::Box> XInput::popups() {
  std::vector<Box> out;
  if (!display_) return out;
  XSync(display_, False);
  Window root = DefaultRootWindow(display_);
  Window parent = 0, unused = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, root, &unused, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, children[i], &a)) continue;
    // Override-redirect windows bypass the window manager. Being children of the root, their
    // positions are already screen coordinates.
    if (a.map_state != IsViewable || !a.override_redirect) continue;
    out.push_back({a.x, a.y, a.width, a.height});
  }
  if (children) XFree(children);
  return out;
}

}  // namespace qv::e2e
