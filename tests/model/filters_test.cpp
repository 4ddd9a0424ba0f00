// Stream filters: each general-purpose filter, predictors, chains and
// refusals.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "pdf/model/filters.h"
#include "pdf/model/stream_compress.h"
#include "support/pdf_fixture.h"
#include "support/test_files.h"

namespace qv::model {
namespace {

std::vector<uint8_t> bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string decoded(std::string_view filter, std::string_view data, const Dictionary* parms = nullptr) {
  auto out = decode_filter(filter, parms, bytes(data));
  EXPECT_TRUE(out) << filter << ": " << (out ? "" : out.error());
  return out ? std::string(out->begin(), out->end()) : std::string();
}

TEST(Filters, AsciiFilters) {
  EXPECT_EQ(decoded("ASCIIHexDecode", "48 65 6c6C 6\n>ignored"), std::string("Hel") + "l`");
  EXPECT_EQ(decoded("AHx", "414>"), "A@");
  EXPECT_EQ(decoded("ASCII85Decode", "87cURD]i,\"Ebo80~>"), "Hello World!");
  EXPECT_EQ(decoded("A85", "<~z!!~>"), std::string("\0\0\0\0\0", 5));
  EXPECT_FALSE(decode_filter("AHx", nullptr, bytes("4x>")));
  EXPECT_FALSE(decode_filter("A85", nullptr, bytes("v~>")));
}

TEST(Filters, RunLength) {
  EXPECT_EQ(decoded("RunLengthDecode", std::string("\x02" "abc" "\xFE" "z" "\x80" "ignored", 14)), "abczzz");
}

TEST(Filters, LzwWithAndWithoutEarlyChange) {
  // "-----A---B" from the PDF reference's LZW example.
  const std::string encoded("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9);
  EXPECT_EQ(decoded("LZWDecode", encoded), "-----A---B");
}

TEST(Filters, FlateWithPngPredictor) {
  // Two rows of three bytes, the second row "Up"-predicted.
  const std::vector<uint8_t> raw = {0, 1, 2, 3, 2, 1, 1, 1};
  Dictionary parms{{"Predictor", Object::integer(12)}, {"Columns", Object::integer(3)}};
  auto out = decode_filter("FlateDecode", &parms, flate_encode(raw));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<uint8_t>{1, 2, 3, 2, 3, 4}));
}

// Rows of every PNG filter type over one- and three-byte pixels, undone
// as qpdf undoes them; a last row cut short gives the samples it holds.
TEST(Filters, PngPredictorRowsOfEveryTypeReadAsQpdfReadsThem) {
  for (const int64_t colors : {3, 1}) {
    SCOPED_TRACE(colors);
    constexpr size_t kColumns = 7, kRows = 10;
    const size_t kRow = size_t(colors) * kColumns;
    std::vector<uint8_t> raw;
    uint32_t seed = 12345;
    for (size_t y = 0; y < kRows; ++y) {
      raw.push_back(uint8_t(y % 5));
      for (size_t i = 0; i < kRow; ++i) {
        seed = seed * 1103515245u + 12345u;
        raw.push_back(uint8_t(seed >> 16));
      }
    }
    Dictionary parms{{"Predictor", Object::integer(15)},
                     {"Colors", Object::integer(colors)},
                     {"Columns", Object::integer(int64_t(kColumns))}};
    auto ours = decode_filter("FlateDecode", &parms, flate_encode(raw));
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_EQ(ours->size(), kRow * kRows);

    const std::vector<uint8_t> packed = flate_encode(raw);
    const std::string stream = "<< /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
                               std::to_string(colors) + " /Columns " + std::to_string(kColumns) + " >> /Length " +
                               std::to_string(packed.size()) + " >>\nstream\n" +
                               std::string(packed.begin(), packed.end()) + "\nendstream";
    test::TempDir dir;
    test::write_file(dir / "rows.pdf",
                     test::pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [] /Count 0 >>", stream}));
    const test::CommandResult qpdf =
        test::run_command("qpdf --show-object=3 --filtered-stream-data '" + (dir / "rows.pdf").string() + "'");
    ASSERT_EQ(qpdf.status, 0);
    EXPECT_EQ(std::string(ours->begin(), ours->end()), qpdf.output);

    std::vector<uint8_t> cut(raw.begin(), raw.end() - 5);
    auto short_last = decode_filter("FlateDecode", &parms, flate_encode(cut));
    ASSERT_TRUE(short_last);
    EXPECT_EQ(*short_last, std::vector<uint8_t>(ours->begin(), ours->end() - 5));
  }
}

TEST(Filters, ChainsAndStreams) {
  const std::string text = "chained content";
  auto flated = flate_encode(bytes(text));
  std::string hex;
  for (uint8_t b : flated) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  Stream stream;
  stream.dict.set("Filter", Object(Array{{Object::name("AHx"), Object::name("Fl")}}));
  stream.content = bytes(hex + ">");
  auto out = decode_stream(stream);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::string(out->begin(), out->end()), text);

  Stream image;
  image.dict.set("Filter", Object::name("DCTDecode"));
  image.content = bytes("jpeg");
  EXPECT_EQ(decode_stream(image).error(), "filter DCTDecode cannot be decoded");
  Stream unfiltered;
  unfiltered.content = bytes("as is");
  EXPECT_EQ(*decode_stream(unfiltered), unfiltered.content);
  // An empty list of filters leaves the data as it is too.
  unfiltered.dict.set("Filter", Object(Array{}));
  EXPECT_EQ(*decode_stream(unfiltered), unfiltered.content);
}

TEST(Filters, TruncatedFlateKeepsWhatWasDecodedAndGarbageFails) {
  std::string text(5000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  auto flated = flate_encode(bytes(text));
  flated.resize(flated.size() / 2);
  auto out = decode_filter("FlateDecode", nullptr, flated);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->empty());
  EXPECT_EQ(std::string(out->begin(), out->end()), text.substr(0, out->size()));
  EXPECT_FALSE(decode_filter("FlateDecode", nullptr, bytes("definitely not zlib")));
}

TEST(Filters, DecompressionBombIsRefused) {
  const size_t limit = 1 << 20;
  auto flated = flate_encode(std::vector<uint8_t>(limit + 1, 0));
  auto out = decode_filter("FlateDecode", nullptr, flated, limit);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "decoded stream too large");
  EXPECT_TRUE(decode_filter("FlateDecode", nullptr, flate_encode(std::vector<uint8_t>(limit, 0)), limit));
  EXPECT_FALSE(decode_filter("RunLengthDecode", nullptr, std::vector<uint8_t>(20000, 0x81), limit));
}

// Decoding within a bound hands the data on in chunks and stops once it
// would go past the bound: a stream of gigabytes is never held whole, and a
// chain decodes as its stages say.
TEST(Filters, DecodeWithinABound) {
  std::string text(300000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  const std::vector<uint8_t> flated = flate_encode(bytes(text));
  std::string hex;
  for (uint8_t b : flated) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  const std::vector<uint8_t> truncated(flated.begin(), flated.begin() + static_cast<std::ptrdiff_t>(flated.size() / 2));
  const FilterStage flate{"FlateDecode", Object()};
  const FilterStage ascii_hex{"AHx", Object()};
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<FilterStage> stages;
    uint64_t limit;
    BoundedDecode outcome;
    size_t handed;  // bytes handed on
  };
  const std::vector<Case> cases = {
      {"flate within the bound", flated, {flate}, text.size(), BoundedDecode::decoded, text.size()},
      {"flate past the bound", flated, {flate}, text.size() - 1, BoundedDecode::past_limit, 0},
      {"hex then flate", bytes(hex), {ascii_hex, flate}, text.size(), BoundedDecode::decoded, text.size()},
      {"no filter", bytes(text), {}, text.size(), BoundedDecode::decoded, text.size()},
      {"no filter past the bound", bytes(text), {}, 10, BoundedDecode::past_limit, 0},
      {"truncated flate keeps what was decoded", truncated, {flate}, text.size(), BoundedDecode::decoded, 0},
      {"garbage", bytes("definitely not zlib"), {flate}, text.size(), BoundedDecode::failed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    const BoundedDecode outcome = decode_within(c.data, c.stages, c.limit, [&](std::span<const uint8_t> chunk) {
      out.append(chunk.begin(), chunk.end());
      return true;
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_LE(out.size(), c.limit);
    EXPECT_EQ(out, text.substr(0, out.size()));
    if (c.outcome == BoundedDecode::decoded && c.handed > 0) {
      EXPECT_EQ(out.size(), c.handed);
    }
    if (c.outcome == BoundedDecode::past_limit && c.stages.empty()) {
      EXPECT_TRUE(out.empty());
    }
  }
  // 16 MiB of zeros in a few kilobytes: refused at the bound, handed on a
  // chunk at a time.
  const std::vector<uint8_t> bomb = flate_encode(std::vector<uint8_t>(16 << 20, 0));
  uint64_t handed = 0;
  size_t largest = 0;
  const BoundedDecode outcome = decode_within(bomb, std::vector<FilterStage>{flate}, 1 << 20,
                                              [&](std::span<const uint8_t> chunk) {
                                                handed += chunk.size();
                                                largest = std::max(largest, chunk.size());
                                                return true;
                                              });
  EXPECT_EQ(outcome, BoundedDecode::past_limit);
  EXPECT_LE(handed, 1u << 20);
  EXPECT_LE(largest, 64u << 10);
  // The sink may stop the decode itself.
  EXPECT_EQ(decode_within(flated, std::vector<FilterStage>{flate}, text.size(),
                          [](std::span<const uint8_t>) { return false; }),
            BoundedDecode::past_limit);
}

// `packed` is a zlib stream whose header names the strongest level and
// that zlib inflates to `raw`.
// Zlib inflates `packed` to `raw`, and its header names the level as
// `level_byte` (0xDA for the strongest).
void expect_zlib_of(const std::optional<std::vector<uint8_t>>& packed, const std::vector<uint8_t>& raw,
                    uint8_t level_byte) {
  ASSERT_TRUE(packed) << raw.size();
  ASSERT_GE(packed->size(), 2u);
  EXPECT_EQ((*packed)[0], 0x78);
  EXPECT_EQ((*packed)[1], level_byte);
  std::vector<uint8_t> back(raw.size() + 1);
  uLongf length = uLongf(back.size());
  ASSERT_EQ(uncompress(back.data(), &length, packed->data(), uLong(packed->size())), Z_OK) << raw.size();
  back.resize(length);
  EXPECT_TRUE(back == raw) << raw.size();
}

void expect_strongest_zlib_of(const std::optional<std::vector<uint8_t>>& packed, const std::vector<uint8_t>& raw) {
  expect_zlib_of(packed, raw, 0xDA);
}

// Large data at the strongest level is deflated in pieces on several
// threads: the pieces make one zlib stream that zlib itself inflates to the
// data, hardly longer than one pass, the same bytes every time.
TEST(DeflateStrongest, PiecesJoinIntoOneZlibStream) {
  uint32_t state = 7;
  std::string words;
  while (words.size() < 1'300'001) {
    state = state * 1103515245 + 12345;
    words += "q " + std::to_string(state >> 22) + " 0 0 " + std::to_string((state >> 12) & 1023) + " cm /Im Do Q\n";
  }
  for (size_t size : {size_t(512) << 10, size_t(1'300'001)}) {
    const std::vector<uint8_t> raw(words.begin(), words.begin() + long(size));
    const auto packed = deflate_strong(raw);
    ASSERT_NO_FATAL_FAILURE(expect_strongest_zlib_of(packed, raw));
    uLongf single = compressBound(uLong(raw.size()));
    std::vector<uint8_t> one(single);
    ASSERT_EQ(compress2(one.data(), &single, raw.data(), uLong(raw.size()), 9), Z_OK);
    EXPECT_LE(packed->size(), single + single / 100) << size;
    EXPECT_EQ(*deflate_strong(raw), *packed) << size;
  }
}

// Page content of text shown at made-up places, at least `size` bytes.
std::string made_up_text_content(uint32_t seed, size_t size) {
  uint32_t state = seed;
  std::string words;
  while (words.size() < size) {
    state = state * 1103515245 + 12345;
    words += "BT /F1 9.96 Tf " + std::to_string(state >> 22) + " 0 Td (" + std::to_string((state >> 8) & 4095) +
             " lines of text) Tj ET\n";
  }
  return words;
}

// The optimiser's packer for text: one zlib stream that zlib inflates to
// the data, the same bytes every time, with the header of the strongest
// level (so that a later optimise does not pack it again).
TEST(DeflateDense, PacksTextInOneZlibStream) {
  const std::string words = made_up_text_content(11, 300'000);
  for (size_t size : {size_t(0), size_t(1), size_t(4096), words.size()}) {
    const std::vector<uint8_t> raw(words.begin(), words.begin() + long(size));
    const auto packed = deflate_dense(raw);
    ASSERT_NO_FATAL_FAILURE(expect_strongest_zlib_of(packed, raw));
    if (size >= 4096) {
      EXPECT_LT(packed->size(), raw.size() / 2) << size;
    }
    EXPECT_EQ(*deflate_dense(raw), *packed) << size;
  }
}

// The packers of saves and splits: one zlib stream that zlib inflates to
// the data, the same bytes every time, with the header of zlib's level of
// the same speed, and no longer than zlib makes it at that level.
TEST(DeflateQuick, PacksAsTightlyAsZlibAtTheSameLevel) {
  const std::string words = made_up_text_content(5, 200'000);
  struct Packer {
    const char* name;
    std::optional<std::vector<uint8_t>> (*pack)(std::span<const uint8_t>);
    int zlib_level;
    uint8_t level_byte;
  };
  for (const Packer& p : {Packer{"quick", &deflate_quick, 6, 0x9C}, Packer{"fastest", &deflate_fastest, 1, 0x01}}) {
    for (size_t size : {size_t(0), size_t(1), size_t(4096), words.size()}) {
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(size));
      const std::vector<uint8_t> raw(words.begin(), words.begin() + long(size));
      const auto packed = p.pack(raw);
      ASSERT_NO_FATAL_FAILURE(expect_zlib_of(packed, raw, p.level_byte));
      EXPECT_EQ(*p.pack(raw), *packed);
      uLongf zlib_size = compressBound(uLong(raw.size()));
      std::vector<uint8_t> zlib_out(zlib_size);
      ASSERT_EQ(compress2(zlib_out.data(), &zlib_size, raw.data(), uLong(raw.size()), p.zlib_level), Z_OK);
      if (size >= 4096) {
        EXPECT_LE(packed->size(), zlib_size);
      }
    }
  }
}

// Whole streams are inflated in one go, and what that cannot take (data
// cut short, garbage) is left to zlib's stream decoding; either way the
// data comes out the same, whatever it inflates to, with or without bytes
// after its end.
TEST(Filters, FlateDecodesWholeStreamsOfEveryRatio) {
  std::string text;
  for (int i = 0; text.size() < 50'000; ++i) text += std::to_string(i * 7919 % 10007) + " 0 Td (line) Tj\n";
  std::vector<uint8_t> sparse(3 << 20, 0);  // packs to about a thousandth
  std::copy(text.begin(), text.begin() + 100, sparse.begin() + 1'000'000);
  for (const std::vector<uint8_t>& raw : {bytes(text), sparse, std::vector<uint8_t>{}}) {
    SCOPED_TRACE(raw.size());
    const std::vector<uint8_t> flated = flate_encode(raw);
    std::vector<uint8_t> trailed = flated;
    for (char c : std::string("\r\nendstream")) trailed.push_back(uint8_t(c));
    for (const std::vector<uint8_t>& data : {flated, trailed}) {
      Stream stream;
      stream.dict.set("Filter", Object::name("FlateDecode"));
      stream.content = data;
      bool cut_short = true;
      auto out = decode_stream(stream, kMaxDecodedSize, &cut_short);
      ASSERT_TRUE(out) << out.error();
      EXPECT_TRUE(*out == raw);
      EXPECT_FALSE(cut_short);
    }
    // Exactly at the limit decodes; a byte under it is too large.
    EXPECT_TRUE(decode_filter("FlateDecode", nullptr, flated, raw.size()));
    if (!raw.empty()) {
      EXPECT_FALSE(decode_filter("FlateDecode", nullptr, flated, raw.size() - 1));
    }
  }
}

}  // namespace
}  // namespace qv::model
