#pragma once
// Watermarks: a line of text, an image, or both, centred on each chosen page
// as it is displayed, turned by an angle, at an opacity, in front of or
// behind the page's content ("add_watermark").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/model/object_model.h"
#include "base/color.h"

namespace qv {

struct EngineContext;

struct Watermark {
  std::optional<std::string> text;
  std::optional<std::string> image;  // path of a PNG or JPEG file
  FontFamily font = FontFamily::sans;
  float size = 72;
  std::string color = std::string(kDefaultStampColor);
  float opacity = 0.25f;
  float rotation = 0;
  float scale = 0.5f;
  bool behind = false;
  std::optional<std::vector<uint32_t>> pages;
};

Result<DocState> add_watermark_job(EngineContext& ctx, uint32_t doc, const Watermark& options);

// The work on a loaded model: the image loader's codes, "EMPTY_WATERMARK",
// "NO_PAGES", "PAGE_OUT_OF_RANGE", "INVALID_COLOR", the font errors,
// "PDF_REWRITE_FAILED".
Status add_watermark_to_model(model::ObjectModel& model, const Watermark& options);

}  // namespace qv
