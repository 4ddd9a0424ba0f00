#pragma once
// A small window manager on the test's X display, for the one thing that
// needs one: full screen (`gtk_window_fullscreen` is only a request to the
// window manager, and with none running, as under xvfb-run, nothing
// happens). Started before the application, stopped when the owner goes.

#include <sys/types.h>

#include <expected>
#include <string>

namespace qv::e2e {

class WindowManager {
 public:
  WindowManager() = default;
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Starts matchbox-window-manager (windows under a title bar) and waits until it manages
  // the screen; the error says why not (not installed, another one runs).
  std::expected<void, std::string> start();

 private:
  pid_t pid_ = -1;
};

}  // namespace qv::e2e
