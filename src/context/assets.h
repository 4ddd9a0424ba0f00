#pragma once
// The embedded front end: a read-only table of Brotli-compressed files made
// at build time, the policy hashes that travel with its pages, and the lookup
// that finds the file for a request of the main window's web view.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/config.h"

namespace qv::context {

using Bytes = std::vector<uint8_t>;

enum class HashDirective { Script, Style };

struct PolicyHash {
  HashDirective directive;
  // "'sha256-<base64>'", as it stands in the policy.
  std::string_view source;
};

struct AssetEntry {
  std::string_view key;  // the request path with a leading "/", case-sensitive
  std::span<const uint8_t> value;  // one Brotli stream
};

struct PageHashes {
  std::string_view key;
  std::span<const PolicyHash> hashes;
};

class AssetTable {
 public:
  // `entries` and `pages` are sorted by key (byte order) and refer to static
  // data that outlives the table. `icon_png` is the application's icon, which
  // the executable carries beside the front end.
  AssetTable(std::span<const AssetEntry> entries, std::span<const PolicyHash> common_hashes,
             std::span<const PageHashes> pages, std::span<const uint8_t> icon_png = {});

  // The table needs no preparation.
  void setup() const {}
  // The decompressed file, or nothing when no entry has exactly this key or
  // its stream does not decompress.
  std::optional<Bytes> get(std::string_view key) const;
  // Every entry in stored order, with its compressed bytes.
  std::span<const AssetEntry> entries() const { return entries_; }
  // The common hashes, followed by the page's own when it has any.
  std::vector<PolicyHash> policy_hashes(std::string_view key) const;
  std::span<const uint8_t> icon_png() const { return icon_png_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const PolicyHash> common_;
  std::span<const PageHashes> pages_;
  std::span<const uint8_t> icon_png_;
};

// One Brotli stream, decoded through 4 KiB buffers; nothing on a decoding error.
std::optional<Bytes> brotli_decompress(std::span<const uint8_t> compressed);

// Percent-escapes decoded; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

struct AssetResponse {
  std::string key;  // the key that answered
  Bytes bytes;
  std::string mime_type;
  // The policy for HTML pages (the key ends in ".html"), with its hashes.
  std::optional<std::string> csp;
};

// The file for a request's URL path: the key itself, then the path with
// ".html", then with "/index.html", then "/index.html". Nothing when none answers.
std::optional<AssetResponse> find_asset(const AssetTable& table, std::string_view url_path, const CspPolicy& policy);

// The policy text with script hashes added to "script-src" and style hashes
// to "style-src".
std::string policy_with_hashes(CspPolicy policy, const std::vector<PolicyHash>& hashes);

std::string mime_type_for(std::string_view key);

// The table generated from the front end's built files (linked by the shell).
AssetTable embedded_asset_table();

}  // namespace qv::context
