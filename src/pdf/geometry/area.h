#pragma once
// The rectangle of most records that cross the command boundary: view
// coordinates (points at scale 1, origin at the top-left corner of the page
// as displayed, y growing downwards).

#include "pdf/engine/json_fwd.h"

namespace qv {

struct Area {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const Area&) const = default;
};

// {"x", "y", "w", "h"} in that order; a non-finite number is written as null.
Json area_to_json(const Area& area);

}  // namespace qv
