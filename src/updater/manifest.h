#pragma once
// The release manifest: where it is published, how it is fetched and read.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/failure.h"

namespace qv {

struct Manifest {
  std::string version;
  std::string url;
  uint64_t size = 0;
  std::string sha512;  // padded standard Base64 of the installer's SHA-512
  // A Debian package of the release; kept with the manifest, used by nothing.
  std::optional<std::string> deb_url;
};

// Reads the manifest document: one object with the five keys (others
// ignored, none twice, "debUrl" optional or null) or an array of exactly
// five values in field order. Texts are kept verbatim.
std::optional<Manifest> parse_manifest(std::string_view document);

// PDF_UPDATE_MANIFEST_URL when it is set and valid UTF-8 (verbatim, even
// empty), else the built-in release address. Read anew at every call.
std::string manifest_address();

// The largest manifest document read; the real one is a few hundred bytes.
inline constexpr size_t kMaxManifestBytes = size_t{1} << 20;

// Fetches and reads the manifest at `address` within `time_limit` (connect,
// response and body). Failures are "UPDATE_CHECK_FAILED: <detail>".
UpdateResult<Manifest> fetch_manifest_from(std::string_view address, std::chrono::milliseconds time_limit);

}  // namespace qv
