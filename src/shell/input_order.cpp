#include "shell/input_order.h"

#include <cmath>
#include <cstddef>
#include <string>

namespace qv::shell {

namespace {

// How long held presses wait for the page without hearing of a key handled.
// The page counts every key it is given, so this is reached only when it
// cannot say so (a page without the bridge, one frozen for this long): the
// presses then go on rather than wait for ever, and the counts start again.
// A page drawing a field's new value at a load of 30 on 8 cores took more
// than 2 s for one key.
constexpr guint kPatienceMs = 15000;

// What may move the keyboard elsewhere in the page. Moves and the wheel go
// on at once, unless something is already held, whose order they keep.
bool is_press_or_release(const GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      return true;
    default:
      return false;
  }
}

}  // namespace

InputOrder::InputOrder(WebKitWebView* view, WebKitUserContentManager* content) : view_(view), content_(content) {
  g_object_ref(content_);
  const std::string signal = std::string("script-message-received::") + kHandler;
  count_handler_ = g_signal_connect(content_, signal.c_str(), G_CALLBACK(&InputOrder::on_count), this);
  GtkWidget* widget = GTK_WIDGET(view_);
  // Before WebKit's own handler, which takes every key it is given; after it
  // run only for keys it did not take, and for the keys it gives back to the
  // window once the page has left them unhandled (seen a second time here).
  for (const char* name : {"key-press-event", "key-release-event"}) {
    handlers_.push_back(g_signal_connect(widget, name, G_CALLBACK(&InputOrder::on_key_before), this));
    handlers_.push_back(g_signal_connect_after(widget, name, G_CALLBACK(&InputOrder::on_key_after), this));
  }
  for (const char* name : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"})
    handlers_.push_back(g_signal_connect(widget, name, G_CALLBACK(&InputOrder::on_pointer), this));
}

InputOrder::~InputOrder() {
  if (patience_) g_source_remove(patience_);
  for (GdkEvent* event : held_) gdk_event_free(event);
  for (gulong id : handlers_) g_signal_handler_disconnect(view_, id);
  g_signal_handler_disconnect(content_, count_handler_);
  g_object_unref(content_);
}

void InputOrder::restart() {
  given_ = seen_ = 0;
  release(true);
}

gboolean InputOrder::on_key_before(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  // A key typed after a press still held waits behind it. (A key WebKit
  // gives back to the window, unhandled, comes here again; held, it is
  // handed on after the same keys as it would have been.)
  if (!self->replaying_ && !self->held_.empty()) {
    self->held_.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }
  ++self->given_;
  return FALSE;
}

gboolean InputOrder::on_key_after(GtkWidget*, GdkEventKey*, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->given_ > 0) --self->given_;
  if (!self->replaying_ && !self->keys_pending() && !self->held_.empty()) self->release();
  return FALSE;
}

gboolean InputOrder::on_pointer(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->replaying_) return FALSE;
  if (self->held_.empty() && (!is_press_or_release(event) || !self->keys_pending())) return FALSE;
  self->held_.push_back(gdk_event_copy(event));
  if (!self->patience_) self->arm_patience();
  return TRUE;
}

void InputOrder::on_count(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_number(value)) return;
  const double count = jsc_value_to_double(value);
  if (!std::isfinite(count) || count < 0) return;
  const auto seen = static_cast<uint64_t>(count);
  if (seen <= self->seen_) return;
  self->seen_ = seen;
  if (self->held_.empty() || self->replaying_) return;
  if (!self->keys_pending()) {
    self->release();
  } else {
    // The page is taking the keys: it is given the time it needs for the rest.
    self->arm_patience();
  }
}

void InputOrder::arm_patience() {
  if (patience_) g_source_remove(patience_);
  patience_ = g_timeout_add(kPatienceMs, &InputOrder::on_patience, this);
}

gboolean InputOrder::on_patience(gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  self->patience_ = 0;
  // The counts no longer agree: they start again from here.
  self->seen_ = self->given_;
  self->release();
  return G_SOURCE_REMOVE;
}

void InputOrder::release(bool all) {
  if (patience_) {
    g_source_remove(patience_);
    patience_ = 0;
  }
  if (replaying_) return;
  replaying_ = true;
  size_t done = 0;
  for (; done < held_.size(); ++done) {
    GdkEvent* event = held_[done];
    if (!all && is_press_or_release(event) && keys_pending()) break;
    // Through GTK as it first came, so that the web view takes it as any
    // other (a key handed on here is counted by on_key_before).
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(done));
  replaying_ = false;
  if (!held_.empty()) arm_patience();
}

}  // namespace qv::shell
