#pragma once
// Whole-document annotation listings for the tests that compare with one:
// every page read at once, from a model or from an open document (the
// command reads the same pages in turns).

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "pdf/annotate/read.h"

namespace qv {

// Every annotation of the document, pages in order and /Annots in order.
std::vector<AnnotationInfo> read_document_annotations(const model::ObjectModel& document);

// The listing of an open document, read in one turn.
Result<std::vector<AnnotationInfo>> list_annotations(EngineContext& ctx, uint32_t doc);

}  // namespace qv
