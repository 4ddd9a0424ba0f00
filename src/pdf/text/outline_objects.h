#pragma once
// The outline read from the document's own objects (the model that reads a
// file's objects as they are asked for, or the whole model a record holds),
// answering as PDFium's bookmark calls answer on the same file: the same
// entries, titles, pages and places. PDFium looks each named destination up
// in the /Names /Dests tree by a walk of the tree, one walk per entry (the
// leaves of a large manual hold thousands of names); this reader reads the
// tree once into a map that gives each name the value PDFium's walk would
// find for it.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf/model/object_model.h"
#include "pdf/text/outline.h"

namespace qv {

// The outline of `model`, whose page tree PDFium counts `page_count` pages
// in. None where the model cannot stand for PDFium's reading: a page tree
// that is not regular (model::PageTreeWalk) or holds another number of
// pages, so that the page of a destination could differ; or a model over a
// file an object of which did not read where its cross-reference puts it.
// Bounded as outline.h says.
std::optional<std::vector<OutlineNode>> read_outline_objects(const model::ObjectModel& model, uint32_t page_count);

}  // namespace qv
