/*
 * Adds link annotations to a page by editing the document's object model. A request is checked
 * first: the page numbers against the page count, then a typed address, which is normalised to
 * plain ASCII. Only then does a model edit named "add_link" start, in which the view rectangle is
 * turned into PDF edges, the annotation dictionary is built and its reference is put in the page's
 * /Annots. An address takes precedence over a target page when a request carries both.
 */
#include "pdf/content/links.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"
#include "base/utf8.h"

namespace qv {

using model::Array;
using model::Dictionary;
using model::Object;

namespace {

bool link_starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

AppError link_rewrite_error(std::string text) { return app_error_from_object_model("PDF_REWRITE_FAILED", text); }

// A PDF /URI is 7-bit ASCII: every byte of the UTF-8 text outside it, and
// every control character, is written as %XX.
std::string link_ascii(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that the shift below yields an index from 0 to 15. "é" is
  // the bytes C3 A9 and comes out as "%C3%A9". An existing "%" passes through, so an address that
  // is already encoded is not encoded twice.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> link_address(std::string_view uri) {
  const std::u32string chars = model::decode_utf8(uri);
  const std::string trimmed = to_utf8(trim_white_space(chars));
  if (trimmed.empty()) return fail("INVALID_URI");
  std::string lower = trimmed;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (link_starts_with(lower, "http://") || link_starts_with(lower, "https://") || link_starts_with(lower, "mailto:")) {
    return link_ascii(trimmed);
  }
  if (trimmed.find(':') != std::string::npos || trimmed.find(' ') != std::string::npos) return fail("INVALID_URI");
  if (trimmed.find('.') != std::string::npos) return "https://" + link_ascii(trimmed);
  return fail("INVALID_URI");
}

// Needs an address or a target page: without an address the target is dereferenced unchecked,
// which add_link_annotation rules out beforehand.
Status add_link_to_model(model::ObjectModel& model, uint32_t page, const Area& rect,
                         const std::optional<std::string>& address, std::optional<uint32_t> target_page) {
  const std::vector<model::ObjectId> pages = model::page_ids(model);
  if (page >= pages.size() || (target_page && *target_page >= pages.size())) return fail("PAGE_OUT_OF_RANGE");
  const model::ObjectId page_id = pages[page];
  const PdfEdges edges = view_rect_to_pdf(page_box(model, page_id), Area{rect.x, rect.y, rect.w, rect.h});

  Dictionary annot;
  annot.set("Type", Object::name("Annot"));
  annot.set("Subtype", Object::name("Link"));
  annot.set("Rect", Object(Array{{Object::real(edges.left), Object::real(edges.bottom), Object::real(edges.right),
                                  Object::real(edges.top)}}));
  // Without this entry a viewer draws the default border, one unit wide, around the link.
  annot.set("Border", Object(Array{{Object::integer(0), Object::integer(0), Object::integer(0)}}));
  annot.set("P", Object(page_id));
  if (address) {
    annot.set("A", Object(Dictionary{{"S", Object::name("URI")}, {"URI", Object::string(*address)}}));
  } else {
    annot.set("Dest", Object(Array{{Object(pages[*target_page]), Object::name("Fit")}}));
  }

  // The page is checked before the annotation is added, so a failure here leaves no unreferenced
  // object in the model.
  Object* page_object = model.get_mut(page_id);
  if (page_object == nullptr) return fail(link_rewrite_error(model::missing_object_text(page_id)));
  if (page_object->as_dict() == nullptr) return fail(link_rewrite_error(model::wrong_type_text("Dictionary", *page_object)));
  const model::ObjectId id = model.add_object(Object(std::move(annot)));
  Dictionary& dict = *model.get_mut(page_id)->as_dict();
  Object* annots = dict.get_mut("Annots");
  // /Annots may be an array in the page itself or a reference to one; either is extended in place,
  // keeping the annotations already listed. If it is missing or of another type, a new array is
  // set.
  if (annots != nullptr && annots->as_array() != nullptr) {
    annots->as_array()->items.emplace_back(id);
  } else if (annots != nullptr && annots->as_reference()) {
    Object* target = model.get_mut(*annots->as_reference());
    if (target != nullptr && target->as_array() != nullptr) {
      target->as_array()->items.emplace_back(id);
    } else {
      // A page list that cannot be extended where it stands: the page gets
      // its own list holding the link, so the link is not lost.
      model.get_mut(page_id)->as_dict()->set("Annots", Object(Array{{Object(id)}}));
    }
  } else {
    dict.set("Annots", Object(Array{{Object(id)}}));
  }
  return {};
}

Result<DocState> add_link_annotation(EngineContext& ctx, uint32_t doc, uint32_t page, const NewLink& link) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const uint32_t count = (*found)->page_count();
  if (page >= count) return fail("PAGE_OUT_OF_RANGE");
  if (link.target_page && *link.target_page >= count) return fail("PAGE_OUT_OF_RANGE");
  if (!link.uri && !link.target_page) return fail("INVALID_LINK");
  std::optional<std::string> address;
  if (link.uri) {
    auto checked = link_address(*link.uri);
    if (!checked) return std::unexpected(checked.error());
    address = std::move(*checked);
  }
  auto edited = commit_object_model_edit(ctx, doc, "add_link", [&](model::ObjectModel& model) {
    return add_link_to_model(model, page, link.rect, address, link.target_page);
  });
  return with_model_edit_codes(std::move(edited), kRewriteCodes);
}

}  // namespace qv
