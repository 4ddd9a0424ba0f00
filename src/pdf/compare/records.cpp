/*
 * Turns compare records into JSON, from the single page pair or change up to the whole result,
 * which is assembled from the smaller conversions.
 */
#include "pdf/compare/records.h"

#include "base/json.h"

namespace qv {

namespace {

// Tests for presence, not for the value, so the first page is written as 0 and only an absent one
// as null.
Json compare_optional_page(const std::optional<uint32_t>& page) { return page ? Json(*page) : Json(nullptr); }

// Starts from an explicit array, so a side without rectangles gives [] and not null.
Json compare_area_list(const std::vector<Area>& areas) {
  Json out = Json::array();
  for (const Area& a : areas) out.push_back(area_to_json(a));
  return out;
}

}  // namespace

Json page_pair_to_json(const PagePair& pair) {
  return Json::array({compare_optional_page(pair.page_a), compare_optional_page(pair.page_b)});
}

Json change_to_json(const Change& change) {
  Json out = Json::object();
  out["id"] = change.id;
  out["kind"] = change.kind;
  out["pageA"] = compare_optional_page(change.page_a);
  out["pageB"] = compare_optional_page(change.page_b);
  out["rectsA"] = compare_area_list(change.rects_a);
  out["rectsB"] = compare_area_list(change.rects_b);
  out["textA"] = change.text_a;
  out["textB"] = change.text_b;
  return out;
}

// Pairs and changes keep the order they have in the result.
Json compare_result_to_json(const CompareResult& result) {
  Json out = Json::object();
  out["pagesA"] = result.pages_a;
  out["pagesB"] = result.pages_b;
  Json pairs = Json::array();
  for (const PagePair& p : result.pairs) pairs.push_back(page_pair_to_json(p));
  out["pairs"] = std::move(pairs);
  Json changes = Json::array();
  for (const Change& c : result.changes) changes.push_back(change_to_json(c));
  out["changes"] = std::move(changes);
  return out;
}

}  // namespace qv
