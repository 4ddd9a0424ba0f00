// Pixel redaction of bilevel scans stored with codecs we do not carry
// (JBIG2, CCITT fax): a mark paints the pixels under it and leaves the rest
// of the scan as it was, instead of taking the whole image off the page.
// Judged by other readers: pdfimages lists and extracts the image,
// pdftoppm and mutool draw the pages before and after, qpdf checks the file.
// The JBIG2 streams are written here, by a small generic-region encoder.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/images/image_codec.h"
#include "pdf/model/content.h"
#include "pdf/pdfium/library.h"
#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test {
namespace jbig2 {
namespace {

// The probability states of the adaptive binary arithmetic coder JBIG2
// shares with JPEG 2000: (Qe, next state after the likely symbol, next after
// the unlikely one, whether the unlikely one swaps the likely symbol).
struct QeState {
  uint16_t qe;
  uint8_t next_mps, next_lps, swap;
};
constexpr std::array<QeState, 47> kStates{{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

// A dictionary written as a file writes it.
std::expected<model::Object, std::string> dictionary(const std::string& text) {
  size_t pos = 0;
  return model::parse_file_object(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), pos);
}

class ArithmeticEncoder {
 public:
  void encode(uint32_t context, int bit) {
    auto& [index, mps] = contexts_[context];
    const QeState& s = kStates[index];
    a_ -= s.qe;
    if (bit == mps) {
      if (a_ & 0x8000) {
        c_ += s.qe;
        return;
      }
      if (a_ < s.qe) {
        a_ = s.qe;
      } else {
        c_ += s.qe;
      }
      index = s.next_mps;
    } else {
      if (a_ < s.qe) {
        c_ += s.qe;
      } else {
        a_ = s.qe;
      }
      if (s.swap) mps = 1 - mps;
      index = s.next_lps;
    }
    do {
      a_ = (a_ << 1) & 0xFFFF;
      c_ <<= 1;
      if (--ct_ == 0) byte_out();
    } while (!(a_ & 0x8000));
  }
  // The coded bytes, ended by the 0xFF 0xAC marker.
  std::vector<uint8_t> finish() {
    const uint32_t top = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= top) c_ -= 0x8000;
    c_ <<= ct_;
    byte_out();
    c_ <<= ct_;
    byte_out();
    if (out_.back() != 0xFF) out_.push_back(0xFF);
    out_.push_back(0xAC);
    return {out_.begin() + 1, out_.end()};  // without the leading placeholder
  }

 private:
  void byte_out() {
    if (out_.back() == 0xFF) {
      out_.push_back(static_cast<uint8_t>(c_ >> 20));
      c_ &= 0xFFFFF;
      ct_ = 7;
    } else if (c_ < 0x8000000) {
      out_.push_back(static_cast<uint8_t>(c_ >> 19));
      c_ &= 0x7FFFF;
      ct_ = 8;
    } else {
      out_.back() += 1;
      if (out_.back() == 0xFF) {
        c_ &= 0x7FFFFFF;
        out_.push_back(static_cast<uint8_t>(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
      } else {
        out_.push_back(static_cast<uint8_t>(c_ >> 19));
        c_ &= 0x7FFFF;
        ct_ = 8;
      }
    }
  }
  uint32_t a_ = 0x8000, c_ = 0;
  int ct_ = 12;
  std::vector<uint8_t> out_{0};
  std::map<uint32_t, std::pair<uint8_t, uint8_t>> contexts_;  // state index, likely symbol
};

// A bilevel picture, row by row from the top; 1 is black, as JBIG2 has it.
struct Bits {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  int at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h ? px[size_t(y) * size_t(w) + size_t(x)] : 0; }
};

void put_u32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xFF);
}

std::string segment(uint32_t number, uint8_t type, uint8_t page, const std::string& data) {
  std::string s;
  put_u32(s, number);
  s += char(type);
  s += char(0);  // refers to no segment
  s += char(page);
  put_u32(s, uint32_t(data.size()));
  return s + data;
}

// An embedded JBIG2 stream: page information, then one immediate generic
// region coded arithmetically with template 0 and its default adaptive
// pixels. Segment numbers start at `first` (global segments take those below).
std::string jbig2_stream(const Bits& b, uint32_t first = 0) {
  std::string page;
  put_u32(page, uint32_t(b.w));
  put_u32(page, uint32_t(b.h));
  put_u32(page, 0);
  put_u32(page, 0);
  page += std::string(3, '\0');  // flags, no striping
  std::string region;
  put_u32(region, uint32_t(b.w));
  put_u32(region, uint32_t(b.h));
  put_u32(region, 0);
  put_u32(region, 0);
  region += char(0);  // combined by OR
  region += char(0);  // arithmetic coding, template 0, no typical prediction
  for (int v : {3, -1, -3, -1, 2, -2, -2, -2}) region += char(int8_t(v));
  // The template's neighbours, the four adaptive ones at their defaults.
  constexpr std::array<std::pair<int, int>, 16> kNeighbours{{{-1, -2},
                                                             {0, -2},
                                                             {1, -2},
                                                             {2, -2},
                                                             {-2, -2},
                                                             {-2, -1},
                                                             {-1, -1},
                                                             {0, -1},
                                                             {1, -1},
                                                             {2, -1},
                                                             {3, -1},
                                                             {-3, -1},
                                                             {-4, 0},
                                                             {-3, 0},
                                                             {-2, 0},
                                                             {-1, 0}}};
  ArithmeticEncoder coder;
  for (int y = 0; y < b.h; ++y) {
    for (int x = 0; x < b.w; ++x) {
      uint32_t context = 0;
      for (auto [dx, dy] : kNeighbours) context = (context << 1) | uint32_t(b.at(x + dx, y + dy));
      coder.encode(context, b.at(x, y));
    }
  }
  const std::vector<uint8_t> coded = coder.finish();
  region.append(coded.begin(), coded.end());
  return segment(first, 48, 1, page) + segment(first + 1, 38, 1, region);
}

// Global segments of no consequence for the picture: one comment.
std::string jbig2_globals() {
  std::string data;
  put_u32(data, 0x20000000);  // an ASCII comment
  data += std::string("scan\0\0\0\0", 8);
  return segment(0, 62, 0, data);
}

// A 240 × 160 scan: 8-pixel checks, and in the block the mark covers
// (columns 100..139, rows 60..99) a finer pattern of diagonal dots.
Bits scan() {
  Bits b{240, 160, {}};
  for (int y = 0; y < b.h; ++y) {
    for (int x = 0; x < b.w; ++x) {
      const bool block = x >= 100 && x < 140 && y >= 60 && y < 100;
      b.px.push_back(block ? (x + y) % 3 == 0 : (x / 8 + y / 8) % 2 == 0);
    }
  }
  return b;
}

// The page (312 × 232) draws the scan one pixel a point at (36, 36); the
// mark, in the page's top-down coordinates, covers the dotted block.
constexpr int kPageW = 312, kPageH = 232, kLeft = 36, kTop = 36;
constexpr int kBlockX = 100, kBlockY = 60, kBlockW = 40, kBlockH = 40;

struct Pnm {
  int w = 0, h = 0;
  bool packed = false;  // P4: one bit a pixel, 1 black
  std::vector<uint8_t> data;
  // 0 for black, 255 for white (gray samples as they are).
  int gray(int x, int y) const {
    if (packed) {
      const size_t row = size_t(w + 7) / 8;
      return (data[size_t(y) * row + size_t(x) / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return data[size_t(y) * size_t(w) + size_t(x)];
  }
};

// PBM (P4) and PGM (P5, 8-bit); anything else gives an empty picture.
Pnm read_pnm(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  Pnm out;
  if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '4' && bytes[1] != '5')) return out;
  out.packed = bytes[1] == '4';
  size_t at = 2;
  std::vector<int> fields;
  while (fields.size() < (out.packed ? 2u : 3u) && at < bytes.size()) {
    while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      }
      ++at;
    }
    int v = 0;
    while (at < bytes.size() && isdigit(bytes[at])) v = v * 10 + (bytes[at++] - '0');
    fields.push_back(v);
  }
  ++at;
  if (fields.size() < 2) return out;
  const size_t size = out.packed ? size_t(fields[0] + 7) / 8 * size_t(fields[1]) : size_t(fields[0]) * size_t(fields[1]);
  if ((!out.packed && fields[2] != 255) || bytes.size() < at + size) return out;
  out.w = fields[0];
  out.h = fields[1];
  out.data.assign(bytes.begin() + long(at), bytes.begin() + long(at + size));
  return out;
}

std::string shell(const std::string& command) { return run_command(command + " 2>/dev/null").output; }

// The one image pdfimages extracts from the file, as a picture.
Pnm extracted_image(const std::filesystem::path& pdf, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  shell("pdfimages '" + pdf.string() + "' '" + (folder / "i").string() + "'");
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
  EXPECT_EQ(found.size(), 1u) << pdf;
  return found.size() == 1 ? read_pnm(found[0]) : Pnm{};
}

// Rows of `pdfimages -list` after its two header lines.
std::vector<std::string> image_list(const std::filesystem::path& pdf) {
  std::vector<std::string> rows;
  std::string all = shell("pdfimages -list '" + pdf.string() + "'");
  size_t line = 0, start = 0;
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    if (line++ >= 2) rows.push_back(all.substr(start, end - start));
  }
  return rows;
}

// A render of page 1 in gray at `dpi` by pdftoppm or mutool.
Pnm render_page(const std::string& tool, const std::filesystem::path& pdf, const std::filesystem::path& stem, int dpi) {
  const std::string r = std::to_string(dpi);
  if (tool == "pdftoppm") {
    shell("pdftoppm -gray -singlefile -r " + r + " '" + pdf.string() + "' '" + stem.string() + "'");
    return read_pnm(stem.string() + ".pgm");
  }
  shell("mutool draw -q -c gray -r " + r + " -o '" + stem.string() + ".pgm' '" + pdf.string() + "' 1");
  return read_pnm(stem.string() + ".pgm");
}

// Compares two pictures of one size: pixels outside `keep_out` (grown by
// `margin`) must be equal, and those inside `inside` must all be `colour`
// in `after` when it is set. Answers a text of what differs, empty when
// nothing does.
struct Box {
  int x, y, w, h;
};
std::string compare(const Pnm& before, const Pnm& after, Box keep_out, int margin, std::optional<Box> inside,
                    int colour) {
  if (before.w == 0 || before.w != after.w || before.h != after.h) {
    return "sizes " + std::to_string(before.w) + "x" + std::to_string(before.h) + " and " + std::to_string(after.w) +
           "x" + std::to_string(after.h);
  }
  size_t changed = 0, unpainted = 0, total = 0;
  for (int y = 0; y < before.h; ++y) {
    for (int x = 0; x < before.w; ++x) {
      const bool near = x >= keep_out.x - margin && x < keep_out.x + keep_out.w + margin && y >= keep_out.y - margin &&
                        y < keep_out.y + keep_out.h + margin;
      if (!near) {
        total += 1;
        changed += before.gray(x, y) != after.gray(x, y) ? 1 : 0;
      }
      if (inside && x >= inside->x && x < inside->x + inside->w && y >= inside->y && y < inside->y + inside->h) {
        unpainted += after.gray(x, y) != colour ? 1 : 0;
      }
    }
  }
  if (changed == 0 && unpainted == 0) return "";
  return std::to_string(changed) + " of " + std::to_string(total) + " pixels changed outside the mark, " +
         std::to_string(unpainted) + " unpainted inside";
}

// The decoding takes PDFium, which the engine loads when it first opens a
// document.
class BilevelDecode : public RedactCommandTest {
 protected:
  void SetUp() override {
    RedactDoc doc;
    doc.add_page("");
    open_bytes(doc.build());
    ASSERT_TRUE(pdfium::api_ready());
  }
};

// The decoded samples of a scan: one bit a pixel, 0 where JBIG2 has black
// (a JBIG2 filter puts out what DeviceGray draws as the scan), whatever
// the image's /Decode or /ImageMask, with the global segments followed.
TEST_F(BilevelDecode, SamplesAsTheFilterPutsThemOut) {
  const Bits picture = scan();
  for (const char* entries : {" /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", " /ImageMask true"}) {
    SCOPED_TRACE(entries);
    model::ObjectModel m;
    const std::string globals = jbig2_globals();
    const model::ObjectId globals_id =
        m.add_object(model::Stream{{}, std::vector<uint8_t>(globals.begin(), globals.end())});
    auto parsed = dictionary("<< /Type /XObject /Subtype /Image /Width 240 /Height 160" +
                                           std::string(entries) + " /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals " +
                                           std::to_string(globals_id.number) + " 0 R >> >>");
    ASSERT_TRUE(parsed && parsed->as_dict());
    const std::string data = jbig2_stream(picture, 1);
    const model::Stream image{*parsed->as_dict(), std::vector<uint8_t>(data.begin(), data.end())};
    auto decoded = decode_bilevel_image_xobject(m, image);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bits_per_component, 1);
    EXPECT_EQ(decoded->components, 1u);
    ASSERT_GE(decoded->samples.size(), 30u * 160u);
    size_t wrong = 0;
    for (int y = 0; y < picture.h; ++y) {
      for (int x = 0; x < picture.w; ++x) {
        const int bit = (decoded->samples[size_t(y) * 30 + size_t(x) / 8] >> (7 - x % 8)) & 1;
        wrong += bit == picture.at(x, y) ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Images this road does not take: more than one bit or component, another
// codec before the bilevel one, no bilevel codec last, too many pixels.
TEST_F(BilevelDecode, OtherImagesAreRefused) {
  const std::string data = jbig2_stream(scan());
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"colour", "/Width 240 /Height 160 /ColorSpace /DeviceRGB /BitsPerComponent 1 /Filter /JBIG2Decode"},
      {"8 bits", "/Width 240 /Height 160 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JBIG2Decode"},
      {"no colour space", "/Width 240 /Height 160 /BitsPerComponent 1 /Filter /JBIG2Decode"},
      {"JPEG first", "/Width 240 /Height 160 /ImageMask true /Filter [/DCTDecode /JBIG2Decode]"},
      {"JBIG2 not last", "/Width 240 /Height 160 /ImageMask true /Filter [/JBIG2Decode /FlateDecode]"},
      {"no filter", "/Width 240 /Height 160 /ImageMask true"},
      {"too large", "/Width 20000 /Height 10001 /ImageMask true /Filter /JBIG2Decode"},
      {"no width", "/Height 160 /ImageMask true /Filter /CCITTFaxDecode"},
  };
  const model::ObjectModel m;
  for (const auto& [name, entries] : cases) {
    auto parsed = dictionary("<< /Type /XObject /Subtype /Image " + std::string(entries) + " >>");
    ASSERT_TRUE(parsed && parsed->as_dict()) << name;
    const model::Stream image{*parsed->as_dict(), std::vector<uint8_t>(data.begin(), data.end())};
    EXPECT_FALSE(decode_bilevel_image_xobject(m, image)) << name;
  }
}

class BilevelScan : public RedactCommandTest {
 protected:
  // Applies the marks to the file, saves, and checks what every scan case
  // shares: the image painted (not removed), the file sound, and no trace
  // of the old codec or its global segments.
  std::filesystem::path redact(const std::vector<uint8_t>& bytes, const Json& marks, const std::string& name) {
    const uint32_t id = open_bytes(bytes, "", name + ".pdf");
    auto events = run_job("pdf_redact_apply_start", {{"doc", id}, {"marks", marks}, {"options", Json::object()}});
    const Json& result = final_event(events)["result"];
    EXPECT_EQ(result["stats"]["imagesPainted"], 1) << final_event(events).dump();
    EXPECT_EQ(result["stats"]["imagesRemoved"], 0) << final_event(events).dump();
    const auto saved = save(id, name + "-redacted.pdf");
    const CommandResult check = run_command("qpdf --check '" + saved.string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    const std::string qdf = qdf_text(saved);
    for (const char* gone : {"/JBIG2Decode", "/JBIG2Globals", "/CCITTFaxDecode", "(scan"}) {
      EXPECT_EQ(qdf.find(gone), std::string::npos) << gone;
    }
    return saved;
  }
};

struct ScanCase {
  std::string name;
  std::string image_entries;  // beside /Width, /Height and /Filter
  bool globals;
  std::string draw_colour;  // set before the image is drawn
};
// Under the mark, with the default black fill, every case reads black in
// the picture pdfimages extracts: a scan painted black (pdfimages applies
// /Decode), and a stencil whose samples are all 1, so that it no longer
// paints there (pdfimages writes a stencil's samples as they are, 1 black).
constexpr int kPaintedInExtract = 0;

TEST_F(BilevelScan, JbigScanIsPaintedUnderTheMarkOnly) {
  const std::vector<ScanCase> cases = {
      {"gray", " /ColorSpace /DeviceGray /BitsPerComponent 1", true, ""},
      {"inverted", " /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", false, ""},
      {"stencil", " /ImageMask true", true, "0 0 1 rg "},
  };
  const Bits picture = scan();
  const Box mark{kLeft + kBlockX, kTop + kBlockY, kBlockW, kBlockH};
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    RedactDoc doc;
    std::string entries = c.image_entries;
    if (c.globals) {
      const int globals = doc.add_stream(jbig2_globals());
      entries += " /DecodeParms << /JBIG2Globals " + std::to_string(globals) + " 0 R >>";
    }
    const std::string data = jbig2_stream(picture, c.globals ? 1 : 0);
    const int image = doc.add_stream(data, " /Type /XObject /Subtype /Image /Width 240 /Height 160" + entries +
                                               " /Filter /JBIG2Decode");
    doc.add_page("q " + c.draw_colour + "240 0 0 160 36 36 cm /Im Do Q",
                 "/XObject << /Im " + std::to_string(image) + " 0 R >>", "",
                 "[0 0 " + std::to_string(kPageW) + " " + std::to_string(kPageH) + "]");
    const std::vector<uint8_t> bytes = doc.build();
    const auto original = dir_ / (c.name + ".pdf");
    write_file(original, bytes);

    const Json marks = Json::array(
        {{{"page", 0}, {"rects", Json::array({{mark.x, mark.y, mark.w, mark.h}})}}});
    const auto saved = redact(bytes, marks, c.name);

    // The image is still there, of the same size and depth.
    const std::vector<std::string> listed = image_list(saved);
    ASSERT_EQ(listed.size(), 1u) << shell("pdfimages -list '" + saved.string() + "'");
    std::istringstream row(listed[0]);
    std::string page, num, type, width, height, colour, comp, bpc;
    row >> page >> num >> type >> width >> height >> colour >> comp >> bpc;
    EXPECT_EQ(width + "x" + height + " bpc " + bpc, "240x160 bpc 1") << listed[0];

    // Its pixels: the same as the original scan's away from the block,
    // painted over the block (a pixel's rim around it may be painted too).
    const Pnm before = extracted_image(original, dir_ / (c.name + "-before"));
    const Pnm after = extracted_image(saved, dir_ / (c.name + "-after"));
    ASSERT_EQ(before.w, 240);
    const Box block{kBlockX, kBlockY, kBlockW, kBlockH};
    EXPECT_EQ(compare(before, after, block, 1, block, kPaintedInExtract), "");
    // The dots under the mark were there: (102, 60) is one, (100, 60) not.
    EXPECT_NE(before.gray(kBlockX + 2, kBlockY), before.gray(kBlockX, kBlockY));

    // The pages drawn by two other readers: unchanged away from the mark;
    // under it (our box drawn over the painted scan) all black.
    for (const std::string tool : {"pdftoppm", "mutool"}) {
      SCOPED_TRACE(tool);
      const Pnm b = render_page(tool, original, dir_ / (c.name + "-" + tool + "-before"), 72);
      const Pnm a = render_page(tool, saved, dir_ / (c.name + "-" + tool + "-after"), 72);
      const Box inner{mark.x + 2, mark.y + 2, mark.w - 4, mark.h - 4};
      EXPECT_EQ(compare(b, a, mark, 2, inner, 0), "");
    }
  }
}

// A 16 × 16 fax-coded face (CCITT group 4, /BlackIs1 false, parameters in
// an array) filling a page of 3.84 points: a mark over its top-left quarter
// paints the eye there and nothing else.
TEST_F(BilevelScan, FaxImageIsPaintedUnderTheMarkOnly) {
  const auto original = real_fixture("imagemagick-CCITTFaxDecode.pdf");
  const Json marks = Json::array({{{"page", 0}, {"rects", Json::array({{0, 0, 1.92, 1.92}})}}});
  const auto saved = redact(read_file(original), marks, "fax");
  ASSERT_EQ(image_list(saved).size(), 1u);

  const Pnm before = extracted_image(original, dir_ / "fax-before");
  const Pnm after = extracted_image(saved, dir_ / "fax-after");
  ASSERT_EQ(before.w, 16);
  const Box quarter{0, 0, 8, 8};
  EXPECT_EQ(compare(before, after, quarter, 1, quarter, kPaintedInExtract), "");
  EXPECT_NE(before.gray(3, 3), before.gray(0, 0));  // the eye

  // At 720 dpi the page is 38 pixels a side and the mark 19.
  for (const std::string tool : {"pdftoppm", "mutool"}) {
    SCOPED_TRACE(tool);
    const Pnm b = render_page(tool, original, dir_ / ("fax-" + tool + "-before"), 720);
    const Pnm a = render_page(tool, saved, dir_ / ("fax-" + tool + "-after"), 720);
    EXPECT_EQ(compare(b, a, Box{0, 0, 19, 19}, 3, Box{2, 2, 15, 15}, 0), "");
  }
}

}  // namespace
}  // namespace jbig2
}  // namespace qv::test
