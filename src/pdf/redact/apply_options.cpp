/*
 * Adds up the scrub's counters and writes them as a JSON object. Both functions name every field
 * by hand, so a new counter must be added to each.
 */
#include "pdf/redact/apply_options.h"

#include "base/json.h"

namespace qv {

ApplyStats& ApplyStats::operator+=(const ApplyStats& other) {
  glyphs += other.glyphs;
  text_ops += other.text_ops;
  images_painted += other.images_painted;
  images_removed += other.images_removed;
  paths += other.paths;
  return *this;
}

Json apply_stats_json(const ApplyStats& stats) {
  Json out = Json::object();
  out["glyphs"] = stats.glyphs;
  out["textOps"] = stats.text_ops;
  out["imagesPainted"] = stats.images_painted;
  out["imagesRemoved"] = stats.images_removed;
  out["paths"] = stats.paths;
  return out;
}

}  // namespace qv
