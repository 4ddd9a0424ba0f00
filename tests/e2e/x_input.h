#pragma once
// Mouse and keys sent through the X server (the XTEST extension), as a
// person's devices send them: the window gets the events WebKitGTK really
// turns into DOM events, with the key codes and names it really reports.

#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace qv::e2e {

class XInput {
 public:
  XInput();
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  bool ready() const { return display_ != nullptr; }
  // Screen coordinates.
  void move(int x, int y);
  void click(int x, int y, int button = 1);
  // Presses at the first point, moves in steps and lets go at the second.
  void drag(int x0, int y0, int x1, int y1, int steps = 12);
  // Presses at the first point, moves through the others in steps, and lets go at the last.
  void stroke(const std::vector<std::pair<int, int>>& points, int steps = 6);
  // A key by its X name ("Tab", "End", "q", "Left") with modifiers held
  // ("Control_L", "Shift_L", "Alt_L").
  void key(const std::string& name, const std::vector<std::string>& held = {});
  // Plain text, one key per character (letters, digits, space and '.').
  void type(const std::string& text);
  // Keys by their X names ("a", "Tab", "space") sent one after another with
  // no pause at all, then flushed once: a fast typist's burst, which reaches
  // the window faster than the page can answer each key.
  void burst(const std::vector<std::string>& names);
  // Keys by their X names at a typist's steady pace, `gap_ms` from one to
  // the next (the rhythm whose cost the window is measured by).
  void paced(const std::vector<std::string>& names, int gap_ms);
  // The key names that type lower-case text; '\t' is Tab.
  static std::vector<std::string> key_names(const std::string& text);

  // Windows shown over the others without the window manager (tooltips,
  // native popups), by their place on the screen.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::vector<Box> popups();

 private:
  void send_key(unsigned long keysym, bool down);
  void flush();

  _XDisplay* display_ = nullptr;
};

}  // namespace qv::e2e
