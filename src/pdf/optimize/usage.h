#pragma once
// How a document's content uses its images and fonts: the largest size each
// image XObject is drawn at, and the codes shown with each font. The walk
// follows q/Q, cm, Tf and the text-showing operators, and enters Form
// XObjects with their own matrices and resources.

#include <cstdint>
#include <map>
#include <set>
#include <span>

#include "pdf/model/object_model.h"
#include "pdf/redact/matrix.h"

namespace qv {

struct ImageUsage {
  float max_width = 0;  // user-space units of the walk's starting system
  float max_height = 0;
  bool operator==(const ImageUsage&) const = default;
};

struct ContentUsage {
  std::map<model::ObjectId, ImageUsage> images;
  std::map<model::ObjectId, std::set<uint16_t>> fonts;
  // Forms entered; emptied before each page. A form called from inside
  // another form is walked only the first time on a page.
  std::set<model::ObjectId> visited_forms;
};

// Forms nested deeper than this below the page content are not walked.
inline constexpr int kMaxUsageDepth = 12;

// Adds what the content uses to `usage`. Content that does not parse adds nothing.
void collect_content_usage(const model::ObjectModel& document, std::span<const uint8_t> content,
                           const model::Dictionary& resources, const PdfMatrix& ctm, ContentUsage& usage, int depth);

}  // namespace qv
