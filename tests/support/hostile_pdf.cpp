/*
 * Builds small files that strain a PDF reader: forms that draw themselves, object graphs that
 * share or loop, deep nesting, streams that unpack to far more than their size, and image headers
 * that claim huge dimensions. The PDF builders list object bodies for pdf_from_bodies and write
 * the references by hand, so a body's place in its list, counted from 1, must match the number
 * used for it. The compression and image helpers make data for such bodies, and the last two
 * functions damage finished bytes instead.
 */
#include "support/hostile_pdf.h"

#include <zlib.h>

#include <random>

#include "support/pdf_fixture.h"

namespace qv::test {

namespace {

// /Length counts the data alone, not the line break before endstream: "/Fm0 Do" gives 7. Extra
// entries land in the same dictionary, so they must not repeat /Length.
std::string stream(const std::string& data, const std::string& dict_entries = "") {
  return "<< /Length " + std::to_string(data.size()) + " " + dict_entries + " >>\nstream\n" + data + "\nendstream";
}

const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

}  // namespace

// Object 5 lists itself as /Fm0, so drawing it never reaches an end by itself. With 4 draws, a
// reader that follows them meets 4 copies one level down, 16 at the next and 64 after that.
std::vector<uint8_t> self_drawing_form_pdf(int draws) {
  std::string body;
  for (int i = 0; i < draws; ++i) {
    // Half-size copies fill a grid two wide: i = 3 lands at 100 100, and i = 4 starts a row at y =
    // 200, on the edge of the box.
    body += "q 0.5 0 0 0.5 " + std::to_string(100 * (i % 2)) + " " + std::to_string(100 * (i / 2)) + " cm /Fm0 Do Q\n";
  }
  body += "0 0 1 rg 0 0 10 10 re f\n";
  return pdf_from_bodies({
      kCatalog,
      kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm0 5 0 R >> >> "
      "/Contents 4 0 R >>",
      stream("/Fm0 Do"),
      stream(body, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Fm0 5 0 R >> >>"),
  });
}

// The page's own resources name no form. The self-drawing form, object 5, is reached only through
// object 6, which is a tiling pattern, a soft mask group or a Type 3 glyph. Any value other than
// "pattern" or "mask" gives the glyph.
std::vector<uint8_t> hidden_self_drawing_form_pdf(const std::string& through) {
  std::string form_body;
  for (int i = 0; i < 4; ++i) form_body += "q 0.5 0 0 0.5 " + std::to_string(10 * i) + " 0 cm /Fm0 Do Q\n";
  std::string form = stream(form_body + "0 0 1 rg 0 0 10 10 re f\n",
                            "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Fm0 5 0 R >> >>");
  std::string draw_form = "/Resources << /XObject << /Fm0 5 0 R >> >>";
  std::string page_resources, content, extra;
  if (through == "pattern") {
    page_resources = "/Pattern << /P0 6 0 R >>";
    content = "/Pattern cs /P0 scn 0 0 200 200 re f";
    extra = stream("/Fm0 Do", "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 " +
                                  draw_form);
  } else if (through == "mask") {
    page_resources = "/ExtGState << /M0 << /SMask << /S /Luminosity /G 6 0 R >> >> >>";
    content = "/M0 gs 0 0 1 rg 0 0 200 200 re f";
    extra = stream("/Fm0 Do", "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >> " +
                                  draw_form);
  } else {
    // The form is named in the font's own /Resources, because the glyph stream has none. Code 97
    // is the letter a, which the page shows.
    page_resources = "/Font << /T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
                     "/CharProcs << /a 6 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                     "/Widths [10] " + draw_form + " >> >>";
    content = "BT /T3 12 Tf 20 20 Td (a) Tj ET";
    extra = stream("10 0 0 0 10 10 d1 /Fm0 Do");
  }
  return pdf_from_bodies({
      kCatalog,
      kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + page_resources + " >> /Contents 4 0 R >>",
      stream(content),
      form,
      extra,
  });
}

// There is no loop here, only multiplication: each form draws the next one fan_out times. Depth 3
// with a fan-out of 10 paints the innermost square 100 times from three form objects. Depth must
// be at least 1, or the page's /F points at no object.
std::vector<uint8_t> nested_forms_pdf(int depth, int fan_out) {
  std::vector<std::string> bodies = {
      kCatalog, kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /F 5 0 R >> >> "
      "/Contents 4 0 R >>",
      stream("/F Do")};
  for (int i = 0; i < depth; ++i) {
    // Form i is object 5 + i, so the one it draws is the object right after it.
    int next = 5 + i + 1;
    if (i == depth - 1) {
      bodies.push_back(stream("0 0 1 rg 0 0 10 10 re f", "/Type /XObject /Subtype /Form /BBox [0 0 200 200]"));
      break;
    }
    std::string body;
    for (int k = 0; k < fan_out; ++k) body += "q 0.9 0 0 0.9 1 1 cm /F Do Q\n";
    bodies.push_back(stream(body, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /F " +
                                      std::to_string(next) + " 0 R >> >>"));
  }
  return pdf_from_bodies(bodies);
}

// Each field names the same kid twice, so the file grows by one object a level while the paths to
// the leaf double. Three levels make fields 5, 6 and 7, widget 8, and 8 paths to it; twenty levels
// make 1048576 paths.
std::vector<uint8_t> duplicate_kid_fields_pdf(int levels) {
  int widget = 5 + levels;
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /NeedAppearances false >> >>", kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [" + std::to_string(widget) +
          " 0 R] >>",
      stream("0 0 1 rg 10 10 50 50 re f")};
  for (int i = 0; i < levels; ++i) {
    std::string kid = std::to_string(5 + i + 1) + " 0 R";
    bodies.push_back("<< /T (f" + std::to_string(i) + ") /Kids [" + kid + " " + kid + "] >>");
  }
  bodies.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (leaf) /Rect [20 120 120 140] /P 3 0 R /V (x) >>");
  return pdf_from_bodies(bodies);
}

// The page tree node is its own parent and its own second kid, and the resource dictionary is its
// own /XObject and graphics state. Walking either without remembering visited objects does not
// end.
std::vector<uint8_t> cyclic_objects_pdf() {
  return pdf_from_bodies({
      kCatalog,
      "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 /Parent 2 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 5 0 R /Contents 4 0 R >>",
      stream("0 0 1 rg 10 10 50 50 re f"),
      "<< /Self 5 0 R /ExtGState << /G 5 0 R >> /XObject 5 0 R >>",
  });
}

// The same nesting appears twice, as a value in the page dictionary and as an operand in the
// content stream, so both parsers meet it. Depth must not be negative, as it is cast to an
// unsigned size.
std::vector<uint8_t> deep_nesting_pdf(int depth) {
  std::string open(static_cast<size_t>(depth), '[');
  std::string close(static_cast<size_t>(depth), ']');
  return pdf_from_bodies({
      kCatalog,
      kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Deep " + open + close + " >>",
      stream(open + close + " pop 0 0 1 rg 10 10 50 50 re f"),
  });
}

// Makes a complete zlib stream that decodes to count copies of byte while holding only one block
// of them in memory. For 2621440 bytes it appends the packed 1048576-byte block twice, then a tail
// of 524288.
std::string flate_of_repeated(char byte, uint64_t count) {
  constexpr uint64_t kBlock = 1 << 20;
  // A full flush leaves no history behind, so each block's compressed form
  // stands alone and repeats; the checksum is combined as the blocks are.
  auto raw_deflate = [](const std::string& in, int flush) {
    z_stream zs{};
    // Negative window bits give raw deflate without header or checksum, which is what lets the
    // pieces be joined; both are added by hand below.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflate is called just once, so the buffer must hold everything, with spare room for the
    // flush marker.
    std::string out(deflateBound(&zs, in.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, flush);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  };
  const std::string block(kBlock, byte);
  const std::string packed = raw_deflate(block, Z_FULL_FLUSH);
  const uLong block_sum = adler32(1, reinterpret_cast<const Bytef*>(block.data()), kBlock);
  std::string out = "\x78\xda";
  uLong sum = 1;
  for (uint64_t left = count; left > 0;) {
    if (left >= kBlock) {
      out += packed;
      // Combining needs only the two checksums and the length of the second part, so the repeated
      // block is not summed again.
      sum = adler32_combine(sum, block_sum, kBlock);
      left -= kBlock;
    } else {
      const std::string tail(left, byte);
      out += raw_deflate(tail, Z_FULL_FLUSH);
      sum = adler32_combine(sum, adler32(1, reinterpret_cast<const Bytef*>(tail.data()), uInt(left)), z_off_t(left));
      left = 0;
    }
  }
  // The flushed pieces leave the stream open; this empty one carries the final-block mark.
  out += raw_deflate("", Z_FINISH);
  // The checksum closes a zlib stream with its highest byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((sum >> shift) & 0xff));
  return out;
}

// The first page leads to data that unpacks to about decoded bytes, in the place that where names;
// an unlisted name means an embedded font file. The second page, objects 5 and 7, is plain and
// does not refer to that data.
std::vector<uint8_t> flate_bomb_pdf(const std::string& where, uint64_t decoded) {
  const std::string flate = "/Filter /FlateDecode";
  std::string resources, content = "0 0 1 rg 10 10 50 50 re f", payload;
  if (where == "content") {
    content = flate_of_repeated(' ', decoded);
    // Here the page content itself is the large stream. The empty payload keeps object 6 filled,
    // so the second page's content stays object 7.
    payload = stream("", "");
  } else if (where == "form") {
    resources = "/XObject << /Fm0 6 0 R >>";
    content = "/Fm0 Do";
    payload = stream(flate_of_repeated(' ', decoded), "/Type /XObject /Subtype /Form /BBox [0 0 200 200] " + flate);
  } else if (where == "image" || where == "image-stream") {
    const uint64_t width = where == "image" ? 4096 : 64;
    // "image" rounds up to whole rows, so the declared size and the data agree: 1000000 bytes at
    // 12288 a row become 82 rows, or 1007616 bytes. "image-stream" declares 64 by 64, needing just
    // 12288 bytes, whatever the stream decodes to.
    const uint64_t height = where == "image" ? (decoded + width * 3 - 1) / (width * 3) : 64;
    resources = "/XObject << /Im0 6 0 R >>";
    content = "q 200 0 0 200 0 0 cm /Im0 Do Q";
    payload = stream(flate_of_repeated('\0', where == "image" ? width * height * 3 : decoded),
                     "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                         std::to_string(height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 " + flate);
  } else {
    resources = "/Font << /F1 << /Type /Font /Subtype /TrueType /BaseFont /Bomb /FirstChar 97 /LastChar 97 "
                "/Widths [500] /FontDescriptor << /Type /FontDescriptor /FontName /Bomb /Flags 32 "
                "/FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                "/FontFile2 6 0 R >> >> >>";
    content = "BT /F1 12 Tf 20 20 Td (a) Tj ET";
    payload = stream(flate_of_repeated('\0', decoded), flate);
  }
  const bool packed = where == "content";
  return pdf_from_bodies({
      kCatalog,
      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + resources + " >> /Contents 4 0 R >>",
      packed ? stream(content, flate) : stream(content),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R >>",
      payload,
      stream("0 1 0 rg 10 10 50 50 re f"),
  });
}

namespace {

// Writes the lowest bytes of value, highest first, and drops what does not fit: be(258, 4) is 0,
// 0, 1, 2.
std::string be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(char((value >> (8 * i)) & 0xFF));
  return out;
}

// The length covers its own two bytes but not the marker, so a 17-byte body is written with 19.
std::string marker_segment(uint16_t marker, const std::string& body) {
  return be(marker, 2) + be(body.size() + 2, 2) + body;
}

// The length includes the 8 bytes of length and type, so 14 bytes of content give 22. The type
// must be four characters long.
std::string box(const char* type, const std::string& content) { return be(content.size() + 8, 4) + type + content; }

}  // namespace

// The output's length does not depend on width or height: the packets are empty, so only the
// header claims an image of that size. The size is written twice, for the image and for its tile,
// so one tile covers it all.
std::string jpx_codestream(uint32_t width, uint32_t height, int components) {
  std::string siz = be(0, 2) + be(width, 4) + be(height, 4) + be(0, 4) + be(0, 4) + be(width, 4) + be(height, 4) +
                    be(0, 4) + be(0, 4) + be(uint64_t(components), 2);
  for (int c = 0; c < components; ++c) siz += std::string("\x07\x01\x01", 3);  // 8 bits, not subsampled
  // One layer, five decomposition levels, 64 × 64 code blocks, the
  // reversible wavelet; no quantisation, an exponent for each sub-band.
  const std::string cod("\x00\x00\x00\x01\x00\x05\x04\x04\x00\x01", 10);
  const std::string qcd = "\x40" + std::string(16, '\x40');
  const std::string packets(6, '\0');  // one empty packet for each resolution
  // The tile length runs from the start of this segment: 12 bytes for the segment, 2 for the next
  // marker and 6 of packets make 20.
  const std::string tile = marker_segment(0xFF90, be(0, 2) + be(12 + 2 + packets.size(), 4) + be(0, 1) + be(1, 1));
  return be(0xFF4F, 2) + marker_segment(0xFF51, siz) + marker_segment(0xFF52, cod) + marker_segment(0xFF5C, qcd) +
         tile + be(0xFF93, 2) + packets + be(0xFFD9, 2);
}

std::string jp2_file(const std::string& codestream, uint32_t width, uint32_t height, int components) {
  const std::string signature = box("jP  ", "\r\n\x87\n");
  const std::string file_type = box("ftyp", std::string("jp2 ") + be(0, 4) + "jp2 ");
  // Height comes before width here, the reverse of the parameters. These values are independent of
  // those in the codestream, so the two can be made to disagree.
  const std::string header = box("ihdr", be(height, 4) + be(width, 4) + be(uint64_t(components), 2) +
                                             std::string("\x07\x07\x00\x00", 4));
  const std::string colour = box("colr", std::string("\x01\x00\x00", 3) + be(components == 1 ? 17 : 16, 4));
  return signature + file_type + box("jp2h", header + colour) + box("jp2c", codestream);
}

// Page and region sizes are separate, so a region may be larger than its page. If either region
// dimension is 0 the region is left out, and segment 2 follows segment 0 directly.
std::string jbig2_segments(uint32_t page_width, uint32_t page_height, uint32_t region_width, uint32_t region_height) {
  // Segment number, flags (the type), no referred segments, page 1, length.
  auto segment = [](uint32_t number, uint8_t type, const std::string& data) {
    // The chain starts with a std::string, so each zero byte is appended as a character and does
    // not end the text.
    return be(number, 4) + char(type) + '\0' + '\1' + be(data.size(), 4) + data;
  };
  const std::string page = be(page_width, 4) + be(page_height, 4) + be(0, 4) + be(0, 4) + '\0' + be(0, 2);
  std::string out = segment(0, 48, page);
  if (region_width && region_height) {
    // Region information, then generic region flags (MMR coding) and no data.
    out += segment(1, 38, be(region_width, 4) + be(region_height, 4) + be(0, 4) + be(0, 4) + '\0' + '\1');
  }
  return out + segment(2, 49, "");
}

// The caller's entries must describe the data, including any /Filter; only /Length is worked out
// here. The image is stretched over the whole page.
std::vector<uint8_t> image_page_pdf(const std::string& entries, const std::string& data) {
  return pdf_from_bodies({
      kCatalog,
      kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im0 5 0 R >> >> "
      "/Contents 4 0 R >>",
      stream("q 200 0 0 200 0 0 cm /Im0 Do Q"),
      stream(data, "/Type /XObject /Subtype /Image " + entries),
  });
}

// The dictionary says 1 by 1 while the codestream claims 65535 by 65535, or 4294836225 pixels.
std::vector<uint8_t> huge_jpx_pdf() {
  return image_page_pdf("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode",
                        jpx_codestream(65535, 65535));
}

std::vector<uint8_t> truncated(const std::vector<uint8_t>& bytes, size_t keep) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(keep, bytes.size())));
}

std::vector<uint8_t> byte_flipped(const std::vector<uint8_t>& bytes, uint32_t seed, int count) {
  std::vector<uint8_t> out = bytes;
  // An empty input has no position to pick, and the remainder below would divide by zero.
  if (out.empty()) return out;
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i) {
    size_t at = random() % out.size();
    // The mask lies between 1 and 255, so each step changes its byte. A position drawn twice may
    // get its first value back, so count is an upper limit on the bytes that differ. The same seed
    // gives the same damage.
    out[at] = static_cast<uint8_t>(out[at] ^ (1u + random() % 255u));
  }
  return out;
}

}  // namespace qv::test
