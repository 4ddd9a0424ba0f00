/*
 * Answers a URL path with a file from a sorted in-memory table of compressed entries. find_asset
 * decodes the path, turns it into a short list of candidate keys and takes the first one the table
 * can deliver. The table finds a key by binary search and decompresses the entry on each request,
 * keeping no cache. The media type follows from the key that answered, and an HTML page also gets
 * the policy text, extended by the common hashes and its own.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace qv::context {

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const PolicyHash> common_hashes,
                       std::span<const PageHashes> pages, std::span<const uint8_t> icon_png)
    : entries_(entries), common_(common_hashes), pages_(pages), icon_png_(icon_png) {}

std::optional<Bytes> AssetTable::get(std::string_view key) const {
  // The binary search relies on the entries being sorted by key. It yields the first key not less
  // than the one sought, so the equality test below is still needed.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return brotli_decompress(it->value);
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view key) const {
  std::vector<PolicyHash> hashes(common_.begin(), common_.end());
  auto it = std::lower_bound(pages_.begin(), pages_.end(), key,
                             [](const PageHashes& page, std::string_view k) { return page.key < k; });
  // A page without a record of its own is no error: it gets the common hashes alone.
  if (it != pages_.end() && it->key == key) hashes.insert(hashes.end(), it->hashes.begin(), it->hashes.end());
  return hashes;
}

std::optional<Bytes> brotli_decompress(std::span<const uint8_t> compressed) {
  constexpr size_t kChunk = 4096;
  // The owner frees the decoder state on each of the returns below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  Bytes out;
  out.reserve(compressed.size());
  uint8_t in_buf[kChunk];
  uint8_t out_buf[kChunk];
  size_t consumed = 0;
  size_t avail_in = 0;
  const uint8_t* next_in = in_buf;
  while (true) {
    // Refills only when the decoder has used up the buffer; doing it earlier would overwrite bytes
    // it has not read yet.
    if (avail_in == 0 && consumed < compressed.size()) {
      size_t n = std::min(kChunk, compressed.size() - consumed);
      std::copy_n(compressed.data() + consumed, n, in_buf);
      consumed += n;
      avail_in = n;
      next_in = in_buf;
    }
    // The output buffer starts empty each round, so the bytes up to next_out are exactly those
    // this call produced.
    size_t avail_out = kChunk;
    uint8_t* next_out = out_buf;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), out_buf, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the stream make it unusable.
        if (avail_in != 0 || consumed != compressed.size()) return std::nullopt;
        return out;
      // The output was already taken out above, so going round again gives the decoder a fresh
      // buffer.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The stream ends too early. Without this test the loop would go on for ever with no input
        // left to give; empty input ends here as well.
        if (consumed == compressed.size() && avail_in == 0) return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_sequence(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  // Bounds for the second byte, narrowed below for the lead bytes that could otherwise start an
  // overlong form, a surrogate or a value past 10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as malformed; the test also keeps the reads
  // below inside it.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present. "%20" becomes the byte 2 * 16 + 0 = 32, while "%2" at the end
    // and "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  std::string out;
  out.reserve(raw.size());
  // UTF-8 is checked only once all escapes are decoded, because one character may be spread over
  // several: "%E2%82%AC" is valid only as three bytes together.
  for (size_t i = 0; i < raw.size();) {
    size_t len = utf8_sequence(raw, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Steps a single byte, so a cut-off E2 82 gives two replacement characters.
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

namespace {

// "/" followed by the non-empty parts of the path, "/" and "\" both separating.
std::string asset_key(std::string_view path) {
  std::string key;
  size_t start = 0;
  // The start passes the size after the last part, which ends the loop. Empty parts are dropped,
  // so "a//b\c" gives "/a/b/c"; "." and ".." get no special meaning and are compared as plain
  // text.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// The policy is taken by value, so the hashes are added to a copy and the caller's policy stays as
// it was.
std::string policy_with_hashes(CspPolicy policy, const std::vector<PolicyHash>& hashes) {
  for (const PolicyHash& hash : hashes) {
    std::string_view name = hash.directive == HashDirective::Script ? "script-src" : "style-src";
    auto it = std::find_if(policy.begin(), policy.end(), [&](const CspDirective& d) { return d.name == name; });
    if (it == policy.end()) {
      policy.push_back({std::string(name), {}});
      // Found anew because push_back may move the elements and leave the old iterator dangling.
      it = policy.end() - 1;
    }
    it->sources.emplace_back(hash.source);
  }
  return policy_text(policy);
}

std::optional<AssetResponse> find_asset(const AssetTable& table, std::string_view url_path, const CspPolicy& policy) {
  std::string_view trimmed = url_path;
  // Removes one slash only. "/" thus becomes empty and is answered as "index.html" below.
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // For "/about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html". The
  // last makes an unknown path open the front page rather than fail.
  const std::string candidates[] = {asset_key(path), asset_key(path + ".html"), asset_key(path + "/index.html"),
                                    "/index.html"};
  for (const std::string& key : candidates) {
    std::optional<Bytes> bytes = table.get(key);
    // An entry that does not decompress is treated like a missing one, and the next key is tried.
    if (!bytes) continue;
    AssetResponse response{.key = key, .bytes = std::move(*bytes), .mime_type = mime_type_for(key), .csp = {}};
    // The hashes are looked up by the key that answered, not by the requested path, so they belong
    // to the page actually sent.
    if (ends_with(key, ".html")) response.csp = policy_with_hashes(policy, table.policy_hashes(key));
    return response;
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view key) {
  size_t slash = key.find_last_of('/');
  size_t dot = key.find_last_of('.');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext(key.substr(dot + 1));
  // The cast matters because std::tolower is undefined for negative values, which a plain char may
  // hold.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},          {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},     {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},    {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"gif", "image/gif"},           {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},         {"ico", "image/vnd.microsoft.icon"}, {"avif", "image/avif"},
      {"woff", "font/woff"},          {"woff2", "font/woff2"},       {"ttf", "font/ttf"},
      {"otf", "font/otf"},            {"wasm", "application/wasm"},  {"txt", "text/plain"},
      {"webmanifest", "application/manifest+json"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

}  // namespace qv::context
