/*
 * Builds the product's fixed settings and parses version numbers and simple URLs. product_config
 * gathers the name, the window, both content-security policies and the packaging paths into one
 * value, made anew on each call. policy_text turns a policy into the single line a web view reads.
 * The parsers return either a value or a message, and product_info passes on the message of
 * parse_semver when the version text is malformed.
 */
#include "context/config.h"

#include <cctype>
#include <charconv>

#include "context/product.h"

namespace qv::context {

namespace {

// Makes the copy explicit, since a std::string does not convert from a string_view by itself
// inside the nested lists below.
std::string source(std::string_view text) { return std::string(text); }

}  // namespace

// A directive named here replaces "default-src" for its kind of content instead of adding to it,
// which is why "'self'" and the IPC sources are repeated.
CspPolicy production_policy() {
  return {
      {"default-src", {"'self'", "ipc:", source(kIpcOrigin)}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"connect-src", {"'self'", "ipc:", source(kIpcOrigin)}},
      {"frame-src", {"'none'"}},
      {"object-src", {"'none'"}},
  };
}

// Differs from the production policy in two directives: scripts may be inline or come from the
// development server, and connections may also go to that server over HTTP and WebSocket.
CspPolicy development_policy() {
  return {
      {"default-src", {"'self'", "ipc:", source(kIpcOrigin)}},
      {"script-src", {"'self'", "'unsafe-inline'", source(kDevServerOrigin)}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"connect-src",
       {"'self'", "ipc:", source(kIpcOrigin), source(kDevServerOrigin), source(kDevServerSocketOrigin)}},
      {"frame-src", {"'none'"}},
      {"object-src", {"'none'"}},
  };
}

std::string policy_text(const CspPolicy& policy) {
  std::string text;
  for (const CspDirective& directive : policy) {
    // The separator goes before every directive but the first, so none is left at the end. A
    // directive without sources is written as its bare name.
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& src : directive.sources) {
      text += ' ';
      text += src;
    }
  }
  return text;
}

// The values are the member initialisers of WindowConfig, so the main window is changed there.
WindowConfig main_window_config() { return WindowConfig{}; }

ProductConfig product_config() {
  ProductConfig config;
  config.product_name = std::string(product::kName);
  config.version = std::string(product::kVersion);
  config.identifier = std::string(product::kIdentifier);
  config.app.windows.push_back(main_window_config());
  // Both policies are always filled in; which one applies is not decided here.
  config.app.security.csp = production_policy();
  config.app.security.dev_csp = development_policy();
  config.build.dev_url = std::string(kDevServerUrl);
  config.build.frontend_dist = "../dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  return config;
}

namespace {

std::expected<uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return std::unexpected("empty string, expected a semver version");
  // A single "0" is valid, "01" is not.
  if (part.size() > 1 && part[0] == '0') return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops at the first character that is no digit, so "1x" succeeds with 1 and only the
  // end test rejects it. A number too large for 64 bits gives the same message.
  if (ec != std::errc() || end != part.data() + part.size())
    return std::unexpected("unexpected character in " + std::string(what) + " version number");
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a leading, trailing or doubled dot: "rc.1" passes, "rc..1" does not.
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  // The build part is cut off first because it may hold a "-" of its own. "1.2.3-rc.1+b-7" gives
  // build "b-7", then pre-release "rc.1", and leaves "1.2.3".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::unexpected("invalid build metadata");
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre)) return std::unexpected("invalid pre-release identifier");
    core = core.substr(0, dash);
  }
  const char* names[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    std::string_view part = i < 2 ? core.substr(0, dot) : core;
    if (i < 2 && dot == std::string_view::npos) return std::unexpected("unexpected end of input while parsing " + std::string(names[i]) + " version number");
    auto number = parse_number(part, names[i]);
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    if (i < 2) core = core.substr(dot + 1);
  }
  return version;
}

std::expected<SimpleUrl, std::string> parse_simple_url(std::string_view text) {
  SimpleUrl url;
  size_t colon = text.find("://");
  // A text that begins with "://" has no scheme and is refused like one without the separator.
  if (colon == std::string_view::npos || colon == 0) return std::unexpected("relative URL without a base");
  url.scheme = std::string(text.substr(0, colon));
  for (char c : url.scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return std::unexpected("invalid scheme");
  std::string_view rest = text.substr(colon + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    uint16_t value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // An empty port, as in "host:", is an error, and so is one past 65535, which does not fit the
    // 16-bit value.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return std::unexpected("invalid port number");
    url.port = value;
    authority = authority.substr(0, port_colon);
  }
  if (authority.empty()) return std::unexpected("empty host");
  url.host = std::string(authority);
  return url;
}

std::expected<ProductInfo, std::string> product_info() {
  auto version = parse_semver(product::kVersion);
  if (!version) return std::unexpected(version.error());
  return ProductInfo{
      .name = std::string(product::kName),
      .version = *version,
      .authors = "Quorvane AI",
      .description = "Read, edit, annotate, redact, compare and convert PDF documents on Linux.",
      .package_name = "quorvane-pdf-desktop",
  };
}

}  // namespace qv::context
