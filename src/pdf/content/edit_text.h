#pragma once
// Changing the text of one text object, optionally its size and fill colour
// ("edit_text"): in place when the object's font can show the new text,
// otherwise by new text objects in an embedded system font of the family
// the old font suggests.

#include <cstdint>
#include <optional>
#include <string>

#include "pdf/engine/doc_state.h"
#include "base/error.h"

namespace qv {

struct EngineContext;

struct TextChange {
  std::string text;
  std::optional<float> size;          // the new visible size in points
  std::optional<std::string> color;   // the new fill colour
};

struct EditTextResult {
  DocState state;
  std::string method;  // "inPlace" or "replaced"
};

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", then after the snapshot (the
// document restored): "OBJECT_NOT_FOUND", "NOT_TEXT", "EMPTY_TEXT",
// "INVALID_COLOR", the font errors, "PDFIUM_ERROR".
Result<EditTextResult> edit_text_object(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t index,
                                        const TextChange& change);

}  // namespace qv
