#include "pdf/annotate/delete.h"

#include <set>

#include "pdf/annotate/annotation_id.h"
#include "pdf/annotate/model_edit.h"
#include "pdf/annotate/writer.h"
#include "pdf/model/helpers.h"

namespace qv {

using model::Dictionary;
using model::Object;

Status delete_annotations_in_model(model::ObjectModel& doc, const std::vector<model::ObjectId>& ids) {
  std::set<model::ObjectId> targets;
  std::set<model::ObjectId> popups;
  for (const auto& id : ids) {
    targets.insert(id);
    const Object* object = doc.get(id);
    const Dictionary* dict = object ? object->as_dict() : nullptr;
    if (!dict) continue;
    // Only a pop-up that belongs to this annotation goes with it: /Popup may
    // name any object, and another annotation or a page object must stay.
    const Object* popup = dict->get("Popup");
    const auto popup_id = popup ? popup->as_reference() : std::nullopt;
    const Object* target = popup_id ? doc.get(*popup_id) : nullptr;
    const Dictionary* popup_dict = target ? target->as_dict() : nullptr;
    if (!popup_dict || !popup_dict->get("Subtype") || !popup_dict->get("Subtype")->is_name("Popup")) continue;
    const Object* parent = popup_dict->get("Parent");
    if (!parent || parent->as_reference() != std::optional<model::ObjectId>(id)) continue;
    targets.insert(*popup_id);
    popups.insert(*popup_id);
  }

  size_t dropped = 0;
  std::set<model::ObjectId> referred;
  std::vector<model::ObjectId> listing;  // the pages that listed a target
  for (const auto& page : model::page_ids(doc)) {
    std::vector<Object> items = model::page_annots(doc, page);
    std::vector<Object> kept;
    kept.reserve(items.size());
    size_t here = 0;
    for (auto& item : items) {
      auto id = item.as_reference();
      if (id && targets.count(*id)) {
        referred.insert(*id);
        ++here;
        continue;
      }
      kept.push_back(std::move(item));
    }
    if (here == 0) continue;
    if (auto set = model::set_page_annots(doc, page, std::move(kept)); !set) return set;
    dropped += here;
    listing.push_back(page);
  }
  if (dropped == 0) return fail("ANNOTATION_NOT_FOUND");

  // Replies stay when what they answer goes. A reply whose /IRT named a
  // removed object would read as a comment that answers nothing, and other
  // readers then show it as a new thread or drop it; so an annotation that
  // a remaining reply answers stays as an object that no page lists, out of
  // sight, and the reply keeps pointing at it. A reply lies on the page of
  // what it answers (the format requires it): only those pages are read, not
  // every annotation of a document of tens of thousands of links.
  std::set<model::ObjectId> answered;
  for (const auto& page : listing) {
    for (const Object& item : model::page_annots(doc, page)) {
      const Object& resolved = model::resolve_reference(doc, item);
      const Dictionary* dict = resolved.as_dict();
      const Object* irt = dict ? dict->get("IRT") : nullptr;
      const auto irt_id = irt ? irt->as_reference() : std::nullopt;
      if (irt_id) answered.insert(*irt_id);
    }
  }

  for (const auto& id : targets) {
    // A given id that no page listed may name any object (a page, a font)
    // that other objects still refer to: it stays. Pop-ups go with the
    // annotation that names them.
    if (!referred.count(id) && !popups.count(id)) continue;
    const Object* object = doc.get(id);
    if (object && object->as_dict()) {
      const Dictionary copy = *object->as_dict();
      remove_own_appearances(doc, copy);
      if (answered.count(id) && !popups.count(id)) {
        // Kept for its replies only: nothing of it is drawn or opened.
        Dictionary hidden = copy;
        hidden.remove("AP");
        hidden.remove("AS");
        hidden.remove("Popup");
        doc.set_object(id, Object(std::move(hidden)));
        continue;
      }
    }
    doc.remove_object(id);
  }
  return {};
}

Result<DocState> delete_annotations(EngineContext& ctx, uint32_t doc, const std::vector<std::string>& texts) {
  std::vector<AnnotationRef> refs;
  refs.reserve(texts.size());
  for (const auto& text : texts) {
    auto ref = parse_annotation_ref(text);
    if (!ref) return std::unexpected(ref.error());
    refs.push_back(*ref);
  }
  auto edited = edit_document_model(ctx, doc, "delete_annotation", [&](model::ObjectModel& model) -> Status {
    // Annotations stored in /Annots itself become objects first, so that
    // they go the same way as the others. Their places are all read before
    // any of them changes its page's /Annots.
    std::vector<model::ObjectId> ids;
    for (const AnnotationRef& ref : refs) {
      auto id = annotation_object(model, ref);
      if (!id) {
        if (std::holds_alternative<InlineAnnotation>(ref)) continue;  // gone already: as an id no page lists
        return std::unexpected(id.error());
      }
      ids.push_back(*id);
    }
    return delete_annotations_in_model(model, ids);
  });
  if (!edited) return std::unexpected(edited.error());
  return document_state(ctx, doc);
}

}  // namespace qv
