/*
 * Turns a chosen level into the resolution and JPEG quality for images, and converts levels to and
 * from their names.
 */
#include "pdf/optimize/options.h"

#include <algorithm>
#include <string_view>

namespace qv {

LevelSettings level_settings(const OptimizeOptions& options) {
  switch (options.level) {
    case OptimizeLevel::small:
      return {96, 55};
    case OptimizeLevel::balanced:
      return {150, 72};
    case OptimizeLevel::high:
      return {300, 85};
    case OptimizeLevel::custom:
      // Leaves the switch, so only custom reads the caller's own numbers: a dpi of 20 becomes 36,
      // and a quality of 100 becomes 95.
      break;
  }
  LevelSettings s;
  s.resolution = options.dpi ? float(std::clamp<uint32_t>(*options.dpi, 36, 1200)) : 150.0f;
  s.quality = options.quality ? std::clamp<uint8_t>(*options.quality, 10, 95) : uint8_t(72);
  return s;
}

const char* optimize_level_name(OptimizeLevel level) {
  switch (level) {
    case OptimizeLevel::small:
      return "small";
    case OptimizeLevel::balanced:
      return "balanced";
    case OptimizeLevel::high:
      return "high";
    case OptimizeLevel::custom:
      return "custom";
  }
  return "balanced";
}

std::optional<OptimizeLevel> optimize_level_from_name(std::string_view name) {
  for (OptimizeLevel level :
       {OptimizeLevel::small, OptimizeLevel::balanced, OptimizeLevel::high, OptimizeLevel::custom}) {
    // Comparing with optimize_level_name keeps both directions in step. The match is exact, and a
    // new level must join this list to be found.
    if (name == optimize_level_name(level)) return level;
  }
  return std::nullopt;
}

}  // namespace qv
