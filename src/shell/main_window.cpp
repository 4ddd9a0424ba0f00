/*
 * Builds the top-level window around the given content and follows what the window manager does
 * with it. Requests such as maximising only ask GTK; the flags change when the window-state signal
 * reports the new state, and the other methods read those flags. Configure events record the
 * geometry while the window is neither maximised nor full screen, and that record is what
 * current_state() returns. A saved state can be applied before show(), where it sets the first
 * geometry, or after it, where it changes the live window.
 */
#include "shell/main_window.h"

#include <algorithm>
#include <cmath>

namespace qv::shell {

namespace {

// Thickness of the invisible resize margin along the edges, and the length
// of its corner pieces, in logical pixels.
constexpr int kMargin = 5;
constexpr int kCorner = 14;

struct Edge {
  GdkWindowEdge edge;
  GtkAlign halign, valign;
  int width, height;  // -1: stretches
  const char* cursor;
};

// The corners follow the sides because overlay children added later lie on top, so a 14-pixel
// corner wins over the 5-pixel strips it overlaps. The signal handlers keep pointers to these
// entries, so the table must last as long as the program.
constexpr Edge kEdges[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kMargin, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kMargin, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kMargin, -1, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kMargin, -1, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kCorner, kCorner, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kCorner, kCorner, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kCorner, kCorner, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kCorner, kCorner, "se-resize"},
};

gboolean on_margin_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  // GTK also sends double and triple presses as events of their own; just the plain press of the
  // primary button starts a resize.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  const Edge* edge = static_cast<const Edge*>(data);
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(widget));
  // The drag is given root coordinates, since the window manager takes over the pointer and knows
  // nothing of the small box that was pressed.
  gtk_window_begin_resize_drag(window, edge->edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// Runs on realize because the box has no GdkWindow to carry a cursor before then. A cursor name
// the theme lacks gives null, and the pointer keeps its usual shape.
void on_margin_realize(GtkWidget* widget, gpointer data) {
  const Edge* edge = static_cast<const Edge*>(data);
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), edge->cursor);
  if (cursor) {
    gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
    g_object_unref(cursor);
  }
}

GdkPixbuf* pixbuf_from_icon(const context::IconImage& icon) {
  // Rows are tightly packed RGBA, four bytes a pixel: a 32 by 32 icon must hold exactly 4096
  // bytes. Any other length gives null, as the pixbuf would otherwise read beyond the data.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4) return nullptr;
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so neither
  // the icon nor the local reference has to outlive this call.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

MainWindow::MainWindow(const context::WindowConfig& config, const std::optional<context::IconImage>& icon,
                       GtkWidget* content)
    : label_(config.label), resizable_(config.resizable) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK holds its own reference to a top-level window and drops it on destroy. This one keeps
  // window_ a valid pointer until the destructor, even if the user closes the window first.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    // Width and height share one hint, so a missing half gets a value that does not limit: 0 for a
    // minimum, G_MAXSHORT for a maximum. A maximum width of 1200 alone becomes 1200 by 32767.
    if (config.min_width || config.min_height) {
      hints.min_width = static_cast<int>(config.min_width.value_or(0));
      hints.min_height = static_cast<int>(config.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
      hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  if (icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from_icon(*icon)) {
      gtk_window_set_icon(window_, pixbuf);
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
    }
  }
  // Gives current_state() a size to report before the first configure event.
  normal_width_ = static_cast<int>(config.width);
  normal_height_ = static_cast<int>(config.height);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  // With decorations the window manager provides the resize borders. In that case margins_ stays
  // empty and update_margin_visibility() has nothing to do.
  if (!config.decorations && config.resizable) add_resize_margin(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&MainWindow::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_window_state), this);
  if (config.maximized) gtk_window_maximize(window_);
  if (config.fullscreen) gtk_window_fullscreen(window_);
}

MainWindow::~MainWindow() {
  if (window_) {
    // Disconnected before the destroy, so that it cannot call on_destroyed or reach this
    // half-destroyed object through a signal.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

void MainWindow::add_resize_margin(GtkOverlay* overlay) {
  for (const Edge& edge : kEdges) {
    // An event box with a window of its own catches the pointer above the
    // web view and shows the resize cursor; it draws nothing.
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), TRUE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(box), TRUE);
    gtk_widget_set_app_paintable(box, TRUE);
    gtk_widget_set_halign(box, edge.halign);
    gtk_widget_set_valign(box, edge.valign);
    gtk_widget_set_size_request(box, edge.width, edge.height);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_margin_press), const_cast<Edge*>(&edge));
    g_signal_connect(box, "realize", G_CALLBACK(on_margin_realize), const_cast<Edge*>(&edge));
    g_signal_connect(box, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return TRUE; }), nullptr);
    gtk_overlay_add_overlay(overlay, box);
    margins_.push_back(box);
  }
}

// A maximised or full-screen window is not resized by its edges, and margins left visible would
// take clicks meant for the content beneath them.
void MainWindow::update_margin_visibility() {
  bool visible = resizable_ && !maximized_ && !fullscreen_;
  for (GtkWidget* margin : margins_) gtk_widget_set_visible(margin, visible);
}

void MainWindow::apply_state(const WindowState& state, uint32_t flags) {
  if ((flags & state_flags::kSize) && state.width > 0 && state.height > 0) {
    int width = state.width, height = state.height;
    if (shown_) gtk_window_resize(window_, width, height);
    else gtk_window_set_default_size(window_, width, height);
    // Recorded here as well as in on_configure, because a window not yet shown gets no configure
    // event to report the new size.
    normal_width_ = width;
    normal_height_ = height;
  }
  if (flags & state_flags::kPosition) {
    // Only a position on a connected monitor is restored; otherwise the
    // window stays centred.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    bool on_screen = false;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area;
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
      GdkRectangle win{state.x, state.y, std::max(state.width, 1), std::max(state.height, 1)};
      GdkRectangle overlap;
      // At least 40 by 40 pixels must lie in one monitor's work area. With a work area 1920 wide
      // starting at 0, an 800-wide window at x 1890 overlaps by 30 and is refused, while one at x
      // 1880 overlaps by 40 and passes.
      if (gdk_rectangle_intersect(&area, &win, &overlap) && overlap.width >= 40 && overlap.height >= 40) on_screen = true;
    }
    if (on_screen) {
      gtk_window_set_position(window_, GTK_WIN_POS_NONE);
      gtk_window_move(window_, state.x, state.y);
      normal_x_ = state.x;
      normal_y_ = state.y;
      has_position_ = true;
    }
  }
  if (flags & state_flags::kMaximized) {
    if (state.maximized) gtk_window_maximize(window_);
    else if (shown_) gtk_window_unmaximize(window_);
  }
  if (flags & state_flags::kFullscreen) {
    if (state.fullscreen) gtk_window_fullscreen(window_);
    else if (shown_) gtk_window_unfullscreen(window_);
  }
  // A saved "hidden" never hides the window: it would leave no way back to it.
  if ((flags & state_flags::kVisible) && state.visible && shown_) gtk_widget_show(GTK_WIDGET(window_));
}

// Width and height are the normal ones even while maximised: a window recorded at 1200 by 800
// still reports that size, with maximized set, so a later restore can return to it.
WindowState MainWindow::current_state() const {
  WindowState state;
  state.width = normal_width_;
  state.height = normal_height_;
  state.x = normal_x_;
  state.y = normal_y_;
  // Until a position has been recorded, GTK is asked for it, provided the window is realized.
  if (!has_position_ && gtk_widget_get_realized(GTK_WIDGET(window_))) {
    gtk_window_get_position(window_, &state.x, &state.y);
  }
  state.maximized = maximized_;
  state.fullscreen = fullscreen_;
  state.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  state.decorated = gtk_window_get_decorated(window_);
  return state;
}

void MainWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  shown_ = true;
  // gtk_widget_show_all has just shown the margins too, so they must be hidden again if the state
  // calls for it.
  update_margin_visibility();
}

bool MainWindow::is_focused() const { return gtk_window_is_active(window_); }

void MainWindow::toggle_maximize() {
  // maximized_ is not changed here; it follows when the window manager reports the new state, so a
  // second call before that repeats the same request.
  if (maximized_) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

void MainWindow::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(window_);
  else gtk_window_unfullscreen(window_);
}

void MainWindow::present() {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  bool close = !self->on_close_request || self->on_close_request();
  // GTK reads TRUE as "handled" and keeps the window open, hence the reversed answer. With no
  // callback set, the window closes.
  return close ? FALSE : TRUE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Set before the callback, so that is_destroyed() is already true inside it; the destructor also
  // reads it to avoid a second destroy.
  self->destroyed_ = true;
  if (self->on_destroyed) self->on_destroyed();
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->maximized_ && !self->fullscreen_) {
    self->normal_width_ = event->configure.width;
    self->normal_height_ = event->configure.height;
    // Taken from GTK rather than from the event, because this is the position gtk_window_move
    // expects back in apply_state(), window frame considered.
    gtk_window_get_position(self->window_, &self->normal_x_, &self->normal_y_);
    self->has_position_ = true;
  }
  // FALSE lets GTK's own configure handler run, which lays out the content for the new size.
  return FALSE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // new_window_state is the complete state, not just the bits that changed, so each flag can be
  // overwritten outright.
  self->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  self->iconified_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  self->update_margin_visibility();
  return FALSE;
}

}  // namespace qv::shell
