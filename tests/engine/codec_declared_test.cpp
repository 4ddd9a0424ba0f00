// Image codecs size their work by what their own data declares, not by the
// image dictionary: the page-work estimate reads the JPEG 2000 and JBIG2
// headers and the CCITT parameters and counts the larger size, through
// either reader, and never trusts a length in damaged data.

#include <gtest/gtest.h>

#include <zlib.h>

#include <limits>
#include <string>
#include <vector>

#include "pdf/engine/codec_declared.h"
#include "pdf/engine/work_estimate.h"
#include "support/hostile_pdf.h"
#include "support/pdf_fixture.h"

namespace qv {
namespace {

// A view, not a copy: the string must outlive the span.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string cut(const std::string& s, size_t keep) { return s.substr(0, keep); }

// `s` with the byte at `at` set to `value`.
std::string patched(std::string s, size_t at, char value) {
  // at() throws on an offset past the end, so a fixture that became shorter fails the test instead
  // of being written outside its bytes.
  s.at(at) = value;
  return s;
}

// Makes a zlib stream, the form FlateDecode reads. The buffer starts at the worst-case size;
// compress() puts the real length in `size`, and the rest is cut off.
std::string deflated(const std::string& data) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()));
  out.resize(size);
  return out;
}

// A page information segment (after its 11-byte header) of unknown
// height, striped, its stripes at most 128 rows.
std::string striped(std::string segment) {
  // After the 11-byte header come the width (bytes 11 to 14) and the height (15 to 18); a height
  // of all ones means unknown. Bytes 28 and 29 hold the striping field: 0x8080 is the striped bit
  // and a maximum of 0x0080, or 128 rows.
  for (size_t i = 15; i < 19; ++i) segment.at(i) = char(0xFF);
  segment.at(28) = char(0x80);
  segment.at(29) = char(0x80);
  return segment;
}

// The ull suffix makes this a 64-bit product; as int it would overflow.
constexpr uint64_t k65535Squared = 65535ull * 65535ull;

// A codestream counts as width times height times components, one byte each: 640 by 480 by 3 is
// 921600. A JP2 file states a size in its header box and again in its codestream, and the larger
// one must win.
TEST(CodecDeclared, JpegTwoThousandHeaders) {
  const std::string small = test::jpx_codestream(640, 480, 3);
  const std::string huge = test::jpx_codestream(65535, 65535);
  struct Case {
    const char* name;
    std::string data;
    uint64_t bytes;
  };
  // The patches aim at fixed offsets in the codestream: byte 1 completes the SOC marker, byte 5 is
  // the low byte of the SIZ length and byte 41 that of the component count. In the JP2 file the
  // header box starts at 32, after a 12-byte signature and a 20-byte type box, so byte 35 ends its
  // length. The case cut at 90 keeps the 1 by 1 header but not the codestream's size, hence 1.
  const std::vector<Case> cases = {
      {"codestream", small, 640 * 480 * 3},
      {"codestream of 65535 squared", huge, k65535Squared},
      {"codestream of 4 components", test::jpx_codestream(1000, 10, 4), 40000},
      {"jp2 agreeing with its codestream", test::jp2_file(small, 640, 480, 3), 640 * 480 * 3},
      {"jp2 whose header declares more", test::jp2_file(small, 4000, 3000, 3), 36'000'000},
      {"jp2 whose codestream declares more", test::jp2_file(huge, 1, 1), k65535Squared},
      {"jp2 cut before its codestream's size", cut(test::jp2_file(huge, 1, 1), 90), 1},
      // Damaged headers declare nothing a decoder would go by.
      {"codestream cut inside SIZ", cut(huge, 30), 0},
      {"SIZ listing more components than it holds", patched(huge, 41, 9), 0},
      {"SIZ shorter than its components", patched(huge, 5, 38), 0},
      {"no SOC", patched(huge, 1, 0x50), 0},
      {"empty", "", 0},
      {"jp2 signature alone", cut(test::jp2_file(small, 640, 480, 3), 12), 0},
      // The boxes in it are still read, the codestream's among them.
      {"jp2 whose header box runs past the end", patched(test::jp2_file(small, 64, 48, 3), 32 + 3, char(0xF0)),
       640 * 480 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jpx_declared_bytes(bytes_of(c.data)), c.bytes);
  }
}

// JBIG2 bitmaps have one bit per pixel with rows padded to whole bytes: 2480 columns take 310
// bytes, 100 take 13 and 65535 take 8192. Unlike the two sizes of a JP2 file, page and region are
// added, as each is a bitmap of its own.
TEST(CodecDeclared, JbigTwoSegments) {
  const std::string page_only = test::jbig2_segments(2480, 3508);
  const std::string with_region = test::jbig2_segments(100, 100, 65535, 65535);
  struct Case {
    const char* name;
    std::string data;
    uint64_t bytes;
  };
  // The page segment is 30 bytes, header included, so a cut at 30 + 11 + 4 leaves the region's
  // header and width but no height. Byte 5 holds the referred-segment count in its top three bits;
  // 0xA0 makes that 5, a reserved value.
  const std::vector<Case> cases = {
      {"page", page_only, 310 * 3508},
      {"page of 65535 squared", test::jbig2_segments(65535, 65535), 8192ull * 65535},
      {"page and a larger region", with_region, 13 * 100 + 8192ull * 65535},
      {"page of unknown height, striped by 128", striped(page_only), 310 * 128},
      // The region's segment cut short: its size is not counted.
      {"cut inside the region's information", cut(with_region, 30 + 11 + 4), 13 * 100},
      {"cut inside the page information", cut(page_only, 11 + 6), 0},
      {"a referred-segment count no decoder reads", patched(page_only, 5, char(0xA0)), 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jbig2_declared_bytes(bytes_of(c.data)), c.bytes);
  }
  EXPECT_EQ(bitmap_bytes(1728, 2200), 216u * 2200);
  // The product is far beyond 64 bits and must stop at the maximum; wrapped around, it could look
  // like a small image.
  EXPECT_EQ(bitmap_bytes(1u << 31, 1u << 31, 1u << 20), std::numeric_limits<uint64_t>::max());
}

// Runs whole one-page files through the estimate. The dictionary's size and the codec's are
// compared and the larger is charged: a 300 by 100 RGB dictionary over a 100 by 100 codestream
// costs 90000, not 30000.
TEST(CodecDeclared, PageEstimateCountsTheLargerDeclaredSize) {
  // The page's own content ("q 200 0 0 200 0 0 cm /Im0 Do Q" and its line
  // end) is counted with the image.
  constexpr uint64_t kContent = 31;
  // A marker for cases where passing the budget is all that matters; the exact count is not
  // compared.
  constexpr uint64_t kOver = kMaxPageDecodedBytes + 1;
  const std::string huge = test::jpx_codestream(65535, 65535);
  const std::string gray = " /ColorSpace /DeviceGray /BitsPerComponent 8";
  struct Case {
    const char* name;
    std::string entries;
    std::string data;
    uint64_t bytes;  // kOver: past the budget
  };
  const std::vector<Case> cases = {
      {"JPX declaring 65535 squared, dictionary 1 by 1", "/Width 1 /Height 1" + gray + " /Filter /JPXDecode", huge,
       kOver},
      {"JPX declaring 65535 squared, no dictionary size", "/Filter /JPXDecode", huge, kOver},
      {"JPX behind Flate", "/Width 1 /Height 1" + gray + " /Filter [/FlateDecode /JPXDecode]", deflated(huge), kOver},
      {"JP2 whose codestream declares 65535 squared", "/Width 1 /Height 1 /Filter /JPXDecode",
       test::jp2_file(huge, 1, 1), kOver},
      {"JPX as its dictionary says", "/Width 100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
       "/Filter /JPXDecode", test::jpx_codestream(100, 100, 3), 30000},
      {"JPX smaller than its dictionary", "/Width 300 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
       "/Filter /JPXDecode", test::jpx_codestream(100, 100, 3), 90000},
      {"JBIG2 page of 65535 squared", "/Width 1 /Height 1 /ImageMask true /Filter /JBIG2Decode",
       test::jbig2_segments(65535, 65535), kOver},
      {"JBIG2 region of 65535 squared", "/Width 100 /Height 100 /ImageMask true /Filter /JBIG2Decode",
       test::jbig2_segments(100, 100, 65535, 65535), kOver},
      {"JBIG2 page as its dictionary says", "/Width 2480 /Height 3508 /ImageMask true /Filter /JBIG2Decode",
       test::jbig2_segments(2480, 3508), 310 * 3508},
      {"CCITT of 65535 columns and rows", "/Width 1 /Height 1 /ImageMask true /Filter /CCITTFaxDecode "
       "/DecodeParms << /K -1 /Columns 65535 /Rows 65535 >>", "", kOver},
      {"CCITT rows from the dictionary", "/Width 1 /Height 65535 /ImageMask true /Filter /CCF "
       "/DecodeParms << /Columns 65535 >>", "", kOver},
      {"CCITT of the default 1728 columns", "/Width 1728 /Height 2200 /ImageMask true /Filter /CCITTFaxDecode", "",
       216 * 2200},
  };
  for (const auto& c : cases) {
    // Both readers must reach the same figure, so each case runs through each of them, and the
    // trace names the one that failed.
    for (auto reader : {WorkEstimate::Reader::straight_where_it_can, WorkEstimate::Reader::qpdf}) {
      SCOPED_TRACE(std::string(c.name) + (reader == WorkEstimate::Reader::qpdf ? " (qpdf)" : " (straight)"));
      auto bytes = std::make_shared<const qv::HeldBytes>(test::image_page_pdf(c.entries, c.data));
      auto opened = WorkEstimate::open(bytes, std::nullopt, reader);
      ASSERT_TRUE(opened.has_value());
      const uint64_t counted = (*opened)->page_decoded_bytes(0);
      if (c.bytes == kOver) {
        EXPECT_GT(counted, kMaxPageDecodedBytes);
      } else {
        EXPECT_EQ(counted, c.bytes + kContent);
      }
    }
  }
}

// The image itself is 10 by 10, just 20 bytes decoded, so only the page declared in its globals
// stream can push the estimate past the budget. That stream is deflated, so it must be inflated
// before its segments can be read.
TEST(CodecDeclared, JbigTwoGlobalsCount) {
  // Segments in the globals stream are decoded with the image's own.
  auto stream = [](const std::string& entries, const std::string& data) {
    // /Length is taken from the data's real size, since the segments are binary and may hold zero
    // bytes.
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  // The references count the bodies from 1 in this order: 4 is the content, 5 the image and 6 its
  // globals. A body inserted between them shifts those numbers.
  const std::vector<uint8_t> pdf = test::pdf_from_bodies({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im0 5 0 R >> >> "
      "/Contents 4 0 R >>",
      stream("", "q 200 0 0 200 0 0 cm /Im0 Do Q"),
      stream("/Type /XObject /Subtype /Image /Width 10 /Height 10 /ImageMask true /Filter /JBIG2Decode "
             "/DecodeParms << /JBIG2Globals 6 0 R >>",
             test::jbig2_segments(10, 10)),
      stream("/Filter /FlateDecode", deflated(test::jbig2_segments(65535, 65535))),
  });
  for (auto reader : {WorkEstimate::Reader::straight_where_it_can, WorkEstimate::Reader::qpdf}) {
    auto opened = WorkEstimate::open(std::make_shared<const qv::HeldBytes>(pdf), std::nullopt, reader);
    ASSERT_TRUE(opened.has_value());
    EXPECT_GT((*opened)->page_decoded_bytes(0), kMaxPageDecodedBytes);
  }
}

}  // namespace
}  // namespace qv
