#pragma once
// How many bytes PDFium decodes for a stream a page draws, measured before
// PDFium sees it. A few hundred kilobytes of Flate can stand for gigabytes;
// the measure counts the decoded bytes as they come out of the decoder and
// stops at the caller's limit, so nothing the size of the stream is ever
// held.
//
// Talks to qpdf directly, like the work estimate that uses it, and reads
// the same from a file that reads straight (FileObject).

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <string>

#include "pdf/engine/file_objects.h"

namespace qv {

// The stream's data through its general-purpose filters (Flate, LZW,
// ASCII85, ASCIIHex; a stream with any other filter counts as stored),
// appended to `out` while the decoded length stays within `limit`. Answers
// false when the data goes past the limit (what was appended is then only
// its beginning) and when it cannot be decoded. `past_limit` tells the two
// apart.
bool decode_within(QPDFObjectHandle stream, uint64_t limit, std::string& out, bool& past_limit);
bool decode_within(FileObject stream, uint64_t limit, std::string& out, bool& past_limit);

// The stream's decoded length through its general-purpose filters, counted
// without keeping the data: `limit` + 1 once it goes past `limit`. A stream
// that cannot be decoded counts what came out before the failure.
uint64_t decoded_length(QPDFObjectHandle stream, uint64_t limit);
uint64_t decoded_length(FileObject stream, uint64_t limit);

// Most bytes decoded_length could count for the stream, known without
// decoding it: its stored length when it has no filter, and for a single
// FlateDecode without parameters the most Deflate can give (1,032 bytes
// out for every byte in: a 258-byte match coded in two bits). None for any
// other stream, and for streams read through qpdf.
std::optional<uint64_t> decoded_length_bound(QPDFObjectHandle stream);
std::optional<uint64_t> decoded_length_bound(FileObject stream);

// The bytes PDFium decodes to draw an image XObject: its samples as the
// dictionary declares them (width × height × components × bits), since
// PDFium decodes the last filter line by line and stops at the declared
// height; and, when the image has more than one filter, the filters before
// the last, which PDFium decodes whole first (bounded by `limit` as above).
// Soft masks and stencil masks given as streams count as images of their
// own. Saturates at `limit` + 1.
uint64_t image_decoded_bytes(QPDFObjectHandle image, uint64_t limit);
uint64_t image_decoded_bytes(FileObject image, uint64_t limit);

}  // namespace qv
