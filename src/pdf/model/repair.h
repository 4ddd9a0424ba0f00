#pragma once
// Keeping a file whole where PDFium would read or write it worse than it
// is: a quick look at the structure as qpdf sees it, a rewrite of the whole
// file through the object model (qpdf repairs, our writer writes), and the
// XMP metadata stream that PDFium's writer spoils put back from its source.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/model/qpdf_reader.h"

namespace qv::model {

// The trailer, catalog, page tree and page dictionaries as qpdf reads them.
QpdfProbe probe_structure(std::span<const uint8_t> bytes, const std::optional<std::string>& password);

// The file read by qpdf (repairing what it can) and written anew by our
// writer, encrypted again as it was. The error is the reader's or writer's text.
std::expected<std::vector<uint8_t>, std::string> rewrite_through_model(std::span<const uint8_t> bytes,
                                                                       const std::optional<std::string>& password);

// `written` (a rewrite of `source` that keeps object numbers) with the
// catalog's metadata stream of `source` in place of its own, as it stood
// there: filter, parameters and encoded bytes, encrypted as the file is.
// `written` is answered unchanged when the source has no such stream or the
// rewrite does not hold that object.
std::expected<std::vector<uint8_t>, std::string> restore_metadata(std::vector<uint8_t> written,
                                                                  std::span<const uint8_t> source,
                                                                  const std::optional<std::string>& password);

}  // namespace qv::model
