#pragma once
// The objects of a page as the content-editing layer sees them: each
// addressed by its index in PDFium's list of the page's objects (objects of
// every kind count), text and image objects listed with their boxes in view
// coordinates, and the shared reading of text objects and their fonts.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/area.h"
#include "pdf/pdfium/error.h"
#include "pdf/pdfium/handles.h"
#include "pdf/text/page_geometry.h"

namespace qv {

struct EngineContext;

struct PageObjectInfo {
  uint32_t index = 0;
  std::string kind;  // "text" or "image"
  Area rect;
  std::optional<std::string> text;
  std::optional<float> font_size;
  std::optional<std::string> color;
  std::optional<std::string> font_name;
};

// Every key always present, null where a field is empty.
Json page_object_info_to_json(const PageObjectInfo& info);

// The text and image objects of the page in index order. Changes nothing.
// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<std::vector<PageObjectInfo>> list_page_objects(EngineContext& ctx, uint32_t doc, uint32_t page);

// Four corner points (x, y) of an object in user space: the rotated outline
// for text and images, the bounding box for every other kind.
using ObjectCorners = std::array<std::array<float, 2>, 4>;
std::expected<ObjectCorners, pdfium::Error> page_object_bounds(FPDF_PAGEOBJECT object);

// The axis-aligned box around the corners, mapped into view coordinates.
Area object_view_rect(const Matrix& view, const ObjectCorners& corners);

// Takes the object at the index off the page (regenerating the page's
// content) and hands it to the caller, who inserts it elsewhere or lets it
// be destroyed.
std::expected<pdfium::PageObject, pdfium::Error> take_page_object(FPDF_PAGE page, uint32_t index);

// A text page of the page for reading text objects; null when it cannot be made.
pdfium::TextPage load_object_text_page(FPDF_PAGE page);
// The text of every text object of the page as it is drawn, read once from
// the text page (see page_objects.cpp for what "as drawn" takes from it).
std::map<FPDF_PAGEOBJECT, std::string> text_objects_texts(FPDF_TEXTPAGE text_page);
// The text of one text object the same way; empty when there is no text
// page or no text.
std::string text_object_text(FPDF_TEXTPAGE text_page, FPDF_PAGEOBJECT object);
// The font's family name; empty when there is none or it is not UTF-8.
std::string font_family_name(FPDF_FONT font);
// "#rrggbb" in lower case, or none when the fill colour cannot be read.
std::optional<std::string> object_fill_color_text(FPDF_PAGEOBJECT object);

// The text as UTF-16LE code units with a terminating zero, for PDFium.
std::vector<FPDF_WCHAR> utf16_for_pdfium(std::string_view text);

// "PDFIUM_ERROR" with the binding's last error.
AppError pdfium_last_error();

}  // namespace qv
