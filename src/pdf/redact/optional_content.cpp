/*
 * Works out which content the document's default layer settings hide and rewrites the model so
 * that this content is gone and what remains depends on no layer. hidden_group_set reduces the
 * catalog's configuration to a set of group ids, and that set is the one piece of state handed
 * through the later steps. is_hidden_by_optional_content judges a single /OC value against it, and
 * filter_hidden_content applies that judgement to a list of operations. remove_hidden_layers runs
 * them over pages, forms and annotations, and has to strip the /OC entries last, since every
 * decision is read from them.
 */
#include "pdf/redact/optional_content.h"

#include "pdf/model/helpers.h"
#include "pdf/model/page_content.h"
#include "pdf/model/stream_compress.h"
#include "pdf/redact/scrub/scrub_geometry.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;
using model::Operation;

// Null means that the key is absent. A value of the wrong type still comes back, so callers test
// it with as_dict or as_array.
const Object* oc_resolved_entry(const model::ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  return value ? &model::resolve_reference(model, *value) : nullptr;
}

// The resources without the XObject names that `before` drew and `after`
// no longer draws, or nothing when no name went. Left named, a hidden form
// or image would stay reachable and keep what it draws in the file.
std::optional<Dictionary> oc_without_undrawn_names(const model::ObjectModel& model, const Dictionary& resources,
                                                   std::span<const Operation> before,
                                                   std::span<const Operation> after) {
  const Object* xobjects_entry = oc_resolved_entry(model, resources, "XObject");
  const Dictionary* xobjects = xobjects_entry ? xobjects_entry->as_dict() : nullptr;
  if (!xobjects) return std::nullopt;
  const std::set<std::string> still = xobject_names_used(after);
  Dictionary kept = *xobjects;
  bool dropped = false;
  // Only names that were drawn before are candidates: a name the content never drew stays. A name
  // drawn once inside a hidden section and once outside it is also in `still`, so it stays too.
  for (const std::string& name : xobject_names_used(before)) {
    if (!still.contains(name) && kept.has(name)) {
      kept.remove(name);
      dropped = true;
    }
  }
  if (!dropped) return std::nullopt;
  // The edit is made in copies, because the resource dictionary may be shared with other pages or
  // forms that still draw the dropped names.
  Dictionary out = resources;
  out.set("XObject", Object(std::move(kept)));
  return out;
}

// Takes every /XObject entry that names a stream hidden by its own /OC out
// of the resource dictionaries of the document (direct or not): every
// drawing of such a stream is hidden, so nothing visible loses it.
void oc_drop_hidden_xobject_names(model::ObjectModel& model, const std::set<ObjectId>& hidden) {
  // The hidden streams are collected by id first, because resource dictionaries name them by
  // reference and may come earlier in the object map than the stream itself.
  std::set<ObjectId> hidden_streams;
  for (const auto& [id, object] : model.objects) {
    const model::Stream* stream = object.as_stream();
    const Object* oc = stream ? stream->dict.get("OC") : nullptr;
    if (oc && is_hidden_by_optional_content(model, *oc, hidden)) hidden_streams.insert(id);
  }
  if (hidden_streams.empty()) return;
  // Names are gathered before any is removed, since removing an entry while iterating over the
  // same dictionary would upset the iteration.
  auto drop = [&](Dictionary& xobjects) {
    std::vector<std::string> gone;
    for (const auto& [name, value] : xobjects) {
      auto id = value.as_reference();
      if (id && hidden_streams.contains(*id)) gone.push_back(name);
    }
    for (const std::string& name : gone) xobjects.remove(name);
  };
  // /XObject may be a direct dictionary or a reference to one. A dictionary shared by several
  // resources is visited more than once, which does no harm: the later visits find nothing left to
  // drop.
  auto visit_resources = [&](Dictionary& resources) {
    Object* entry = resources.get_mut("XObject");
    if (!entry) return;
    if (Dictionary* direct = entry->as_dict()) {
      drop(*direct);
    } else if (auto id = entry->as_reference()) {
      Object* target = model.get_mut(*id);
      if (target && target->as_dict()) drop(*target->as_dict());
    }
  };
  for (auto& [id, object] : model.objects) {
    Dictionary* dict = object.dict_or_stream_dict();
    if (!dict) continue;
    // Only direct resources are handled here. Resources held by reference are an entry of
    // model.objects themselves, and the check for /XObject below reaches them.
    if (Object* r = dict->get_mut("Resources")) {
      if (Dictionary* direct = r->as_dict()) visit_resources(*direct);
    }
    // A resource dictionary held as an object of its own.
    if (dict->has("XObject")) visit_resources(*dict);
  }
}

}  // namespace

// The catalog must be reached through a reference: a trailer without /Root, or with a direct
// dictionary there, gives null.
const Dictionary* document_catalog(const model::ObjectModel& model) {
  const Object* root = model.trailer.get("Root");
  if (!root || !root->as_reference()) return nullptr;
  const Object* catalog = model.get(*root->as_reference());
  return catalog ? catalog->as_dict() : nullptr;
}

Dictionary* document_catalog_mut(model::ObjectModel& model) {
  const Object* root = model.trailer.get("Root");
  if (!root || !root->as_reference()) return nullptr;
  Object* catalog = model.get_mut(*root->as_reference());
  return catalog ? catalog->as_dict() : nullptr;
}

// Items that are not references are passed over. Order and duplicates are kept, so a group listed
// twice in a membership dictionary counts twice in the policy test.
std::vector<ObjectId> reference_ids(std::span<const Object> items) {
  std::vector<ObjectId> ids;
  for (const Object& item : items) {
    if (auto id = item.as_reference()) ids.push_back(*id);
  }
  return ids;
}

std::set<ObjectId> reference_id_set(const Dictionary& dict, const model::ObjectModel& model, std::string_view key) {
  const Object* entry = oc_resolved_entry(model, dict, key);
  const model::Array* array = entry ? entry->as_array() : nullptr;
  if (!array) return {};
  std::vector<ObjectId> ids = reference_ids(array->items);
  return std::set<ObjectId>(ids.begin(), ids.end());
}

bool is_form_xobject(const Object& object) {
  const model::Stream* stream = object.as_stream();
  if (!stream) return false;
  const Object* subtype = stream->dict.get("Subtype");
  return subtype && subtype->is_name("Form");
}

// Any missing or mistyped link on the way from the catalog to /D gives an empty set, which means
// that nothing is hidden. With groups 5, 6 and 7, /BaseState /OFF and /ON [6], the result is 5 and
// 7; without the /BaseState only groups listed in /OFF would be in it.
std::set<ObjectId> hidden_group_set(const model::ObjectModel& model) {
  std::set<ObjectId> hidden;
  const Dictionary* catalog = document_catalog(model);
  const Object* props_entry = catalog ? oc_resolved_entry(model, *catalog, "OCProperties") : nullptr;
  const Dictionary* props = props_entry ? props_entry->as_dict() : nullptr;
  if (!props) return hidden;
  const Object* ocgs = oc_resolved_entry(model, *props, "OCGs");
  if (!ocgs || !ocgs->as_array()) return hidden;
  const std::vector<ObjectId> groups = reference_ids(ocgs->as_array()->items);
  const Object* d_entry = oc_resolved_entry(model, *props, "D");
  const Dictionary* d = d_entry ? d_entry->as_dict() : nullptr;
  if (!d) return hidden;
  const Object* base = d->get("BaseState");
  // Any other state, or none, is treated as on.
  const bool base_off = base && base->is_name("OFF");
  const std::set<ObjectId> on = reference_id_set(*d, model, "ON");
  const std::set<ObjectId> off = reference_id_set(*d, model, "OFF");
  for (const ObjectId& id : groups) {
    // /OFF is tested first, so a group listed in both arrays is hidden.
    if (off.contains(id) || (base_off && !on.contains(id))) hidden.insert(id);
  }
  return hidden;
}

// A reference found in the hidden set settles the matter at once. Otherwise the value must resolve
// to a membership dictionary (/Type /OCMD); a group that is not in the set ends at the type check
// and is visible.
bool is_hidden_by_optional_content(const model::ObjectModel& model, const Object& value,
                                   const std::set<ObjectId>& hidden) {
  if (auto id = value.as_reference(); id && hidden.contains(*id)) return true;
  const Dictionary* dict = model::resolve_reference(model, value).as_dict();
  if (!dict) return false;
  const Object* type = dict->get("Type");
  if (!type || !model::resolve_reference(model, *type).is_name("OCMD")) return false;
  std::vector<ObjectId> members;
  if (const Object* ocgs = dict->get("OCGs")) {
    if (const model::Array* array = model::resolve_reference(model, *ocgs).as_array()) {
      members = reference_ids(array->items);
    } else if (auto id = ocgs->as_reference()) {
      members.push_back(*id);
    }
  }
  // Without this return an empty membership would reach the last line with k and c both 0 and
  // count as hidden.
  if (members.empty()) return false;
  size_t k = 0;
  for (const ObjectId& id : members) k += hidden.contains(id) ? 1 : 0;
  const size_t c = members.size();
  // AnyOn is the default. An unknown policy name also falls through to its test at the end.
  std::string policy = "AnyOn";
  if (const Object* p = dict->get("P")) {
    if (const model::Name* n = model::resolve_reference(model, *p).as_name()) policy = n->bytes;
  }
  // Each line returns when the content is hidden, the opposite of what the policy asks for. With c
  // = 3 members of which k = 1 is off, AllOn hides (1 > 0), AnyOff shows (k is not 0), AllOff
  // hides (1 < 3) and AnyOn shows (1 is not 3).
  if (policy == "AllOn") return k > 0;
  if (policy == "AnyOff") return k == 0;
  if (policy == "AllOff") return k < c;
  return k == c;
}

std::optional<std::vector<Operation>> filter_hidden_content(const model::ObjectModel& model,
                                                            std::span<const Operation> operations,
                                                            const Dictionary& resources,
                                                            const std::set<ObjectId>& hidden) {
  const Object* props_entry = oc_resolved_entry(model, resources, "Properties");
  const Dictionary* props = props_entry ? props_entry->as_dict() : nullptr;
  const Object* xobjects_entry = oc_resolved_entry(model, resources, "XObject");
  const Dictionary* xobjects = xobjects_entry ? xobjects_entry->as_dict() : nullptr;
  // `depth` counts the open marked-content sections, and `skip_from` is the depth of the outermost
  // hidden one, with 0 for none. For a hidden BDC, BMC, EMC, EMC the depth runs 1, 2, 1, 0 while
  // skip_from stays 1 until the last EMC, and all four are dropped.
  size_t depth = 0, skip_from = 0;
  bool changed = false;
  std::vector<Operation> out;
  out.reserve(operations.size());
  for (const Operation& op : operations) {
    if (op.op == "BMC" || op.op == "BDC") {
      // Sections inside a hidden one are counted too; otherwise their EMC would be taken for the
      // end of the hidden section.
      depth += 1;
      if (skip_from != 0) continue;
      if (op.op == "BDC" && op.operands.size() >= 2 && op.operands[0].is_name("OC")) {
        const Object* membership = nullptr;
        // The membership is either a name to look up in /Properties or a dictionary written in the
        // content itself. A name that is not found leaves the section visible.
        if (const model::Name* name = op.operands[1].as_name()) {
          membership = props ? props->get(name->bytes) : nullptr;
        } else {
          membership = &op.operands[1];
        }
        if (membership && is_hidden_by_optional_content(model, *membership, hidden)) {
          changed = true;
          skip_from = depth;
          continue;
        }
      }
      out.push_back(op);
      continue;
    }
    if (op.op == "EMC") {
      // An EMC without a matching start keeps the depth at 0, since the unsigned count would wrap
      // around below it.
      const size_t new_depth = depth > 0 ? depth - 1 : 0;
      if (skip_from != 0) {
        // Compared with the depth before it is lowered, because skip_from was set after the count
        // was raised. The closing EMC is dropped together with its start.
        if (skip_from == depth) skip_from = 0;
      } else {
        out.push_back(op);
      }
      depth = new_depth;
      continue;
    }
    if (skip_from != 0) continue;
    if (op.op == "Do" && !op.operands.empty() && op.operands[0].as_name() && xobjects) {
      if (const Object* entry = xobjects->get(op.operands[0].as_name()->bytes)) {
        const model::Stream* stream = model::resolve_reference(model, *entry).as_stream();
        const Object* oc = stream ? stream->dict.get("OC") : nullptr;
        if (oc && is_hidden_by_optional_content(model, *oc, hidden)) {
          changed = true;
          continue;
        }
      }
    }
    out.push_back(op);
  }
  // Nothing tells the caller to leave the stream as it stands, so untouched content is not encoded
  // again.
  if (!changed) return std::nullopt;
  return out;
}

void remove_hidden_layers(model::ObjectModel& model, const std::set<ObjectId>& hidden) {
  {
    const Dictionary* catalog = document_catalog(model);
    if (!catalog || !catalog->has("OCProperties")) return;
  }
  // When no group is off, the content stays as it is and only the layer entries are taken out
  // below.
  if (!hidden.empty()) {
    const std::vector<ObjectId> pages = model::page_ids(model);
    for (const ObjectId& page : pages) {
      // A copy, because the page is changed further down. It stays empty when the page has no
      // resources, and then names in its content find nothing.
      Dictionary resources;
      if (std::optional<Object> entry = model::inherited_page_entry(model, page, "Resources")) {
        if (const Dictionary* d = model::resolve_reference(model, *entry).as_dict()) resources = *d;
      }
      auto content = model::read_page_content(model, page);
      if (!content) continue;
      auto parsed = model::parse_content(content->bytes);
      if (!parsed) continue;
      auto filtered = filter_hidden_content(model, parsed->operations, resources, hidden);
      if (!filtered) continue;
      // Compared before the filtered operations are moved into the new content.
      std::optional<Dictionary> own_resources =
          oc_without_undrawn_names(model, resources, parsed->operations, *filtered);
      (void)model::set_page_content(model, page, model::encode_content(model::Content{std::move(*filtered)}));
      if (own_resources) {
        // Set on the page itself, where it takes precedence over resources inherited from the page
        // tree, so sibling pages keep theirs.
        if (Object* writable = model.get_mut(page); writable && writable->as_dict()) {
          writable->as_dict()->set("Resources", Object(std::move(*own_resources)));
        }
      }
    }
    // Going over all objects reaches nested forms without following who draws them. Nothing in the
    // loop adds or removes objects, which could upset the iteration.
    for (auto& [id, object] : model.objects) {
      if (!is_form_xobject(object)) continue;
      model::Stream& stream = *object.as_stream();
      Dictionary resources;
      if (const Object* entry = oc_resolved_entry(model, stream.dict, "Resources"); entry && entry->as_dict()) {
        resources = *entry->as_dict();
      }
      auto parsed = model::parse_content(model::decoded_stream_content(stream));
      if (!parsed) continue;
      auto filtered = filter_hidden_content(model, parsed->operations, resources, hidden);
      if (!filtered) continue;
      if (auto own = oc_without_undrawn_names(model, resources, parsed->operations, *filtered)) {
        stream.dict.set("Resources", Object(std::move(*own)));
      }
      // The new content is plain bytes, so the entries describing the old encoding must go before
      // compress_stream runs; left in place, they would have readers decode it wrongly.
      stream.dict.remove("Filter");
      stream.dict.remove("DecodeParms");
      stream.content = model::encode_content(model::Content{std::move(*filtered)});
      stream.dict.set("Length", Object::integer(static_cast<int64_t>(stream.content.size())));
      model::compress_stream(stream);
    }
    for (const ObjectId& page : pages) {
      const Object* page_object = model.get(page);
      const Dictionary* page_dict = page_object ? page_object->as_dict() : nullptr;
      const Object* annots_entry = page_dict ? oc_resolved_entry(model, *page_dict, "Annots") : nullptr;
      const model::Array* annots = annots_entry ? annots_entry->as_array() : nullptr;
      if (!annots) continue;
      // The page gets a direct array of its own, so an array that /Annots referred to is not
      // edited.
      model::Array kept;
      for (const Object& item : annots->items) {
        const Dictionary* annot = model::resolve_reference(model, item).as_dict();
        const Object* oc = annot ? annot->get("OC") : nullptr;
        if (oc && is_hidden_by_optional_content(model, *oc, hidden)) continue;
        kept.items.push_back(item);
      }
      if (Object* writable = model.get_mut(page); writable && writable->as_dict()) {
        writable->as_dict()->set("Annots", Object(std::move(kept)));
      }
    }
  }
  // Has to come before the last loop, which removes the /OC entries that identify the hidden
  // streams.
  if (!hidden.empty()) oc_drop_hidden_xobject_names(model, hidden);
  if (Dictionary* catalog = document_catalog_mut(model)) catalog->remove("OCProperties");
  for (auto& [id, object] : model.objects) {
    if (Dictionary* dict = object.dict_or_stream_dict()) dict->remove("OC");
  }
}

}  // namespace qv
