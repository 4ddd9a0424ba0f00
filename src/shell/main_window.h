#pragma once
// The main window: undecorated (the front end draws its title bar), with a
// thin invisible margin along its edges for resizing, sized and centred from
// the configuration, and tracking its normal geometry for the state file.

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "context/context.h"
#include "shell/window_state.h"

namespace qv::shell {

class MainWindow {
 public:
  MainWindow(const context::WindowConfig& config, const std::optional<context::IconImage>& icon, GtkWidget* content);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  const std::string& label() const { return label_; }

  // Applies the fields of a saved state that `flags` names. Before the window
  // is shown this sets its first geometry; afterwards it moves it.
  void apply_state(const WindowState& state, uint32_t flags);
  WindowState current_state() const;
  void show();
  bool is_maximized() const { return maximized_; }
  bool is_fullscreen() const { return fullscreen_; }
  bool is_minimized() const { return iconified_; }
  bool is_focused() const;
  bool is_destroyed() const { return destroyed_; }
  void toggle_maximize();
  void set_fullscreen(bool on);
  void present();

  // Asked when the window manager (or the front end) asks the window to
  // close: true lets it close.
  std::function<bool()> on_close_request;
  // After the window is gone.
  std::function<void()> on_destroyed;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
  void add_resize_margin(GtkOverlay* overlay);
  void update_margin_visibility();

  GtkWindow* window_ = nullptr;
  std::string label_;
  std::vector<GtkWidget*> margins_;
  bool resizable_ = true;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool iconified_ = false;
  bool shown_ = false;
  bool destroyed_ = false;
  // The last size and position while neither maximised nor full screen.
  int normal_width_ = 0, normal_height_ = 0, normal_x_ = 0, normal_y_ = 0;
  bool has_position_ = false;
};

}  // namespace qv::shell
