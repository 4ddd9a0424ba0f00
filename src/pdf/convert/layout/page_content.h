#pragma once
// One page as the text exports read it from PDFium: every character with its
// box, size, font and style, and the page's raster images as RGBA pixels.
// Boxes are in reading space: points from the top-left corner of the page
// with its /Rotate undone, since text is laid out upright on the unrotated
// page (a page turned a quarter would otherwise read top to bottom).

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/area.h"
#include "pdf/text/page_links.h"

namespace qv {
struct EngineContext;
}  // namespace qv

namespace qv::convert {

struct StyledChar {
  uint32_t code = 0;  // a scalar value; U+FFFD where PDFium gives none
  Area box;           // loose box in view points; zero for generated characters, CR and LF
  float size = 0;     // |font size × d| of the character's matrix; 0 without a matrix
  uint16_t font = 0;  // index into PageContent::fonts
  uint8_t bold = 0;
  uint8_t italic = 0;
};

struct PageImage {
  std::vector<uint8_t> pixels;  // RGBA, rows top to bottom, no padding
  Area box;                     // where the image object lies on the page
  uint32_t width = 0;
  uint32_t height = 0;
};

struct PageContent {
  std::vector<StyledChar> chars;
  std::vector<std::string> fonts;  // raw names in order of first use; "" for none
  std::vector<PageImage> images;   // page-object order, at most kMaxPageImages
  std::vector<LinkInfo> links;     // the page's links, their areas in reading space
  float width = 0;   // of the page in reading space
  float height = 0;
};

inline constexpr size_t kMaxPageImages = 200;
// Longest side an image is taken at, and the smallest box side (points) examined.
inline constexpr float kMaxPageImageSide = 2400.0f;
inline constexpr float kMinPageImageBoxSide = 8.0f;

// Font-descriptor flags read from PDFium.
inline constexpr int kFontFlagItalic = 0x40;
inline constexpr int kFontFlagForceBold = 0x40000;

// Engine job. "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR" (the
// page or its text cannot be loaded); everything below that degrades.
Result<PageContent> make_page_content(EngineContext& ctx, uint32_t doc, uint32_t page);

// Whether a raw font name or the weight and flags make a character bold or italic.
bool styled_char_bold(int weight, int flags, const std::string& font_name);
bool styled_char_italic(int flags, const std::string& font_name);

}  // namespace qv::convert
