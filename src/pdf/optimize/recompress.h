#pragma once
// Streams kept behind filters that cost bytes: ASCIIHex and ASCII85 (text
// encodings), LZW and RunLength (weaker than Flate), Flate at a low level,
// and Flate wrapped around an image codec (which hides a JPEG from the image
// pass). Those stages are undone: a stream is left either deflated at the
// highest level (when that is shorter than what it had) or behind its image
// codec alone.

#include <atomic>
#include <map>

#include "pdf/model/object_model.h"

namespace qv {

// Rewrites every stream whose filters allow it; answers the image-codec
// streams whose data grew by losing a Flate stage, with their old form.
// Stops early when `cancel` is set.
std::map<model::ObjectId, model::Stream> simplify_stream_filters(model::ObjectModel& document,
                                                                 const std::atomic<bool>& cancel);

// Puts back the old form of each of those streams that is still larger than
// it was (the image pass did not reduce it enough).
void restore_grown_streams(model::ObjectModel& document, std::map<model::ObjectId, model::Stream> originals);

}  // namespace qv
