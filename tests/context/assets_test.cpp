/*
 * Checks how a table of Brotli-compressed files answers page requests, from raw request path to
 * decoded body, MIME type and content security policy. The fixture compresses a few small files,
 * keeps keys and bytes side by side, and builds sorted entries from them once; each lookup then
 * makes a table over those entries. The remaining tests call percent decoding, decompression and
 * MIME selection directly, since their edge cases are easier to pin down without a table.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <deque>

#include "context/assets.h"

namespace qv::context {
namespace {

// The same quality (5) and window (22) are used on each call, so equal text gives equal bytes;
// EntriesKeepCompressedBytes depends on that when it compresses a page again to compare.
Bytes compress(std::string_view text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below then trims to.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

constexpr PolicyHash kCommon[] = {
    {HashDirective::Script, "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"},
    {HashDirective::Script, "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"},
};
// One script and one style hash, so a hash placed in the wrong directive shows up in
// PolicyOnlyOnPages.
constexpr PolicyHash kOtherPage[] = {
    {HashDirective::Script, "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='"},
    {HashDirective::Style, "'sha256-DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD='"},
};
// The index page has no hashes of its own and so shows the common ones alone, while the other page
// shows both sets combined.
constexpr PageHashes kPages[] = {{"/index.html", {}}, {"/other.html", kOtherPage}};

// A small front end: the page, its script and style sheet, a sub-page, a
// folder index and one damaged entry.
class AssetLookup : public ::testing::Test {
 protected:
  AssetLookup() {
    add("/assets/app-Ab12_x-Z.js", "console.log('app')");
    add("/assets/style-Qw3rTy9-.css", "body{margin:0}");
    add("/docs/index.html", "<p>docs</p>");
    add("/index.html", "<!doctype html><title>Q</title>");
    add("/other.html", "<p>other</p>");
    add("/caf\xC3\xA9.txt", "unicode name");
    // Not a Brotli stream.
    storage_.push_back(Bytes{0xFF, 0x00, 0x13, 0x37});
    // Pushed by hand because add would compress the bytes into a valid stream. Both deques must
    // grow together, as index i pairs a key with its content.
    keys_.push_back("/broken.html");
    // Sorts indices instead of the deques so that keys and bytes stay paired. Here the order
    // becomes 0, 1, 6, 5, 2, 3, 4: the damaged entry, added last, lands third.
    std::vector<size_t> order(keys_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys_[a] < keys_[b]; });
    for (size_t i : order) entries_.push_back({keys_[i], storage_[i]});
  }

  // Fills only the two deques. Entries are built at the end of the constructor, so a file added
  // later would not appear in table().
  void add(std::string key, std::string_view content) {
    keys_.push_back(std::move(key));
    storage_.push_back(compress(content));
  }

  AssetTable table() const { return AssetTable(entries_, kCommon, kPages); }

  std::optional<AssetResponse> find(std::string_view path) const {
    return find_asset(table(), path, production_policy());
  }

  std::deque<std::string> keys_;
  std::deque<Bytes> storage_;
  std::vector<AssetEntry> entries_;
};

TEST_F(AssetLookup, GetDecodesExactKeysOnly) {
  AssetTable t = table();
  auto page = t.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(text_of(*page), "<!doctype html><title>Q</title>");
  EXPECT_FALSE(t.get("index.html"));
  EXPECT_FALSE(t.get("/INDEX.html"));
  // This key exists, but its bytes do not decode, so the result is empty just as for an absent
  // key.
  EXPECT_FALSE(t.get("/broken.html"));
  EXPECT_FALSE(t.get("/missing"));
}

TEST_F(AssetLookup, EntriesKeepCompressedBytes) {
  AssetTable t = table();
  // Six files added through add plus the damaged one, which is listed even though it cannot be
  // decoded.
  ASSERT_EQ(t.entries().size(), 7u);
  // Strictly less, so duplicate keys fail as well as keys out of order.
  for (size_t i = 1; i < t.entries().size(); ++i) EXPECT_LT(t.entries()[i - 1].key, t.entries()[i].key);
  for (const AssetEntry& entry : t.entries()) {
    if (entry.key == "/index.html") {
      EXPECT_EQ(Bytes(entry.value.begin(), entry.value.end()), compress("<!doctype html><title>Q</title>"));
    }
  }
}

TEST_F(AssetLookup, RequestsAnsweredByKey) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/style-Qw3rTy9-.css", "/assets/style-Qw3rTy9-.css"},
      {"/assets/style-Qw3rTy9-.css/", "/assets/style-Qw3rTy9-.css"},
      {"/assets/style-Qw3rTy9%2D.css", "/assets/style-Qw3rTy9-.css"},
      {"/assets/%73tyle-Qw3rTy9-.css", "/assets/style-Qw3rTy9-.css"},
      {"/assets\\app-Ab12_x-Z.js", "/assets/app-Ab12_x-Z.js"},
      {"//assets///app-Ab12_x-Z.js", "/assets/app-Ab12_x-Z.js"},
      {"/ASSETS/style-Qw3rTy9-.css", "/index.html"},
      {"/other", "/other.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/settings", "/index.html"},
      {"/broken", "/index.html"},
      {"/broken.html", "/index.html"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
      {"/caf%E9.txt", "/index.html"},
  };
  for (const Case& c : cases) {
    auto response = find(c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->key, c.key) << c.path;
    // Compares with a direct read of the expected key, so a response with the right key but
    // another file's body fails.
    auto direct = table().get(c.key);
    ASSERT_TRUE(direct);
    EXPECT_EQ(response->bytes, *direct) << c.path;
  }
}

TEST_F(AssetLookup, PolicyOnlyOnPages) {
  // Ends without a semicolon on purpose: appending ";" proves that no further source follows the
  // common hashes, and appending a page hash first proves its place after them.
  const std::string base_script = "script-src 'self' " + std::string(kCommon[0].source) + " " + std::string(kCommon[1].source);
  auto page = find("/");
  ASSERT_TRUE(page && page->csp);
  EXPECT_NE(page->csp->find(base_script + ";"), std::string::npos) << *page->csp;
  EXPECT_NE(page->csp->find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_EQ(page->mime_type, "text/html");

  auto style = find("/assets/style-Qw3rTy9%2D.css");
  ASSERT_TRUE(style);
  EXPECT_FALSE(style->csp);
  EXPECT_EQ(style->mime_type, "text/css");

  auto fallback = find("/settings");
  ASSERT_TRUE(fallback && fallback->csp);
  // A path that falls back to the index page must carry that page's policy unchanged.
  EXPECT_EQ(*fallback->csp, *page->csp);

  auto other = find("/other");
  ASSERT_TRUE(other && other->csp);
  EXPECT_NE(other->csp->find(base_script + " " + std::string(kOtherPage[0].source) + ";"), std::string::npos)
      << *other->csp;
  EXPECT_NE(other->csp->find("style-src 'self' 'unsafe-inline' " + std::string(kOtherPage[1].source) + ";"),
            std::string::npos);
}

TEST_F(AssetLookup, PolicyHashes) {
  AssetTable t = table();
  auto index = t.policy_hashes("/index.html");
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].source, kCommon[0].source);
  EXPECT_EQ(index[1].source, kCommon[1].source);
  // A page without a listing still gets the two common hashes; /other.html adds its own two to
  // make four.
  EXPECT_EQ(t.policy_hashes("/nope.html").size(), 2u);
  EXPECT_EQ(t.policy_hashes("/other.html").size(), 4u);
}

// With no entries even the fallback page is absent, so the lookup returns nothing instead of an
// empty response.
TEST(AssetLookupEmpty, NothingAnswers) {
  AssetTable t({}, {}, {});
  EXPECT_FALSE(find_asset(t, "/", production_policy()));
  EXPECT_FALSE(find_asset(t, "/x.js", production_policy()));
}

// Incomplete or non-hex escapes stay as written, while decoded bytes that are not valid UTF-8
// become U+FFFD (EF BF BD). ED A0 80 would encode a surrogate: A0 may not follow ED, so each of
// the three bytes is replaced separately, giving three marks.
TEST(PercentDecode, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a%20b", "a b"},
      {"%41%42", "AB"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"100%", "100%"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Brotli, RejectsDamagedStreams) {
  // Long runs of one letter compress to very little, so the decoder must produce far more output
  // than it is given: 20000 + 3 = 20003 bytes.
  Bytes good = compress(std::string(20000, 'x') + "end");
  auto decoded = brotli_decompress(good);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 20003u);
  Bytes truncated(good.begin(), good.end() - 2);
  EXPECT_FALSE(brotli_decompress(truncated));
  // A complete stream followed by one extra byte is refused too, so the input must end exactly
  // where the stream does.
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing));
  EXPECT_FALSE(brotli_decompress({}));
}

// The extension is matched without regard to case and taken from the last path segment only: the
// dot in /dir.d/noext belongs to a folder, so the generic type applies.
TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/a/b.JS"), "text/javascript");
  EXPECT_EQ(mime_type_for("/icon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/f.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/noext"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/dir.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace qv::context
