/*
 * Pins the values of the built-in product configuration and checks the small parsers for URLs and
 * version numbers. Policies are not compared as text: directives splits each one into a map from
 * directive name to a set of sources, so the order of sources does not matter but a missing or
 * extra one does. Tests stop at an ASSERT before reading a result that might not be there.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "context/config.h"
#include "context/product.h"

namespace qv::context {
namespace {

// The sources each directive of a policy allows.
std::map<std::string, std::set<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::set<std::string>> out;
  std::istringstream parts(policy);
  std::string part;
  // Splits at semicolons, then at white space: "script-src 'self'; frame-src 'none'" gives two
  // names with one source each.
  while (std::getline(parts, part, ';')) {
    std::istringstream words(part);
    std::string name, source;
    // A blank piece, such as a space after the final semicolon, has no name and is skipped.
    if (!(words >> name)) continue;
    // Must run before out[name], which creates the entry. Browsers ignore a repeated directive,
    // whereas this map would merge its sources and hide the mistake.
    EXPECT_FALSE(out.contains(name)) << name << " given twice";
    // Creates the entry even when no source follows, so a directive with an empty list still
    // counts in the size check.
    auto& sources = out[name];
    while (words >> source) sources.insert(source);
  }
  return out;
}

// What each policy lets a page do: the production page runs only its own
// scripts (no inline script without its hash, no eval), reaches only itself
// and the bridge, and embeds no frames or plug-ins; the development page adds
// the development server alone.
TEST(ProductConfig, PoliciesAllowOnlyWhatThePageNeeds) {
  const std::set<std::string> self{"'self'"};
  const std::set<std::string> bridge{"'self'", "ipc:", "http://ipc.localhost"};
  const std::set<std::string> none{"'none'"};
  // Only the script and connect sources differ between the two policies; the other directives are
  // compared with the same sets for both.
  struct Case {
    std::string policy;
    std::set<std::string> script, connect;
  } cases[] = {
      {policy_text(production_policy()), self, bridge},
      {policy_text(development_policy()),
       {"'self'", "'unsafe-inline'", "http://localhost:3044"},
       {"'self'", "ipc:", "http://ipc.localhost", "http://localhost:3044", "ws://localhost:3044"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    auto d = directives(c.policy);
    EXPECT_EQ(d["default-src"], bridge);
    EXPECT_EQ(d["script-src"], c.script);
    EXPECT_FALSE(d["script-src"].contains("'unsafe-eval'"));
    EXPECT_EQ(d["connect-src"], c.connect);
    EXPECT_EQ(d["frame-src"], none);
    EXPECT_EQ(d["object-src"], none);
    EXPECT_EQ(d["style-src"], (std::set<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(d["font-src"], (std::set<std::string>{"'self'", "data:"}));
    EXPECT_EQ(d["img-src"], (std::set<std::string>{"'self'", "data:", "blob:"}));
    // The eight directives compared above must be the only ones. Indexing the map adds a missing
    // name with an empty set, but that has already failed its own comparison, since each expected
    // set has at least one source.
    EXPECT_EQ(d.size(), 8u);
  }
}

TEST(ProductConfig, MainWindow) {
  ProductConfig config = product_config();
  // Stops the test here when the count is wrong, because the next line indexes the first window.
  ASSERT_EQ(config.app.windows.size(), 1u);
  const WindowConfig& w = config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quorvane PDF");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1320.0);
  EXPECT_EQ(w.height, 880.0);
  EXPECT_EQ(w.min_width, 720.0);
  EXPECT_EQ(w.min_height, 480.0);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow);
  // The flags are joined, so a failure says that one of them is off but not which.
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
}

TEST(ProductConfig, Identity) {
  ProductConfig config = product_config();
  EXPECT_EQ(config.product_name, "Quorvane PDF");
  EXPECT_EQ(config.version, "0.1.1");
  EXPECT_EQ(config.identifier.size(), 15u);
  EXPECT_NE(config.identifier.find("quorvane"), std::string::npos);
  EXPECT_EQ(config.build.dev_url.size(), 22u);
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_TRUE(config.plugins.empty());
  EXPECT_EQ(config.bundle.icons.front(), "icons/32x32.png");
}

TEST(ProductConfig, DevelopmentUrlParses) {
  auto url = parse_simple_url(kDevServerUrl);
  // The streamed error is evaluated only when the check fails, so it is never asked of a
  // successful result.
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 3044);
  EXPECT_EQ(url->path, "/");
  EXPECT_FALSE(parse_simple_url("localhost:3044"));
  // 70000 is above 65535, the highest port, and must be rejected instead of wrapping round to
  // 4464.
  EXPECT_FALSE(parse_simple_url("http://localhost:70000/"));
}

TEST(ProductInfo, Fields) {
  auto info = product_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Quorvane PDF");
  // Together these three numbers are the "0.1.1" that the Identity test expects as text.
  EXPECT_EQ(info->version.major, 0u);
  EXPECT_EQ(info->version.minor, 1u);
  EXPECT_EQ(info->version.patch, 1u);
  EXPECT_TRUE(info->version.pre.empty());
  EXPECT_TRUE(info->version.build.empty());
  EXPECT_EQ(info->authors, "Quorvane AI");
  EXPECT_EQ(info->description.size(), 73u);
  EXPECT_EQ(info->package_name, "quorvane-pdf-desktop");
}

// The first hyphen after the numbers starts the pre-release part and a plus sign starts the build
// part, so "1.2.3-rc-1+x" gives "rc-1" and "x". Refused are a wrong count of numbers, a leading
// zero, a non-digit, a hyphen with nothing after it, and empty text.
TEST(SemVer, Parses) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  const Case cases[] = {
      {"0.1.1", true, 0, 1, 1, "", ""},
      {"10.20.30", true, 10, 20, 30, "", ""},
      {"1.2.3-beta.1", true, 1, 2, 3, "beta.1", ""},
      {"1.2.3+build.5", true, 1, 2, 3, "", "build.5"},
      {"1.2.3-rc-1+x", true, 1, 2, 3, "rc-1", "x"},
      {"1.2", false, 0, 0, 0, "", ""},
      {"1.2.3.4", false, 0, 0, 0, "", ""},
      {"01.2.3", false, 0, 0, 0, "", ""},
      {"1.x.3", false, 0, 0, 0, "", ""},
      {"1.2.3-", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    auto v = parse_semver(c.text);
    // Ends the test on a mismatch, so the fields below are read only from a parsed version;
    // refused rows leave at the next line and their zeros are never compared.
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
  }
}

}  // namespace
}  // namespace qv::context
