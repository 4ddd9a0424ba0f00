#pragma once
// Streams kept behind filters that cost bytes: ASCIIHex and ASCII85 (text
// encodings), LZW and RunLength (weaker than Flate), Flate at a low level,
// and Flate wrapped around an image codec (which hides a JPEG from the image
// pass). Those stages are undone: a stream is left either deflated at the
// highest level (when that is shorter than what it had) or behind its image
// codec alone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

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

// Whether zlib data was packed below zlib's strongest level: its header
// names a faster level, or its first block is stored (level 0). Data with a
// preset dictionary or without a zlib header is not judged (false).
bool deflated_below_strongest(std::span<const uint8_t> zlib_data);

// Whether a Flate stream's data is deflated anew: stored or packed at a
// fast level (1 to 5), always; at zlib's default level (6, what most
// writers use), only up to kDefaultLevelRedone bytes. zlib's strongest
// level gains a fraction of a percent over its default one and costs five
// times its time: on a megabyte of page content or samples, a fifth of a
// second for a few dozen bytes. Small streams of other deflaters that mark
// their output with the default level gain more (a tenth, at times).
inline constexpr size_t kDefaultLevelRedone = size_t{128} << 10;
bool worth_deflating_anew(std::span<const uint8_t> zlib_data);

// The last packing step: every stream stored raw is deflated, and every
// stream in Flate alone (with or without a predictor) that
// worth_deflating_anew picks is deflated anew at the strongest level, its
// predictor and parameters kept; either keeps its new form only when that
// is shorter.
// XMP metadata stays as it is. Streams are packed on a few threads at once.
// Stops early when `cancel` is set.
void compress_streams(model::ObjectModel& document, const std::atomic<bool>& cancel);

}  // namespace qv
