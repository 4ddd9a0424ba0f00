#pragma once
// The optimiser's core: on an object model owned by the job, collect how
// images and fonts are used, re-encode images, subset fonts, merge duplicate
// streams, then drop thumbnails, compress what is stored raw and delete what
// nothing references.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.h"
#include "pdf/model/object_model.h"
#include "pdf/optimize/options.h"
#include "pdf/optimize/usage.h"

namespace qv {

// What every page and annotation appearance of the document uses.
// `page_done`, when given, is called before each page; false stops the walk.
ContentUsage collect_document_usage(const model::ObjectModel& document,
                                    const std::function<bool()>& page_done = {});

// Every appearance stream of an annotation dictionary: /N, /R and /D, each a
// stream or a dictionary of appearance states.
std::vector<model::ObjectId> appearance_stream_ids(const model::ObjectModel& document, const model::Dictionary& annot);

// Whether the image or font pass could change anything: an image the walk
// would find (a stream whose /Subtype is /Image), or a font whose program
// the subsetter takes (subset_candidate). Without one, the walk
// of every page's content (the larger part of optimising a long text
// document) would be read by nothing, and optimize_document leaves it out.
bool optimize_needs_content_walk(const model::ObjectModel& document, const OptimizeOptions& options);

// Reports the pages walked and images handled so far, and how many there
// are in all (the images are counted in once the walk has found them).
using OptimizeProgress = std::function<void(uint32_t done, uint32_t total)>;

// Changes the model in place. The cancel flag is read before each stream,
// page and image; "CANCELLED" is the only error. Progress is reported after
// each page walked and each image handled.
Result<OptimizeCounts> optimize_document(model::ObjectModel& document, const OptimizeOptions& options,
                                         const OptimizeProgress& progress, const std::atomic<bool>& cancel);

}  // namespace qv
