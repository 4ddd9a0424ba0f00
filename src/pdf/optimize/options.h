#pragma once
// What an optimisation is asked to do, and what it did.

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

enum class OptimizeLevel : uint8_t { small = 0, balanced = 1, high = 2, custom = 3 };

struct OptimizeOptions {
  OptimizeLevel level = OptimizeLevel::balanced;
  std::optional<uint32_t> dpi;     // read only at level custom
  std::optional<uint8_t> quality;  // read only at level custom
  bool images = true;
  bool fonts = true;
  bool dedupe = true;
  bool object_streams = true;
  std::optional<std::string> path;  // none: the open document is replaced
};

// The image target of a level: resolution in pixels per inch and JPEG quality.
struct LevelSettings {
  float resolution = 150;
  uint8_t quality = 72;
  bool operator==(const LevelSettings&) const = default;
};

// small 96/55, balanced 150/72, high 300/85; custom dpi clamped to 36..1200
// (150 when absent) and quality to 10..95 (72 when absent).
LevelSettings level_settings(const OptimizeOptions& options);

// The level's name as the options carry it, and back.
const char* optimize_level_name(OptimizeLevel level);
std::optional<OptimizeLevel> optimize_level_from_name(std::string_view name);

struct OptimizeCounts {
  uint32_t images = 0;   // image XObjects replaced by a re-encoded stream
  uint32_t fonts = 0;    // embedded font programs replaced by a subset
  uint32_t merged = 0;   // duplicate streams removed
  uint32_t removed = 0;  // objects nothing referenced any more
  bool operator==(const OptimizeCounts&) const = default;
};

}  // namespace qv
