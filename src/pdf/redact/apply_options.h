#pragma once
// What applying redactions is asked to do, and what it counts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/color.h"

namespace qv {

struct ApplyOptions {
  std::string fill{kDefaultStampColor};     // colour text of the boxes and painted image areas
  std::optional<std::string> overlay_text;  // label drawn in every box
  std::vector<uint32_t> rasterize;          // pages to replace by pictures (marked pages only)
  bool touched_paths = false;               // remove paths that merely overlap a mark
  std::optional<uint32_t> raster_dpi;       // resolution of rasterised pages
  bool document_text = false;               // also take the marks' texts out of every string and data stream
};

// What the content scrub removed.
struct ApplyStats {
  uint32_t glyphs = 0;          // glyphs cut out of text-showing operations
  uint32_t text_ops = 0;        // text-showing operations emptied whole
  uint32_t images_painted = 0;  // image drawings redirected to a painted copy
  uint32_t images_removed = 0;  // image drawings removed
  uint32_t paths = 0;           // painted paths removed or reduced to a clip

  ApplyStats& operator+=(const ApplyStats& other);
  friend bool operator==(const ApplyStats&, const ApplyStats&) = default;
};

// {"glyphs", "textOps", "imagesPainted", "imagesRemoved", "paths"}
Json apply_stats_json(const ApplyStats& stats);

}  // namespace qv
