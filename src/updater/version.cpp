/*
 * Reduces a version text to three numbers and compares them in order; an unreadable field becomes
 * 0, so parsing never fails.
 */
#include "updater/version.h"

#include <charconv>
#include <cstddef>
#include <tuple>

#include "base/utf8.h"
#include "context/product.h"

namespace qv {

namespace {

uint64_t read_field(std::string_view field) {
  if (field.empty()) return 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return 0;  // past 2^64 - 1
  return value;
}

}  // namespace

VersionTriple parse_version(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Without a suffix the search gives npos and substr keeps everything; "1.2.3-rc.1" becomes
  // "1.2.3".
  text = text.substr(0, text.find_first_of("-+"));

  uint64_t fields[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    fields[i] = read_field(text.substr(0, dot));
    // Fields not reached stay 0, so "2.0" gives {2, 0, 0}; a fourth field is never read.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return VersionTriple{fields[0], fields[1], fields[2]};
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const VersionTriple a = parse_version(candidate);
  const VersionTriple b = parse_version(current);
  // Tuples compare field by field: 1.10.0 beats 1.9.9 because 10 > 9 decides before the patch.
  return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

std::string current_version_text() { return std::string(product::kVersion); }

}  // namespace qv
