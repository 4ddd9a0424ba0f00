#pragma once
// Putting all pages of a document into a new order by rewriting its page
// tree in the object model: one flat /Pages node whose /Kids list the pages
// in the new order, every page carrying what it used to inherit.

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv::pages {

// The order must hold exactly the numbers 0 .. page_count-1, each once
// (entry i names the current index of the page that goes to position i).
// "INVALID_ORDER" otherwise.
Status check_page_order(const std::vector<uint32_t>& order, size_t page_count);
// True when every page stays where it is.
bool is_identity_order(const std::vector<uint32_t>& order);

// Rewrites the model's page tree into the given order. "INVALID_ORDER" when
// the page tree holds a different number of pages than the order;
// "PDF_REWRITE_FAILED" when the catalog's /Pages is not a reference to a
// dictionary or a page is not a dictionary. The former intermediate /Pages
// nodes stay in the model, unreferenced.
Status reorder_page_tree(model::ObjectModel& model, const std::vector<uint32_t>& order);

}  // namespace qv::pages

namespace qv {

struct EngineContext;
struct DocState;
struct Document;

namespace pages {

// The same order carried out by PDFium in the open document: only the run
// of positions whose page changes is moved. PDFium hangs each moved page
// under the node of the page it lands beside and copies nothing the page
// inherited, so this is only sound where no node below the page tree's root
// passes entries on (inner_page_nodes_pass_entries). "PDFIUM_ERROR" when
// PDFium refuses the move.
Status move_pages_in_place(Document& doc, const std::vector<uint32_t>& order);

// Whether the document's page tree has such a node; true when that cannot
// be told. PDFium's own edits in place and its updates never add one, so
// the file under them answers (read once per file, or known from the open).
bool inner_page_nodes_pass_entries(Document& doc);

}  // namespace pages

inline constexpr const char* kReorderLabel = "reorder_pages";

// Puts all pages into the given order (entry i: the current index of the
// page that goes to position i) as one step: in PDFium's document where that
// keeps what every page inherits, else through the object model. An order
// that keeps every page in place changes nothing and records no step.
Result<DocState> reorder_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& order);

}  // namespace qv
