#pragma once
// Files dropped on the window reach the front end as the event
// "window://drag-drop" with their paths and the drop position: the page
// itself gets no file paths from a drop.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::shell {

inline constexpr const char* kDragDropEvent = "window://drag-drop";

// The local paths of the file URIs of a URI list; other URIs are left out.
std::vector<std::string> paths_from_uris(const char* const* uris);

using DropHandler = std::function<void(std::vector<std::string> paths, double x, double y)>;
// Watches drops of files on `widget` (the web view). Drops of anything else
// go on to the page as before.
void watch_file_drops(GtkWidget* widget, DropHandler on_drop);

}  // namespace qv::shell
