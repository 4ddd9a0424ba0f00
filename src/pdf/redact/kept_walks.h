#pragma once
// The page walks of a redaction analysis, kept with the content they ran
// on for the apply that usually follows it with the same marks. Where it
// can keep them, the analysis walks each marked page as the apply walks it
// (for writing, not a dry run, but leaving the rewritten streams
// uncompressed: that costly step is the apply's), and the apply compresses
// and writes a kept walk instead of walking the page again.
//
// A page's walk depends only on the page object, its content streams (as
// listed before any page was written: a page's write changes only that
// page and adds objects), the boxes and the options that change what the
// scrub does, so a kept walk serves where all of these are the same. The
// engine drops the walks with the model they ran on, and when the content
// stops being current (any edit, undo or redo).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pdf/engine/content.h"
#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"
#include "pdf/redact/scrub/page_walk.h"

namespace qv {

struct KeptPageWalk {
  model::ObjectId page{};
  std::vector<model::ObjectId> contents;
  std::vector<PdfRect> boxes;
  PageScrub walk;
};

struct KeptPageWalks final : ContentFindings {
  // The options the walks ran with (not the scrub's font cache, which
  // changes no walk), the marked terms among them.
  std::array<float, 3> fill{0, 0, 0};
  bool touched_paths = false;
  std::vector<std::string> terms;
  std::map<uint32_t, KeptPageWalk> pages;  // by page index
};

// The walk kept for page `page` where it was made of the same page object,
// content streams and boxes with the same options; none otherwise.
const PageScrub* kept_page_walk(const KeptPageWalks* kept, uint32_t page, model::ObjectId id,
                                std::span<const model::ObjectId> contents, std::span<const PdfRect> boxes,
                                const ScrubOptions& options);

}  // namespace qv
