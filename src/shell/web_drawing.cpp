#include "shell/web_drawing.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace qv::shell {

namespace {

constexpr const char* kGdkGl = "GDK_GL";
constexpr const char* kCompositingMode = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Sets a variable the user has not set; answers whether it did.
bool set_if_unset(const char* name, const char* value) {
  if (std::getenv(name)) return false;
  return ::setenv(name, value, 0) == 0;
}

}  // namespace

// Without a GPU, composited layers are textures in ordinary memory drawn by
// a software GL renderer: each canvas and each layer is held twice (the
// painted pixels and the texture), which roughly doubled the web process's
// memory (435 MiB with one document open, 200 MiB of it GL), and it draws no
// faster than WebKit's own painting without compositing. The window tests
// use QV_WEB_COMPOSITING to check the composited path, which users with a
// GPU get, on a machine without one.
bool web_view_composites() {
  if (const char* forced = std::getenv("QV_WEB_COMPOSITING"); forced && *forced) return std::string_view(forced) != "0";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

WebDrawingStart::WebDrawingStart() {
  if (web_view_composites()) return;
  gdk_gl_set_ = set_if_unset(kGdkGl, "disable");
  compositing_mode_set_ = set_if_unset(kCompositingMode, "1");
}

WebDrawingStart::~WebDrawingStart() { web_started(); }

void WebDrawingStart::web_started() {
  if (gdk_gl_set_) ::unsetenv(kGdkGl);
  if (compositing_mode_set_) ::unsetenv(kCompositingMode);
  gdk_gl_set_ = compositing_mode_set_ = false;
}

}  // namespace qv::shell
