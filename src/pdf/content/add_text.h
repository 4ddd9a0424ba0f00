#pragma once
// New text on a page at a point of the displayed page, in lines, upright as
// displayed, in an embedded system font of a family ("add_text").

#include <cstdint>
#include <string>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/fonts/font_cache.h"

namespace qv {

struct EngineContext;

struct NewText {
  float x = 0;  // left end of the first baseline (view coordinates)
  float y = 0;  // top of the first line; the baseline lies one ascent below
  std::string text;
  FontFamily font = FontFamily::sans;
  float size = 12;
  std::string color;
};

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "EMPTY_TEXT", "INVALID_COLOR",
// then after the snapshot (the document restored): "INVALID_TRANSFORM", the
// font errors, "PDFIUM_ERROR".
Result<DocState> add_text_object(EngineContext& ctx, uint32_t doc, uint32_t page, const NewText& spec);

}  // namespace qv
