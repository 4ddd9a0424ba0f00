#pragma once
// How release version texts are read and compared.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct VersionTriple {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
};

// Lenient on purpose: release tags come in many spellings ("v2.0", " 1.2.3 ",
// "1.2.3-rc.1"); anything unreadable counts as 0 rather than failing.
VersionTriple parse_version(std::string_view text);

// Whether `candidate` names a later release than `current`. Pre-release and
// build parts are ignored, so equal triples are never newer.
bool is_newer_version(std::string_view candidate, std::string_view current);

// The running application's version text, as "update_check" reports it.
std::string current_version_text();

}  // namespace qv
