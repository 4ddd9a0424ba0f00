/*
 * Checks the permission record that decides which commands a window may call and which addresses
 * may be opened. One record is built on first use and shared read-only by the tests.
 * check_service_call looks up a command key together with its caller, while check_open_url
 * compares an address with the allow and deny lists of a scope. Both return an error text on
 * refusal, and the tests compare that text in full. The last test covers the wildcard patterns by
 * themselves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "context/permissions.h"

namespace qv::context {
namespace {

const PermissionAuthority& authority() {
  static const PermissionAuthority record = *build_permission_authority();
  return record;
}

// The third value tells a local page from a remote one; the refusal test below passes false there
// for the same window.
constexpr Caller kMain{"main", "main", true};

TEST(Permissions, GrantCountsAndOrder) {
  const PermissionAuthority& a = authority();
  EXPECT_EQ(a.allowed.size(), 106u);
  size_t grants = 0;
  for (const auto& [key, list] : a.allowed) {
    ASSERT_FALSE(list.empty()) << key;
    grants += list.size();
    for (const CommandGrant& g : list) {
      EXPECT_TRUE(g.local);
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].text(), "main");
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_EQ(g.scope_id.has_value(), key == "plugin:opener|open_url") << key;
    }
  }
  // Two of the 106 keys carry two grants and the other 104 carry one: 104 + 4 = 108.
  EXPECT_EQ(grants, 108u);
  EXPECT_EQ(a.allowed.at("plugin:window|is_maximized").size(), 2u);
  EXPECT_EQ(a.allowed.at("plugin:window|is_fullscreen").size(), 2u);
  EXPECT_TRUE(a.denied.empty());
  EXPECT_TRUE(a.global_scopes.empty());
  EXPECT_FALSE(a.app_manifest);
  EXPECT_EQ(a.manifests.size(), 13u);
  // "-" sorts before "|": every window-state key precedes every window key.
  auto last_state = a.allowed.find("plugin:window-state|save_window_state");
  // lower_bound gives the first key not below "plugin:window|". As it directly follows
  // save_window_state, no other key lies between the two groups.
  auto first_window = a.allowed.lower_bound("plugin:window|");
  ASSERT_NE(last_state, a.allowed.end());
  EXPECT_EQ(std::next(last_state), first_window);
}

TEST(Permissions, AcceptanceFromMainWindow) {
  struct Case {
    const char* key;
    bool accepted;
  };
  // Keys are compared exactly: "plugin:Window|set_title" is refused for its capital letter
  // although the lower-case key is granted.
  const Case cases[] = {
      {"plugin:window|set_title", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|is_maximized", true},
      {"plugin:window|destroy", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:dialog|message", true},
      {"plugin:opener|open_url", true},
      {"plugin:window-state|restore_state", true},
      {"plugin:event|listen", true},
      {"plugin:window|maximize", false},
      {"plugin:window|set_size", false},
      {"plugin:window|show", false},
      {"plugin:window|set_focus", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:opener|reveal_item_in_dir", false},
      {"plugin:opener|open_path", false},
      {"plugin:dialog|ask", false},
      {"plugin:dialog|confirm", false},
      {"plugin:fs|read_file", false},
      {"plugin:Window|set_title", false},
      {"pdf_open", false},
  };
  for (const Case& c : cases) {
    auto result = check_service_call(authority(), c.key, kMain);
    EXPECT_EQ(result.has_value(), c.accepted) << c.key;
    if (!result) {
      EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(Permissions, OtherWindowsAndRemotePagesAreRefused) {
  // Runs through the granted keys with three callers. The final check with the main window shows
  // that the two refusals come from the caller and not from the key.
  for (const auto& [key, grants] : authority().allowed) {
    auto other = check_service_call(authority(), key, Caller{"settings", "settings", true});
    ASSERT_FALSE(other) << key;
    EXPECT_EQ(other.error(), "Command " + key + " not allowed by ACL");
    EXPECT_FALSE(check_service_call(authority(), key, Caller{"main", "main", false})) << key;
    EXPECT_TRUE(check_service_call(authority(), key, kMain)) << key;
  }
}

TEST(Permissions, ChannelCommandIsAlwaysAccepted) {
  auto result = check_service_call(authority(), kChannelCommand, Caller{"other", "other", false});
  ASSERT_TRUE(result);
  // Success without a grant: the pointer is null because the command passes without a matching
  // entry, so a caller must not dereference it unchecked.
  EXPECT_EQ(*result, nullptr);
}

TEST(Permissions, OpenerScope) {
  const GrantScope& scope = authority().scopes.at(kOpenerScopeId);
  EXPECT_EQ(scope.allow.size(), 3u);
  EXPECT_TRUE(scope.deny.empty());
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/docs/page?x=1&y=%20#frag", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com?subject=Hi", true},
      {"https://", true},
      {"tel:+15551234", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"HTTPS://EXAMPLE.COM", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto result = check_open_url(scope, c.url, std::nullopt);
    EXPECT_EQ(result.has_value(), c.allowed) << c.url;
    if (!result) {
      EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
  // This address is allowed when no program is named, so the refusal here is due to the program,
  // and the message names it.
  auto with_program = check_open_url(scope, "https://example.com", "firefox");
  ASSERT_FALSE(with_program);
  EXPECT_EQ(with_program.error(), "Not allowed to open url https://example.com with firefox");
  auto both = check_open_url(scope, "tel:1", "dialer");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "Not allowed to open url tel:1 with dialer");
}

TEST(Permissions, DenyListWins) {
  GrantScope scope;
  scope.allow = {Json{{"url", "https://*"}}};
  // The second address matches both lists, which is what shows that deny outranks allow; the first
  // matches the allow list alone.
  scope.deny = {Json{{"url", "https://evil.example/*"}}};
  EXPECT_TRUE(check_open_url(scope, "https://good.example/a", std::nullopt));
  EXPECT_FALSE(check_open_url(scope, "https://evil.example/a", std::nullopt));
}

TEST(Wildcard, Matching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // A pattern has to cover the whole text. For "a*bc" against "abcbc" the star first tries to
  // match nothing, but that leaves "bc" over, so it must grow to take "bc" before the rest fits. A
  // backslash makes the next character literal.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "a/b\\c", true},
      {"https://*", "https://a/b/c", true},
      {"https://*", "http://a", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*bc", "abcbc", true},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"[mn]ain", "nain", true},
      {"[!mn]ain", "main", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"**", "anything", true},
  };
  for (const Case& c : cases) {
    auto pattern = WildcardPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
  // An unclosed bracket and a backslash with nothing after it are refused when the pattern is
  // compiled, so matches() does not meet them.
  EXPECT_FALSE(WildcardPattern::compile("[abc"));
  EXPECT_FALSE(WildcardPattern::compile("abc\\"));
}

}  // namespace
}  // namespace qv::context
