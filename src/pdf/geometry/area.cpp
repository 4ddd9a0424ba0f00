/*
 * Turns an area into JSON, passing each float through json_f32 in member order.
 */
#include "pdf/geometry/area.h"

#include "pdf/engine/json.h"

namespace qv {

Json area_to_json(const Area& area) {
  Json out = Json::object();
  out["x"] = json_f32(area.x);
  out["y"] = json_f32(area.y);
  out["w"] = json_f32(area.w);
  out["h"] = json_f32(area.h);
  return out;
}

}  // namespace qv
