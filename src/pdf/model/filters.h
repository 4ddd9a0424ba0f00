#pragma once
// Decoding stream data through its filters. Only the general-purpose
// filters are decoded (Flate, LZW, ASCIIHex, ASCII85, RunLength, with PNG
// and TIFF predictors); the image codecs (DCT, JPX, CCITTFax, JBIG2) are
// reported as undecodable, since no caller here wants their pixels.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/model/object.h"
#include "pdf/model/object_model.h"

namespace qv::model {

// Decoded data never grows past this by default; a stream that would is
// refused.
inline constexpr size_t kMaxDecodedSize = size_t{256} << 20;

// The stream's content with every filter of its /Filter entry undone, in
// order. /Filter and /DecodeParms must be direct objects. Flate data cut
// short decodes as far as it goes; other readers warn of it and repair the
// file, so `cut_short`, when given, tells whether a Flate stage ended before
// its end marker.
std::expected<std::vector<uint8_t>, std::string> decode_stream(const Stream& stream,
                                                               size_t limit = kMaxDecodedSize,
                                                               bool* cut_short = nullptr);

// One filter by its name (full or abbreviated) with its parameters
// dictionary (may be null).
std::expected<std::vector<uint8_t>, std::string> decode_filter(std::string_view name, const Dictionary* parms,
                                                               std::span<const uint8_t> data,
                                                               size_t limit = kMaxDecodedSize);

// One stage of a stream's filters: the filter's name and its parameters
// (null when it has none).
struct FilterStage {
  std::string name;
  Object parms;
};

// The stream's filters in order with their parameters, references resolved
// in `document`; empty when it has no /Filter; none when a filter is not a
// name.
std::optional<std::vector<FilterStage>> filter_stages(const ObjectModel& document, const Stream& stream);

// Whether the filter (full or abbreviated name) is a general-purpose one:
// LZW, ASCIIHex, ASCII85, RunLength, and with `flate` Flate too.
bool is_general_filter(std::string_view name, bool flate);

// `data` with each of `stages` undone in order; none when one does not
// decode.
std::optional<std::vector<uint8_t>> undo_filter_stages(std::span<const uint8_t> data,
                                                       std::span<const FilterStage> stages);

// Sets the dictionary's /Filter and /DecodeParms to `stages` (neither when
// there are none) and drops /DL, which no longer holds.
void set_filter_stages(Dictionary& dict, std::span<const FilterStage> stages);

// How a bounded decode ended.
enum class BoundedDecode : uint8_t { decoded, past_limit, failed };

// `data` with each of `stages` undone in order, handed to `sink` chunk by
// chunk as it comes out of the last stage, while at most `limit` bytes have
// come out; `sink` answers false to stop. A last Flate stage without a
// predictor is inflated a chunk at a time, so that a few hundred kilobytes
// that stand for gigabytes are measured in bounded time and memory; every
// other stage is decoded whole, the last within the limit, those before it
// within twice the limit. Past the limit nothing more is handed on. On
// failure, what came out before it has been.
BoundedDecode decode_within(std::span<const uint8_t> data, std::span<const FilterStage> stages, uint64_t limit,
                            const std::function<bool(std::span<const uint8_t>)>& sink);

// zlib data inflated in one call into `out`, which it fills whole: for data
// whose decoded size is known (a picture's rows), where growing a buffer
// costs more than inflating, and for a caller that keeps one buffer for
// many pictures (fresh memory of a scan's size costs more in page faults
// than the inflating does). False when zlib fails or the data gives fewer
// bytes; more are not read.
bool inflate_known_size(std::span<const uint8_t> data, std::span<uint8_t> out);

// PNG predictor rows (a tag byte, then `row_bytes` of differences; the
// last row may be cut short) undone in place: the samples end up packed at
// the front of `data`. The number of sample bytes; none for a tag no PNG
// filter has.
std::optional<size_t> undo_png_rows(std::span<uint8_t> data, size_t row_bytes, size_t pixel_bytes);

// The data deflated as deflate_quick packs it; empty when that fails.
std::vector<uint8_t> flate_encode(std::span<const uint8_t> data);

}  // namespace qv::model
