#include "pdf/pages/reorder.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"

#include "pdf/model/helpers.h"
#include "pdf/model/qpdf_reader.h"

namespace qv::pages {

using model::Object;
using model::ObjectId;

namespace {

AppError rewrite_failed(std::string text) { return app_error_from_object_model("PDF_REWRITE_FAILED", text); }

}  // namespace

Status check_page_order(const std::vector<uint32_t>& order, size_t page_count) {
  if (order.size() != page_count) return fail("INVALID_ORDER");
  std::vector<bool> seen(page_count, false);
  for (uint32_t index : order) {
    if (index >= page_count || seen[index]) return fail("INVALID_ORDER");
    seen[index] = true;
  }
  return {};
}

bool is_identity_order(const std::vector<uint32_t>& order) {
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] != i) return false;
  }
  return true;
}

Status reorder_page_tree(model::ObjectModel& model, const std::vector<uint32_t>& order) {
  const std::vector<ObjectId> pages = model::page_ids(model);
  if (pages.size() != order.size()) return fail("INVALID_ORDER");
  if (auto valid = check_page_order(order, pages.size()); !valid) return valid;

  const Object* root_entry = model.trailer.get("Root");
  if (!root_entry) return fail(rewrite_failed("the trailer has no /Root"));
  const Object& catalog_object = model::dereference(model, *root_entry);
  const model::Dictionary* catalog = catalog_object.as_dict();
  if (!catalog) return fail(rewrite_failed(model::wrong_type_text("Dictionary", catalog_object)));
  const Object* pages_entry = catalog->get("Pages");
  if (!pages_entry) return fail(rewrite_failed("the catalog has no /Pages"));
  if (!pages_entry->as_reference()) return fail(rewrite_failed(model::wrong_type_text("Reference", *pages_entry)));
  const ObjectId root = *pages_entry->as_reference();

  for (ObjectId page : pages) {
    const Object* object = model.get(page);
    if (!object) return fail(rewrite_failed(model::missing_object_text(page)));
    if (!object->as_dict()) return fail(rewrite_failed(model::wrong_type_text("Dictionary", *object)));
    model::put_inherited_entries(model, page);
    model.get_mut(page)->as_dict()->set("Parent", Object(root));
  }

  Object* root_object = model.get_mut(root);
  if (!root_object) return fail(rewrite_failed(model::missing_object_text(root)));
  model::Dictionary* root_dict = root_object->as_dict();
  if (!root_dict) return fail(rewrite_failed(model::wrong_type_text("Dictionary", *root_object)));
  model::Array kids;
  kids.items.reserve(order.size());
  for (uint32_t index : order) kids.items.emplace_back(pages[index]);
  root_dict->set("Kids", Object(std::move(kids)));
  root_dict->set("Count", Object::integer(static_cast<int64_t>(order.size())));
  root_dict->remove("Parent");
  return {};
}

Status move_pages_in_place(Document& doc, const std::vector<uint32_t>& order) {
  size_t first = 0;
  size_t end = order.size();
  while (first < end && order[first] == first) ++first;
  while (end > first && order[end - 1] == end - 1) --end;
  if (first == end) return {};
  // The fewest pages PDFium moves: a block at one end of the run, whose
  // other pages keep their order (a drag of one page, or of a selection,
  // moves that block alone), put where the block begins. Every page it
  // moves is taken out of its node and put in again, and loads the page
  // tree on the way: moving the whole run for one page dragged across a
  // document of thousands moves thousands.
  size_t rest_from = end - 1;  // order[rest_from, end) increases
  while (rest_from > first && order[rest_from - 1] < order[rest_from]) --rest_from;
  size_t rest_to = first + 1;  // order[first, rest_to) increases
  while (rest_to < end && order[rest_to - 1] < order[rest_to]) ++rest_to;
  size_t from = first, to = end, at = first;
  if (rest_from - first <= end - rest_to) {
    to = rest_from;  // the block first, the rest after it in order
  } else {
    from = rest_to;  // the rest first, then the block
    at = rest_to;
  }
  std::vector<int> moved(order.begin() + static_cast<ptrdiff_t>(from), order.begin() + static_cast<ptrdiff_t>(to));
  if (!pdfium::api().FPDF_MovePages(doc.pdf.get(), moved.data(), static_cast<unsigned long>(moved.size()),
                                    static_cast<int>(at))) {
    return fail(app_error("PDFIUM_ERROR", "PDFium could not move the pages."));
  }
  return {};
}

bool inner_page_nodes_pass_entries(Document& doc) {
  if (!doc.content || doc.content->bytes.empty()) return true;
  std::optional<bool>& known = doc.content->inner_page_nodes_pass_entries;
  if (!known) {
    const pdfium::FileBytes::Piece& file = doc.content->bytes.pieces().front();
    known = model::inner_page_nodes_pass_entries_with_qpdf(file->data(), file->size(),
                                                           doc.password ? &*doc.password : nullptr);
  }
  return *known;
}

}  // namespace qv::pages

namespace qv {

Result<DocState> reorder_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& order) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (auto valid = pages::check_page_order(order, (*found)->page_count()); !valid) return std::unexpected(valid.error());
  if (pages::is_identity_order(order)) return document_state(ctx, doc);
  if (!pages::inner_page_nodes_pass_entries(**found)) {
    // Each page is drawn from what it was drawn from, now at another index.
    // ... and has the size it had.
    return commit_pdfium_edit(
        ctx, doc, kReorderLabel, [&](Document& d) { return pages::move_pages_in_place(d, order); }, PagesKept(order),
        sizes_moved(order));
  }
  auto edit = [&](model::ObjectModel& m) { return pages::reorder_page_tree(m, order); };
  return with_model_edit_codes(commit_object_model_edit(ctx, doc, kReorderLabel, edit), kRewriteCodes);
}

}  // namespace qv
