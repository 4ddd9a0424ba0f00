#include "window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::e2e {

namespace {

// Whether a window manager has announced itself on the root window (the
// check window of the desktop conventions that GTK looks for).
bool managed(Display* display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                  &count, &after, &data) == Success &&
               type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

std::expected<void, std::string> WindowManager::start() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected("no X display");
  if (managed(display)) {
    XCloseDisplay(display);
    return std::unexpected("a window manager already runs on the display");
  }
  // No key shortcuts of its own (its default set takes F11, Alt+Tab, Alt+N …
  // before the application sees them): every key reaches the window.
  std::vector<std::string> args{"matchbox-window-manager", "-use_cursor", "no", "-kbdconfig", "/dev/null"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    XCloseDisplay(display);
    return std::unexpected("matchbox-window-manager cannot be started (scripts/setup installs it)");
  }
  pid_ = pid;
  bool ready = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !ready && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    ready = managed(display);
  }
  XCloseDisplay(display);
  if (!ready) return std::unexpected("matchbox-window-manager did not take the screen");
  return {};
}

WindowManager::~WindowManager() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace qv::e2e
