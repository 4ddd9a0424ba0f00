#pragma once
// Small PDFs built to make a reader do unbounded work or read past what is
// there: forms that draw themselves, field trees that list a kid twice,
// cyclic and deeply nested objects, and damaged copies of any file. For the
// tests of the work budget and the damaged-file sweep.

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// One page that draws form /Fm0, which draws itself `draws` times (each
// time smaller and moved) and a small square.
std::vector<uint8_t> self_drawing_form_pdf(int draws);
// The self-drawing form of self_drawing_form_pdf(4) reached another way:
// "pattern" fills with a tiling pattern that draws it, "mask" sets a soft
// mask whose group draws it, "type3" shows a Type 3 glyph that draws it.
std::vector<uint8_t> hidden_self_drawing_form_pdf(const std::string& through);
// One page drawing a chain of `depth` distinct forms, each drawing the next
// `fan_out` times; the last draws a square.
std::vector<uint8_t> nested_forms_pdf(int depth, int fan_out);
// One page with a text field whose field tree has `levels` levels above the
// widget, each listing the same kid twice (/Kids [n 0 R n 0 R]).
std::vector<uint8_t> duplicate_kid_fields_pdf(int levels);
// One page whose page tree node lists itself as a kid, and whose resources
// refer to themselves.
std::vector<uint8_t> cyclic_objects_pdf();
// One page whose content opens `depth` nested arrays, and whose page
// dictionary nests `depth` arrays in a private key.
std::vector<uint8_t> deep_nesting_pdf(int depth);

// `count` bytes of `byte` in the zlib format, made without holding them:
// one block of a mebibyte compressed once and repeated.
std::string flate_of_repeated(char byte, uint64_t count);
// A two-page document whose first page has PDFium decode `decoded` bytes
// from a few hundred kilobytes of Flate, through `where`: "content" (the
// page's content, spaces), "form" (a form's content), "image" (an RGB image
// whose declared samples are that long), "font" (an embedded TrueType
// program) or "image-stream" (a 64 by 64 image whose stream holds that
// many bytes, past the samples it declares). The second page is plain.
std::vector<uint8_t> flate_bomb_pdf(const std::string& where, uint64_t decoded);

// Image codec data that declares its own size, as a decoder reads it.
// A JPEG 2000 codestream (SOC, SIZ, COD, QCD, one tile of empty packets,
// EOC) of `width` × `height` samples of `components` 8-bit components.
std::string jpx_codestream(uint32_t width, uint32_t height, int components = 1);
// A JP2 file holding `codestream`, its image header box declaring
// `width` × `height` samples of `components` 8-bit components.
std::string jp2_file(const std::string& codestream, uint32_t width, uint32_t height, int components = 1);
// JBIG2 segments as a PDF embeds them: a page information segment of
// `page_width` × `page_height`, then an immediate generic region of
// `region_width` × `region_height` (none when either is 0), then end of page.
std::string jbig2_segments(uint32_t page_width, uint32_t page_height, uint32_t region_width = 0,
                           uint32_t region_height = 0);
// One 200 × 200 page that draws image /Im0 over its whole area, the image
// given by its dictionary's entries (beside /Type, /Subtype and /Length)
// and its stored data.
std::vector<uint8_t> image_page_pdf(const std::string& entries, const std::string& data);
// The page of image_page_pdf drawing a JPEG 2000 image whose codestream
// declares 65535 × 65535 samples, while its dictionary says 1 × 1: under a
// thousand bytes that a decoder takes gigabytes and minutes for.
std::vector<uint8_t> huge_jpx_pdf();

// The first `keep` bytes.
std::vector<uint8_t> truncated(const std::vector<uint8_t>& bytes, size_t keep);
// `count` bytes changed at positions drawn from `seed`.
std::vector<uint8_t> byte_flipped(const std::vector<uint8_t>& bytes, uint32_t seed, int count);

}  // namespace qv::test
