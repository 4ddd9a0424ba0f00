#pragma once
// The product's fixed configuration: the main window, the two
// content-security policies, the development and front-end locations, the
// packaging settings and the product information. Nothing here is read from
// files or the environment; every value is fixed when the program is built.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::context {

// The window shell's IPC endpoint for pages (no port) and the development
// server, as they appear in the policies.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";
inline constexpr std::string_view kDevServerOrigin = "http://localhost:3044";
inline constexpr std::string_view kDevServerSocketOrigin = "ws://localhost:3044";
inline constexpr std::string_view kDevServerUrl = "http://localhost:3044/";

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = true;
  std::optional<double> x, y;
  double width = 1320.0;
  double height = 880.0;
  std::optional<double> min_width = 720.0;
  std::optional<double> min_height = 480.0;
  std::optional<double> max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Quorvane PDF";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  // The front end draws its own title bar.
  bool decorations = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
};

// One directive of a content-security policy: its name and its sources.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};
using CspPolicy = std::vector<CspDirective>;

struct SecurityConfig {
  CspPolicy csp;
  CspPolicy dev_csp;
  bool freeze_prototype = false;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_object = false;
};

struct BuildSection {
  std::string dev_url;
  std::string frontend_dist;
};

struct BundleSection {
  bool active = true;
  std::string targets = "all";
  std::vector<std::string> icons;
  std::string rpm_release = "1";
  uint32_t rpm_epoch = 0;
};

struct ProductConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  // Plugin settings: none, every plugin runs with its own defaults.
  std::vector<std::pair<std::string, std::string>> plugins;
};

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;
  std::string build;
};

struct ProductInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A parsed URL of the simple form scheme://host[:port]/path.
struct SimpleUrl {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;
  std::string path;
};

CspPolicy production_policy();
CspPolicy development_policy();
// "name src src; name src" in directive order.
std::string policy_text(const CspPolicy& policy);

WindowConfig main_window_config();
ProductConfig product_config();

// Three decimal numbers separated by ".", then an optional "-pre" and "+build".
std::expected<SemVer, std::string> parse_semver(std::string_view text);
std::expected<SimpleUrl, std::string> parse_simple_url(std::string_view text);
// Fails only when the fixed version text does not parse.
std::expected<ProductInfo, std::string> product_info();

}  // namespace qv::context
