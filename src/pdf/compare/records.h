#pragma once
// The records compare hands to the front end and takes back: page pairs,
// changes, the whole result, the report's texts and the job's options, and
// the JSON the compare job writes. (Reading them back from call arguments
// is the command layer's part.)

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/area.h"

namespace qv {

// One step of the page alignment: a page of a, of b, or of both (0-based).
struct PagePair {
  std::optional<uint32_t> page_a;
  std::optional<uint32_t> page_b;
  bool operator==(const PagePair&) const = default;
};

// One difference between the two documents. kind is one of "changed",
// "deleted", "added", "pageDeleted", "pageAdded", "visual" (a result read
// back may carry any word).
struct Change {
  uint32_t id = 0;
  std::string kind;
  std::optional<uint32_t> page_a;
  std::optional<uint32_t> page_b;
  std::vector<Area> rects_a;  // view coordinates of page_a at scale 1
  std::vector<Area> rects_b;
  std::string text_a;
  std::string text_b;
  bool operator==(const Change&) const = default;
};

struct CompareResult {
  uint32_t pages_a = 0;
  uint32_t pages_b = 0;
  std::vector<PagePair> pairs;
  std::vector<Change> changes;
  bool operator==(const CompareResult&) const = default;
};

// What the report prints, all chosen by the front end. A kind without an
// entry in `kinds` is shown as its own word.
struct ReportLabels {
  std::string title;
  std::string original;
  std::string revised;
  std::string summary;
  std::string page;  // "{n}" becomes the 1-based page number
  std::map<std::string, std::string> kinds;
  std::string name_a;
  std::string name_b;
};

struct CompareOptions {
  bool visual = true;  // also compare the pixels of every aligned pair
};

// [pageA, pageB] with null for an absent side.
Json page_pair_to_json(const PagePair& pair);
// {"id", "kind", "pageA", "pageB", "rectsA", "rectsB", "textA", "textB"}.
Json change_to_json(const Change& change);
// {"pagesA", "pagesB", "pairs", "changes"}.
Json compare_result_to_json(const CompareResult& result);

}  // namespace qv
