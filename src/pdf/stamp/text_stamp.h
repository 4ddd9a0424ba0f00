#pragma once
// Headers and footers, page numbers and Bates numbers: short texts at six
// places along the top and bottom edges of the displayed page, with the
// placeholders "{n}" (the running number, padded) and "{total}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/model/object_model.h"
#include "base/color.h"
#include "pdf/stamp/stamp_stream.h"

namespace qv {

struct EngineContext;

enum class StampSlot : uint8_t { top_left, top_center, top_right, bottom_left, bottom_center, bottom_right };

// "topLeft", "topCenter", "topRight", "bottomLeft", "bottomCenter", "bottomRight".
std::string_view stamp_slot_json_name(StampSlot slot);

struct SlotText {
  StampSlot slot = StampSlot::top_left;
  std::string text;
};

struct TextStamp {
  StampKind kind = StampKind::header;
  std::vector<SlotText> items;
  FontFamily font = FontFamily::sans;
  float size = 10;
  std::string color{kDefaultStampColor};
  float margin = 28;
  std::optional<std::vector<uint32_t>> pages;
  // Bates numbers run past 2^32 - 1; the last one must fit in 64 bits.
  uint64_t start = 1;
  uint32_t digits = 0;
};

// The undo label of a text stamp of that kind.
std::string_view text_stamp_label(StampKind kind);

// "{n}" replaced by the number padded with zeros to `digits` (at most 12),
// then "{total}" by the total, left to right without overlap.
std::string expand_stamp_placeholders(std::string_view text, uint64_t n, uint64_t total, uint32_t digits);

Result<DocState> add_text_stamps(EngineContext& ctx, uint32_t doc, const TextStamp& stamp, std::string_view label);

// The work on a loaded model: "INVALID_STAMP", "INVALID_COLOR",
// "EMPTY_TEXT", "NO_PAGES", "NUMBER_OVERFLOW" (the last number would not
// fit in 64 bits), "PAGE_OUT_OF_RANGE", the font errors,
// "PDF_REWRITE_FAILED".
Status add_text_stamps_to_model(model::ObjectModel& model, const TextStamp& stamp);

}  // namespace qv
