#pragma once
// Decoding stream data through its filters. Only the general-purpose
// filters are decoded (Flate, LZW, ASCIIHex, ASCII85, RunLength, with PNG
// and TIFF predictors); the image codecs (DCT, JPX, CCITTFax, JBIG2) are
// reported as undecodable, since no caller here wants their pixels.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "pdf/model/object.h"

namespace qv::model {

// Decoded data never grows past this by default; a stream that would is
// refused.
inline constexpr size_t kMaxDecodedSize = size_t{256} << 20;

// The stream's content with every filter of its /Filter entry undone, in
// order. /Filter and /DecodeParms must be direct objects.
std::expected<std::vector<uint8_t>, std::string> decode_stream(const Stream& stream,
                                                               size_t limit = kMaxDecodedSize);

// One filter by its name (full or abbreviated) with its parameters
// dictionary (may be null).
std::expected<std::vector<uint8_t>, std::string> decode_filter(std::string_view name, const Dictionary* parms,
                                                               std::span<const uint8_t> data,
                                                               size_t limit = kMaxDecodedSize);

// Compresses with zlib at the default level.
std::vector<uint8_t> flate_encode(std::span<const uint8_t> data);

}  // namespace qv::model
