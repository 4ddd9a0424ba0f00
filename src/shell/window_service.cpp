// The window, app and event services: the queries and actions that a title
// bar drawn by the front end needs, the product's identity, and the events
// that the page listens to or sends itself.

#include <webkit2/webkit2.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "context/product.h"
#include "shell/shell.h"

namespace qv::shell {

namespace {

GtkWindow* window_of(Shell& shell) { return shell.main_window().window(); }

// GTK gives this as a whole number, so multiplying a logical size by it stays in integers.
int scale_of(Shell& shell) { return gtk_widget_get_scale_factor(GTK_WIDGET(window_of(shell))); }

// With a scale of 2, a logical 800 × 600 becomes 1600 × 1200.
Json size_json(int width, int height, int scale) { return Json{{"width", width * scale}, {"height", height * scale}}; }
Json position_json(int x, int y, int scale) { return Json{{"x", x * scale}, {"y", y * scale}}; }

// A null monitor becomes JSON null, so callers can pass on what GDK gave them without checking it
// first.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  // The monitor's own factor, not the window's: with mixed screens each monitor is described in
  // its own scale. One whose logical x is 1920 reports 3840 at scale 2 and 1920 at scale 1.
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK may know no model. The null has to be caught here, because building a JSON string from a
  // null pointer is undefined.
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"size", size_json(geometry.width, geometry.height, scale)},
              {"position", position_json(geometry.x, geometry.y, scale)},
              {"workArea",
               {{"position", position_json(work.x, work.y, scale)}, {"size", size_json(work.width, work.height, scale)}}},
              {"scaleFactor", scale}};
}

GdkDisplay* display_of(Shell& shell) { return gtk_widget_get_display(GTK_WIDGET(window_of(shell))); }

// The default seat's pointer, whose position GDK gives in logical screen coordinates, not relative
// to the window.
GdkDevice* pointer_of(Shell& shell) { return gdk_seat_get_pointer(gdk_display_get_default_seat(display_of(shell))); }

// Dark if either sign says so: the application's preference for dark, or a theme name with a dark
// suffix. "Adwaita-dark" is lowered to "adwaita-dark" and matches; plain "Adwaita" without the
// preference gives "light".
std::string theme_of(Shell& shell) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window_of(shell)));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // The name comes back as a copy that the caller owns, hence the g_free below once it is in a
  // std::string. The closing nullptr ends the property list.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  // Lowered so that the suffix test ignores case. The cast to unsigned char matters: tolower is
  // undefined for the negative values that bytes above 127 have where char is signed.
  for (char& c : theme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark") ? "dark" : "light";
}

// A window command: checks the label, runs, answers its value.
void window_command(ServiceMap& services, const char* name, std::function<Json(Shell&, ServiceRequest&)> body) {
  // The key is the prefix plus the name, such as "plugin:window|minimize"; registering a name
  // twice would replace the first handler. The body is captured by value, since the handler
  // outlives this call.
  services[std::string("plugin:window|") + name] = [body](Shell& shell, ServiceRequest& request) {
    if (!check_window_label(shell, request)) return;
    Json value = body(shell, request);
    // A body may have replied by itself: destroy does so before the window goes,
    // monitor_from_point when an argument is wrong. Its returned null is then dropped, so that a
    // request gets no second answer.
    if (!request.reply->answered()) request.reply->ok(value);
  };
}

// Unlike window_command, this checks no label and does not hand the request to the body, so an app
// command cannot read arguments or reply with an error of its own.
void app_command(ServiceMap& services, const char* name, std::function<Json(Shell&)> body) {
  services[std::string("plugin:app|") + name] = [body](Shell& shell, ServiceRequest& request) {
    request.reply->ok(body(shell));
  };
}

// What the title bar's buttons and drag area ask of the window.
void add_window_actions(ServiceMap& services) {
  window_command(services, "minimize", [](Shell& shell, ServiceRequest&) {
    gtk_window_iconify(window_of(shell));
    return Json(nullptr);
  });
  window_command(services, "toggle_maximize", [](Shell& shell, ServiceRequest&) {
    shell.main_window().toggle_maximize();
    return Json(nullptr);
  });
  window_command(services, "internal_toggle_maximize", [](Shell& shell, ServiceRequest&) {
    // A window of fixed size is left alone and the page still gets null, as after a toggle. The
    // plain toggle_maximize above makes no such test.
    if (gtk_window_get_resizable(window_of(shell))) shell.main_window().toggle_maximize();
    return Json(nullptr);
  });
  window_command(services, "set_fullscreen", [](Shell& shell, ServiceRequest& request) {
    // Without a usable value the window keeps its present state; the title below is handled the
    // same way.
    if (auto value = bool_arg(request, "value")) shell.main_window().set_fullscreen(*value);
    return Json(nullptr);
  });
  window_command(services, "set_title", [](Shell& shell, ServiceRequest& request) {
    if (auto value = string_arg(request, "value")) gtk_window_set_title(window_of(shell), value->c_str());
    return Json(nullptr);
  });
  window_command(services, "close", [](Shell& shell, ServiceRequest&) {
    shell.request_close();
    return Json(nullptr);
  });
  window_command(services, "destroy", [](Shell& shell, ServiceRequest& request) {
    // Answered first: the page is gone once the window is.
    request.reply->ok(nullptr);
    // The null returned after this only satisfies the body's signature: window_command sees that
    // the request is answered and ignores it.
    shell.destroy_window();
    return Json(nullptr);
  });
  window_command(services, "start_dragging", [](Shell& shell, ServiceRequest&) {
    // Called on a press in the front end's title bar: the window manager
    // takes over the move from where the pointer is now.
    int x = 0, y = 0;
    // These are logical screen coordinates, which is what the move drag expects, so they are not
    // multiplied by the scale as the answers to the page are.
    gdk_device_get_position(pointer_of(shell), nullptr, &x, &y);
    // Button 1 is the primary mouse button. The press reached the page rather than this code, so
    // there is no event time to pass and GDK_CURRENT_TIME takes its place.
    gtk_window_begin_move_drag(window_of(shell), 1, x, y, GDK_CURRENT_TIME);
    return Json(nullptr);
  });
}

// The window's state, answered from GTK or the configuration as it stands.
void add_window_state_queries(ServiceMap& services) {
  window_command(services, "is_maximized", [](Shell& shell, ServiceRequest&) { return Json(shell.main_window().is_maximized()); });
  window_command(services, "is_fullscreen", [](Shell& shell, ServiceRequest&) { return Json(shell.main_window().is_fullscreen()); });
  window_command(services, "is_minimized", [](Shell& shell, ServiceRequest&) { return Json(shell.main_window().is_minimized()); });
  window_command(services, "is_focused", [](Shell& shell, ServiceRequest&) { return Json(shell.main_window().is_focused()); });
  window_command(services, "is_visible", [](Shell& shell, ServiceRequest&) {
    // GTK's gboolean is an int. Without the cast the page would receive the number 1 instead of
    // true; the same holds for the casts below.
    return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_of(shell)))));
  });
  window_command(services, "is_enabled", [](Shell& shell, ServiceRequest&) {
    return Json(static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(window_of(shell)))));
  });
  window_command(services, "is_decorated", [](Shell& shell, ServiceRequest&) {
    return Json(static_cast<bool>(gtk_window_get_decorated(window_of(shell))));
  });
  window_command(services, "is_resizable", [](Shell& shell, ServiceRequest&) {
    return Json(static_cast<bool>(gtk_window_get_resizable(window_of(shell))));
  });
  // Fixed answers that do not look at the window, so is_maximizable stays true even when
  // is_resizable is false.
  for (const char* name : {"is_maximizable", "is_minimizable", "is_closable"})
    window_command(services, name, [](Shell&, ServiceRequest&) { return Json(true); });
  window_command(services, "is_always_on_top", [](Shell& shell, ServiceRequest&) {
    // Read from the first configured window, not from GTK, so a change made while running does not
    // show here. The configuration must list at least one window, as front() needs an element.
    return Json(shell.context().config.app.windows.front().always_on_top);
  });
  window_command(services, "title", [](Shell& shell, ServiceRequest&) {
    const char* title = gtk_window_get_title(window_of(shell));
    // GTK returns null while no title is set; the page gets an empty string then.
    return Json(title ? title : "");
  });
  window_command(services, "theme", [](Shell& shell, ServiceRequest&) { return Json(theme_of(shell)); });
}

// Sizes and positions, in device pixels: the page measures in those, GTK in
// logical ones, hence the scale on every answer.
void add_window_geometry_queries(ServiceMap& services) {
  window_command(services, "scale_factor", [](Shell& shell, ServiceRequest&) { return Json(scale_of(shell)); });
  // Both names share one answer. GTK's size leaves out a frame drawn by the window manager, so the
  // outer size does not count it either.
  for (const char* name : {"inner_size", "outer_size"}) {
    window_command(services, name, [](Shell& shell, ServiceRequest&) {
      int width = 0, height = 0;
      gtk_window_get_size(window_of(shell), &width, &height);
      return size_json(width, height, scale_of(shell));
    });
  }
  // Both names answer with the single position that GTK reports. Wayland does not tell clients
  // where their windows are, so the value means little there.
  for (const char* name : {"inner_position", "outer_position"}) {
    window_command(services, name, [](Shell& shell, ServiceRequest&) {
      int x = 0, y = 0;
      gtk_window_get_position(window_of(shell), &x, &y);
      return position_json(x, y, scale_of(shell));
    });
  }
  window_command(services, "cursor_position", [](Shell& shell, ServiceRequest&) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer_of(shell), nullptr, &x, &y);
    // The pointer's screen position is multiplied by the window's scale, whichever monitor the
    // pointer is on. monitor_from_point divides by the same factor, so a position from here can be
    // handed back to it.
    return position_json(x, y, scale_of(shell));
  });
  window_command(services, "current_monitor", [](Shell& shell, ServiceRequest&) {
    // The GdkWindow exists only once the widget is realized; before that there is no monitor to
    // look up and the answer is null.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_of(shell)));
    return gdk ? monitor_json(gdk_display_get_monitor_at_window(display_of(shell), gdk)) : Json(nullptr);
  });
  window_command(services, "primary_monitor", [](Shell& shell, ServiceRequest&) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display_of(shell));
    // A display need not name a primary monitor. The first one stands in for it, and with no
    // monitors at all the pointer stays null and monitor_json answers null.
    if (!monitor && gdk_display_get_n_monitors(display_of(shell)) > 0) monitor = gdk_display_get_monitor(display_of(shell), 0);
    return monitor_json(monitor);
  });
  window_command(services, "available_monitors", [](Shell& shell, ServiceRequest&) {
    // Created as an array from the start, so that a display without monitors answers [] and not
    // null.
    Json list = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display_of(shell)); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display_of(shell), i)));
    return list;
  });
  window_command(services, "monitor_from_point", [](Shell& shell, ServiceRequest& request) {
    const Json* x = optional_arg(request, "x");
    const Json* y = optional_arg(request, "y");
    // A value that is not a number counts as missing. The error names one key only, x before y: if
    // both are absent it says "x", and "y" appears only when x is a number.
    if (!x || !y || !x->is_number() || !y->is_number()) {
      request.reply->err("command monitor_from_point missing required key " + std::string(!x || !x->is_number() ? "x" : "y"));
      return Json(nullptr);
    }
    int scale = scale_of(shell);
    // The page sends device pixels while GDK's rectangles are logical, so the point is divided by
    // the window's scale and the fraction dropped: 3841 at scale 2 becomes 1920.
    int px = static_cast<int>(x->get<double>() / scale), py = static_cast<int>(y->get<double>() / scale);
    for (int i = 0; i < gdk_display_get_n_monitors(display_of(shell)); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display_of(shell), i);
      GdkRectangle geometry;
      gdk_monitor_get_geometry(monitor, &geometry);
      // The left and top edges belong to the monitor, the right and bottom ones do not. With two
      // screens 1920 wide side by side, x 1919 is on the first and 1920 on the second. Where
      // rectangles overlap, the lower index wins.
      if (px >= geometry.x && py >= geometry.y && px < geometry.x + geometry.width && py < geometry.y + geometry.height)
        return monitor_json(monitor);
    }
    // A point outside every monitor is no error: the page gets null.
    return Json(nullptr);
  });
}

// The one window's identity among windows; mobile ones have more.
void add_window_identities(ServiceMap& services) {
  window_command(services, "get_all_windows", [](Shell& shell, ServiceRequest&) {
    return Json::array({shell.main_window().label()});
  });
  // Mobile-only identities: a desktop window has none.
  for (const char* name : {"activity_name", "scene_identifier"})
    window_command(services, name, [](Shell&, ServiceRequest&) { return Json(nullptr); });
}

// The product's identity; listeners of app events need no bookkeeping here.
void add_app_services(ServiceMap& services) {
  app_command(services, "name", [](Shell& shell) { return Json(shell.context().info.name); });
  app_command(services, "version", [](Shell& shell) { return Json(shell.context().config.version); });
  app_command(services, "identifier", [](Shell& shell) { return Json(shell.context().config.identifier); });
  app_command(services, "shell_version", [](Shell&) {
    // Asked of the WebKitGTK library that is loaded, so it is the version in use at run time and
    // not that of the headers the program was built with.
    return Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                std::to_string(webkit_get_micro_version()));
  });
  app_command(services, "bundle_type", [](Shell&) { return Json(nullptr); });
  app_command(services, "supports_multiple_windows", [](Shell&) { return Json(false); });
  for (const char* name : {"register_listener", "remove_listener"})
    app_command(services, name, [](Shell&) { return Json(nullptr); });
}

// Events: the bridge keeps which ones the page listens to, and the page may
// send one to itself (the main window being the only target).
void add_event_services(ServiceMap& services) {
  // Put straight into the map, without window_command, so event requests are not checked for a
  // window label.
  services["plugin:event|listen"] = [](Shell& shell, ServiceRequest& request) {
    if (auto event = string_arg(request, "event")) {
      shell.bridge().listen(*event);
      request.reply->ok(nullptr);
    }
  };
  services["plugin:event|unlisten"] = [](Shell& shell, ServiceRequest& request) {
    if (auto event = string_arg(request, "event")) {
      shell.bridge().unlisten(*event);
      request.reply->ok(nullptr);
    }
  };
  auto emit = [](Shell& shell, ServiceRequest& request) {
    auto event = string_arg(request, "event");
    if (!event) return;
    const Json* target = optional_arg(request, "target");
    const Json* payload = optional_arg(request, "payload");
    // No target means the main window. Otherwise the target must be a string equal to its label;
    // an object or another label sends nothing, yet the request is still answered with success.
    bool to_main = !target || (target->is_string() && target->get<std::string>() == shell.main_window().label());
    // A missing payload is delivered as JSON null.
    if (to_main) shell.bridge().emit(*event, payload ? *payload : Json(nullptr));
    request.reply->ok(nullptr);
  };
  // One handler serves both names: emit with a target honours it, and emit_to without one reaches
  // the main window.
  services["plugin:event|emit"] = emit;
  services["plugin:event|emit_to"] = emit;
}

}  // namespace

// The groups write distinct keys into the one map, so their order does not matter. A new command
// needs a name of its own under its prefix, or it silently replaces the existing handler.
void add_window_services(ServiceMap& services) {
  add_window_actions(services);
  add_window_state_queries(services);
  add_window_geometry_queries(services);
  add_window_identities(services);
  add_app_services(services);
  add_event_services(services);
}

}  // namespace qv::shell
