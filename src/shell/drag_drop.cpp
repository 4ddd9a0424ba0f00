/*
 * Turns a drop of files on a widget into a callback with their local paths. Three signal handlers
 * share one DropWatch: received data fills it while the drag is under way, motion empties it when
 * another drag appears, and the drop consumes it. A drop with no remembered paths is left to the
 * widget's own handling.
 */
#include "shell/drag_drop.h"

namespace qv::shell {

std::vector<std::string> paths_from_uris(const char* const* uris) {
  std::vector<std::string> paths;
  // A null list gives an empty result, like a list with no entries.
  for (const char* const* it = uris; it && *it; ++it) {
    gchar* path = g_filename_from_uri(*it, nullptr, nullptr);
    if (!path) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

namespace {

struct DropWatch {
  DropHandler on_drop;
  // The files of the drag in progress, learnt when the web view asks for the
  // drag's data as it enters.
  GdkDragContext* context = nullptr;
  std::vector<std::string> paths;
};

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  watch->context = context;
  watch->paths = paths_from_uris(uris);
  g_strfreev(uris);
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  // Another context means another drag, so paths remembered from the last one must not be
  // delivered with it.
  if (watch->context != context) {
    watch->context = nullptr;
    watch->paths.clear();
  }
  return FALSE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  if (watch->context != context || watch->paths.empty()) return FALSE;
  std::vector<std::string> paths = std::move(watch->paths);
  watch->context = nullptr;
  watch->paths.clear();
  gtk_drag_finish(context, TRUE, FALSE, time);
  watch->on_drop(std::move(paths), x, y);
  return TRUE;
}

}  // namespace

void watch_file_drops(GtkWidget* widget, DropHandler on_drop) {
  // The widget's object data owns the watch and deletes it with the widget, so the handlers can
  // hold a plain pointer.
  auto* watch = new DropWatch{std::move(on_drop)};
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data_received), watch);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), watch);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), watch);
  g_object_set_data_full(G_OBJECT(widget), "qv-drop-watch", watch,
                         [](gpointer p) { delete static_cast<DropWatch*>(p); });
}

}  // namespace qv::shell
