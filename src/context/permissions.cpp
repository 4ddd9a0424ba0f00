/*
 * Decides which service commands the front end may call and which URLs it may open.
 * build_permission_authority turns a fixed table of services and commands into a map from command
 * key to grants, and check_service_call looks a key up there and compares the caller with each
 * grant. The grant it answers can carry a scope id, which names the URL lists that check_open_url
 * takes. Both checks rest on WildcardPattern, whose compile step must accept a text before matches
 * may walk it.
 */
#include "context/permissions.h"

#include <nlohmann/json.hpp>

namespace qv::context {

// Checks the syntax and keeps the text as it is; matching reads the same text again. Success
// guarantees that each escape has a character after it and each set has its closing bracket, so
// match_one and match_set need not report errors.
std::expected<WildcardPattern, std::string> WildcardPattern::compile(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 == text.size()) return std::unexpected("Pattern syntax error near position " + std::to_string(i) + ": trailing escape");
      ++i;
    } else if (text[i] == '[') {
      // Finds the closing bracket, with j skipping a negation sign and then a leading "]". In
      // "[]a]" the bracket at 1 is a member, so the set closes at 3. A backslash inside a set has
      // no special meaning here.
      size_t j = i + 1;
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) ++j;
      if (j < text.size() && text[j] == ']') ++j;  // a leading "]" is a member
      while (j < text.size() && text[j] != ']') ++j;
      if (j == text.size()) return std::unexpected("Pattern syntax error near position " + std::to_string(i) + ": invalid range pattern");
      i = j;
    }
  }
  WildcardPattern pattern;
  pattern.text_ = std::string(text);
  return pattern;
}

namespace {

// Matches one "[...]" set that starts at pattern[p] against c; `end` gets the
// index after its closing "]". The set was checked by compile.
bool match_set(std::string_view pattern, size_t p, char c, size_t& end) {
  size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  // Lets a "]" in first place count as a member, the same rule by which compile found the end of
  // the set.
  bool first = true;
  // Ranges compare as unsigned bytes, so bytes above 0x7F sort after ASCII even where char is
  // signed.
  auto byte = [](char ch) { return static_cast<unsigned char>(ch); };
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    // A "-" makes a range only with a member on both sides. In "[a-]" the bracket follows it, so
    // "a" and "-" are two plain members and the closing bracket is not swallowed.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      if (byte(pattern[i]) <= byte(c) && byte(c) <= byte(pattern[i + 2])) found = true;
      i += 3;
    } else {
      if (pattern[i] == c) found = true;
      ++i;
    }
  }
  end = i + 1;
  return found != negate;
}

// Whether the pattern element at p matches c; `next` gets the index after it.
bool match_one(std::string_view pattern, size_t p, char c, size_t& next) {
  switch (pattern[p]) {
    case '?': next = p + 1; return true;
    case '[': return match_set(pattern, p, c, next);
    // Reading p + 1 is within bounds because compile refuses a trailing escape.
    case '\\': next = p + 2; return pattern[p + 1] == c;
    default: next = p + 1; return pattern[p] == c;
  }
}

}  // namespace

// The whole text must match, not a part of it. For "*ab" against "aab", the star first takes
// nothing and "a" matches, then "b" fails on the second "a"; the star now takes one character and
// "ab" matches the rest.
bool WildcardPattern::matches(std::string_view text) const {
  std::string_view pattern = text_;
  // Greedy matching that backtracks only to the last "*": enough, because a
  // later "*" can absorb whatever an earlier one would have.
  size_t p = 0, t = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the place after the star and the text position where its run starts, with an
      // empty run tried first.
      star_p = ++p;
      star_t = t;
      continue;
    }
    size_t next = 0;
    if (p < pattern.size() && match_one(pattern, p, text[t], next)) {
      p = next;
      ++t;
      continue;
    }
    // Without an earlier star there is no other way to split the text, so a mismatch is final.
    // Otherwise the star takes one more character and matching resumes just after it.
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match an empty run; anything else left over means the text was too short.
  return p == pattern.size();
}

namespace {

struct ServiceGrants {
  std::string_view service;
  std::vector<std::string_view> commands;
};

// The granted commands, by service: the core services' default sets, the
// dialog and window-state default sets, the opener's open_url alone, and the
// window actions that a title bar drawn by the front end needs.
const std::vector<ServiceGrants>& granted_commands() {
  // Built on the first call and kept for the whole run. The views point at string literals, so
  // they stay valid.
  static const std::vector<ServiceGrants> grants = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_url"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "destroy",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_fullscreen",
        "set_title", "start_dragging", "theme", "title", "toggle_maximize"}},
  };
  return grants;
}

// Both the window's default set and its single permissions name these two.
bool has_second_grant(std::string_view key) {
  // These keys get two equal grants. check_service_call answers the first that fits, so its
  // decision is the same as with one.
  return key == "plugin:window|is_fullscreen" || key == "plugin:window|is_maximized";
}

}  // namespace

std::expected<PermissionAuthority, std::string> build_permission_authority() {
  PermissionAuthority authority;
  authority.manifests = {"core",        "core:app",    "core:event",   "core:image", "core:menu",
                         "core:path",   "core:resources", "core:tray", "core:webview", "core:window",
                         "dialog",      "opener",      "window-state"};
  // Without wildcards this pattern matches exactly the label "main".
  auto main_pattern = WildcardPattern::compile("main");
  if (!main_pattern) return std::unexpected(main_pattern.error());
  for (const ServiceGrants& service : granted_commands()) {
    for (std::string_view command : service.commands) {
      std::string key = "plugin:" + std::string(service.service) + "|" + std::string(command);
      CommandGrant grant;
      // The grant keeps its default of local calls and gets no webview pattern, so only the window
      // label can satisfy it.
      grant.windows.push_back(*main_pattern);
      if (service.service == "opener") grant.scope_id = kOpenerScopeId;
      std::vector<CommandGrant>& grants = authority.allowed[key];
      grants.push_back(grant);
      if (has_second_grant(key)) grants.push_back(grant);
    }
  }
  GrantScope opener;
  opener.allow = {Json{{"url", "https://*"}}, Json{{"url", "http://*"}}, Json{{"url", "mailto:*"}}};
  authority.scopes.emplace(kOpenerScopeId, std::move(opener));
  return authority;
}

// The pointer answered points into the authority's own map, so it is good only while that record
// lives and the entry is not changed. Success may also carry null, which callers must test before
// they read a scope id.
std::expected<const CommandGrant*, std::string> check_service_call(const PermissionAuthority& authority,
                                                                   std::string_view key, const Caller& caller) {
  if (key == kChannelCommand) return nullptr;
  auto refused = [&] { return std::unexpected("Command " + std::string(key) + " not allowed by ACL"); };
  // A key in the denied map is refused by its presence alone; the grants stored under it are not
  // compared with the caller.
  if (auto denied = authority.denied.find(std::string(key)); denied != authority.denied.end()) return refused();
  auto it = authority.allowed.find(std::string(key));
  if (it == authority.allowed.end()) return refused();
  for (const CommandGrant& grant : it->second) {
    if (grant.local != caller.local) continue;
    bool window_ok = false;
    for (const WildcardPattern& pattern : grant.windows)
      if (pattern.matches(caller.window)) window_ok = true;
    bool webview_ok = false;
    for (const WildcardPattern& pattern : grant.webviews)
      if (pattern.matches(caller.webview)) webview_ok = true;
    // A match on either label is enough, and the first fitting grant ends the search.
    if (window_ok || webview_ok) return &grant;
  }
  return refused();
}

namespace {

bool any_url_matches(const std::vector<Json>& values, std::string_view url) {
  for (const Json& value : values) {
    // Values without a text "url", and patterns that do not compile, count as no match.
    if (!value.is_object()) continue;
    auto it = value.find("url");
    if (it == value.end() || !it->is_string()) continue;
    auto pattern = WildcardPattern::compile(it->get<std::string>());
    if (pattern && pattern->matches(url)) return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> check_open_url(const GrantScope& scope, std::string_view url,
                                                std::optional<std::string_view> with) {
  // A deny match outweighs any allow match, and an empty allow list permits nothing.
  bool allowed = !any_url_matches(scope.deny, url) && any_url_matches(scope.allow, url);
  // No scope value names a program, so a call that names one is refused.
  if (allowed && !with) return {};
  std::string text = "Not allowed to open url " + std::string(url);
  if (with) text += " with " + std::string(*with);
  return std::unexpected(text);
}

}  // namespace qv::context
