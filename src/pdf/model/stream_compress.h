#pragma once
// Compressing a stream that the program writes: zlib at its strongest level,
// kept only when it pays; or libdeflate at a middle level where time
// counts. At zlib's strongest level, data of half a megabyte or more is
// deflated in up to four pieces on as many threads, each primed with the
// data before it: one valid zlib stream, a few bytes longer than one pass
// would make it.

#include <optional>
#include <span>
#include <vector>

#include "pdf/model/object.h"

namespace qv::model {

// The bytes in the zlib format at zlib's strongest level, with whichever of
// its matching strategies gives the fewer bytes; none when zlib fails.
std::optional<std::vector<uint8_t>> deflate_smallest(std::span<const uint8_t> raw);

// The bytes in the zlib format at zlib's strongest level and default
// strategy, in one pass: for text (object streams), which the filtered
// strategy hardly ever packs tighter.
std::optional<std::vector<uint8_t>> deflate_strong(std::span<const uint8_t> raw);

// The bytes in the zlib format packed by libdeflate at its level 7, in one
// pass: for text that the optimiser packs anew, which it packs tighter than
// zlib's strongest level in under half the time (page content of a
// 1,151-page manual: 0.8 % fewer bytes in 43 % of the time). The header
// names the strongest level, as zlib's would; none when packing fails.
std::optional<std::vector<uint8_t>> deflate_dense(std::span<const uint8_t> raw);

// The bytes in the zlib format packed by libdeflate at its level 6 (a
// little tighter than zlib's default level, in about half the time), in
// one pass: for writes where time counts more than the last few bytes.
std::optional<std::vector<uint8_t>> deflate_quick(std::span<const uint8_t> raw);

// The same at libdeflate's fastest level: for files made by the thousand (a
// split's parts), where time counts more than a fraction of a percent.
std::optional<std::vector<uint8_t>> deflate_fastest(std::span<const uint8_t> raw);

// Compresses the stream's content with FlateDecode at the highest level and
// keeps the compressed form (adding /Filter /FlateDecode and setting /Length)
// only when the compressed length plus 19 is below the raw length. A stream
// that already has a /Filter is left alone, and so is one whose compression
// fails.
void compress_stream(Stream& stream);

// compress_stream for a content stream (operators written as text): one
// pass at the strongest level, as deflate_strong, which packs text as
// tightly as trying both strategies in about half the time.
void compress_content_stream(Stream& stream);

// The same packed as deflate_quick packs, as a complete save does: for a job
// that rewrites the content of many pages at once (redaction), where the
// strongest level cost a large share of its CPU for a few bytes.
void compress_content_stream_quick(Stream& stream);

// A new stream of the content with /Length set after the given entries.
Stream new_stream(Dictionary dict, StreamData content);
Stream new_stream(Dictionary dict, std::vector<uint8_t> content);

}  // namespace qv::model
