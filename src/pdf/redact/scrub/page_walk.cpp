#include "pdf/redact/scrub/page_walk.h"

#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"
#include "pdf/redact/scrub/scrub_geometry.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;

Dictionary walk_xobject_dictionary(const model::ObjectModel& model, const Dictionary& resources) {
  if (const Object* entry = resources.get("XObject")) {
    if (const Dictionary* d = model::resolve_reference(model, *entry).as_dict()) return *d;
  }
  return Dictionary{};
}

Dictionary walk_without_filters(Dictionary dict) {
  dict.remove("Filter");
  dict.remove("DecodeParms");
  dict.remove("Length");
  return dict;
}

}  // namespace

void add_new_xobjects(model::ObjectModel& model, Dictionary& resources, std::span<const NamedXObject> list) {
  if (list.empty()) return;
  Dictionary xobjects = walk_xobject_dictionary(model, resources);
  for (const NamedXObject& named : list) {
    model::ObjectId added{};
    if (const ScrubbedForm* form = std::get_if<ScrubbedForm>(&named.object->value)) {
      Dictionary dict = walk_without_filters(form->dictionary);
      if (form->resources) {
        Dictionary inner = *form->resources;
        add_new_xobjects(model, inner, form->new_xobjects);
        drop_replaced_xobjects(model, inner, form->replaced_names, form->used_names);
        drop_replaced_properties(model, inner, form->replaced_properties, form->used_properties);
        dict.set("Resources", Object(std::move(inner)));
      }
      model::Stream stream = model::new_stream(std::move(dict), form->content);
      model::compress_stream(stream);
      added = model.add_object(Object(std::move(stream)));
    } else {
      const RedactedImage& image = std::get<RedactedImage>(named.object->value);
      model::Stream stream = image.image;
      if (image.soft_mask) stream.dict.set("SMask", Object::reference(model.add_object(Object(*image.soft_mask))));
      if (image.mask) stream.dict.set("Mask", Object::reference(model.add_object(Object(*image.mask))));
      added = model.add_object(Object(std::move(stream)));
    }
    xobjects.set(named.name, Object::reference(added));
  }
  resources.set("XObject", Object(std::move(xobjects)));
}

void drop_replaced_xobjects(model::ObjectModel& model, Dictionary& resources, const std::set<std::string>& replaced,
                            const std::set<std::string>& used) {
  std::vector<std::string> gone;
  for (const std::string& name : replaced) {
    if (!used.contains(name)) gone.push_back(name);
  }
  if (gone.empty()) return;
  Dictionary xobjects = walk_xobject_dictionary(model, resources);
  for (const std::string& name : gone) xobjects.remove(name);
  resources.set("XObject", Object(std::move(xobjects)));
}

void drop_replaced_properties(model::ObjectModel& model, Dictionary& resources, const std::set<std::string>& replaced,
                              const std::set<std::string>& used) {
  const Object* entry = resources.get("Properties");
  const Dictionary* found = entry ? model::resolve_reference(model, *entry).as_dict() : nullptr;
  if (!found) return;
  Dictionary properties = *found;
  bool dropped = false;
  for (const std::string& name : replaced) {
    if (!used.contains(name) && properties.has(name)) {
      properties.remove(name);
      dropped = true;
    }
  }
  if (dropped) resources.set("Properties", Object(std::move(properties)));
}

bool scrub_page_content(model::ObjectModel& model, model::ObjectId page, std::span<const PdfRect> areas,
                        const ScrubOptions& options, ApplyStats& counters, bool dry_run,
                        std::set<model::ObjectId>* originals, std::set<int64_t>* emptied_mcids) {
  auto ids = model::page_content_ids(model, page);
  if (!ids) return true;
  Dictionary resources;
  if (std::optional<Object> entry = model::inherited_page_entry(model, page, "Resources")) {
    if (const Dictionary* d = model::resolve_reference(model, *entry).as_dict()) resources = *d;
  }

  ScrubState state(model, std::vector<PdfRect>(areas.begin(), areas.end()), options);
  ScrubGraphics graphics(kIdentityMatrix, 0);
  std::vector<std::pair<model::ObjectId, ScrubResult>> results;
  results.reserve(ids->size());
  for (size_t i = 0; i < ids->size(); ++i) {
    const Object* object = model.get((*ids)[i]);
    const model::Stream* stream = object ? object->as_stream() : nullptr;
    if (!stream) return true;
    auto parsed = model::parse_content(model::decoded_stream_content(*stream));
    if (!parsed) return true;
    const bool carried_in = !graphics.pending_path.empty();
    ScrubResult r = scrub_content(state, graphics, parsed->operations, resources);
    // A path that runs from one stream into the next comes out whole in the
    // stream that paints it; both streams are therefore written again, so
    // its construction is neither doubled nor lost.
    const bool held_out = !graphics.pending_path.empty() && i + 1 < ids->size();
    if (carried_in || held_out) r.changed = true;
    results.emplace_back((*ids)[i], std::move(r));
    if (state.exhausted || state.unscrubbable) return true;
  }
  counters += state.counters;
  if (originals) originals->insert(state.replaced_ids.begin(), state.replaced_ids.end());
  if (emptied_mcids) emptied_mcids->insert(state.emptied_mcids.begin(), state.emptied_mcids.end());
  if (dry_run) return false;

  std::set<std::string> used, replaced, used_properties, replaced_properties;
  std::vector<NamedXObject> added;
  for (const auto& [id, r] : results) {
    std::set<std::string> names = xobject_names_used(r.operations);
    used.insert(names.begin(), names.end());
    replaced.insert(r.replaced_names.begin(), r.replaced_names.end());
    std::set<std::string> props = property_names_used(r.operations);
    used_properties.insert(props.begin(), props.end());
    replaced_properties.insert(r.replaced_properties.begin(), r.replaced_properties.end());
    added.insert(added.end(), r.new_xobjects.begin(), r.new_xobjects.end());
  }

  std::vector<model::ObjectId> new_ids;
  new_ids.reserve(results.size());
  for (auto& [id, r] : results) {
    if (!r.changed) {
      new_ids.push_back(id);
      continue;
    }
    Dictionary dict;
    if (const Object* old = model.get(id); old && old->as_stream()) dict = walk_without_filters(old->as_stream()->dict);
    model::Stream stream =
        model::new_stream(std::move(dict), model::encode_content(model::Content{std::move(r.operations)}));
    model::compress_stream(stream);
    new_ids.push_back(model.add_object(Object(std::move(stream))));
  }

  if (!replaced.empty() || !added.empty() || !replaced_properties.empty()) {
    add_new_xobjects(model, resources, added);
    drop_replaced_xobjects(model, resources, replaced, used);
    drop_replaced_properties(model, resources, replaced_properties, used_properties);
    Object* page_object = model.get_mut(page);
    Dictionary* page_dict = page_object ? page_object->as_dict() : nullptr;
    if (!page_dict) return true;
    page_dict->set("Resources", Object(std::move(resources)));
  }
  if (!model::set_page_contents(model, page, new_ids)) return true;
  return false;
}

}  // namespace qv
