#pragma once
// Keeps the presses of the mouse behind the keys typed before them.
//
// WebKit hands the page one key at a time, the next only once the page has
// handled the last, and keeps the keys typed meanwhile in a queue of its
// own; a press of the mouse does not wait in that queue. So a click that
// came after a run of keys the page was still taking reached the page first:
// it moved the keyboard to a button or another field, and the keys typed
// before it landed there. Here every key the web view takes is counted, the
// page counts the keys it has been given (the bridge script posts its count
// to the "qvKeys" handler), and a press of a button waits until the page has
// had every key typed before it; what comes after the press, from the mouse
// or the keyboard, waits behind it, so that everything keeps its order.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <vector>

namespace qv::shell {

class InputOrder {
 public:
  // The name of the script-message handler the bridge script posts its
  // count to; whoever builds the view registers it.
  static constexpr const char* kHandler = "qvKeys";

  InputOrder(WebKitWebView* view, WebKitUserContentManager* content);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // A new document in the view: its page counts from nought.
  void restart();

 private:
  static gboolean on_key_before(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_key_after(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_pointer(GtkWidget*, GdkEvent*, gpointer);
  static void on_count(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean on_patience(gpointer);

  bool keys_pending() const { return given_ > seen_; }
  // Hands on what is held, in order, up to a press or release of a button
  // that keys handed on before it still precede (`all`: everything).
  void release(bool all = false);
  void arm_patience();

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  std::vector<gulong> handlers_;
  gulong count_handler_ = 0;
  // Key presses and releases the web view took, and of those the page has had.
  uint64_t given_ = 0;
  uint64_t seen_ = 0;
  // Events held back, in the order they came.
  std::vector<GdkEvent*> held_;
  bool replaying_ = false;
  guint patience_ = 0;
};

}  // namespace qv::shell
