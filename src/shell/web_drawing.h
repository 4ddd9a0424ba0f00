#pragma once
// How the window's web view draws: composited on a GPU, or painted by WebKit
// in ordinary memory. Decided once, before GTK starts, because what GTK and
// WebKit prepare at their start depends on it.

namespace qv::shell {

// Whether the web view composites its layers: where the web process can
// reach a GPU (a DRM render node it may open). QV_WEB_COMPOSITING=1 (or 0)
// decides instead.
bool web_view_composites();

// Lives from just before gtk_init until the web process has been started.
// Without compositing nothing in the window draws with GL, yet at start-up
// GDK's X11 backend loads the system's GL driver to probe GLX (on a machine
// without a GPU, Mesa's software renderer with LLVM: some 130 ms of
// gtk_init), and WebKit then sets up its own EGL display as well. So GDK is
// told not to use GL (GDK_GL=disable) and WebKit not to composite at all
// (WEBKIT_DISABLE_COMPOSITING_MODE=1: the view would not anyway; without it
// WebKit warns that GDK has no GL). WebKit's EGL display is then set up when
// the web process is started, after the network process, which so gets a
// head start: the web process waited for it. The variables are taken back
// once the web process runs, so that nothing started later (the browser an
// opened link starts, an installer) inherits them; a value of the user's own
// is never replaced.
class WebDrawingStart {
 public:
  WebDrawingStart();
  ~WebDrawingStart();
  WebDrawingStart(const WebDrawingStart&) = delete;
  WebDrawingStart& operator=(const WebDrawingStart&) = delete;

  // After the web process has been started: takes the variables back.
  void web_started();

 private:
  bool gdk_gl_set_ = false;
  bool compositing_mode_set_ = false;
};

}  // namespace qv::shell
