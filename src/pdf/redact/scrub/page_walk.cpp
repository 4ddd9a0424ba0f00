/*
 * Scrubs the content streams of a page in two phases. walk_page_scrub reads the model without
 * changing it and collects rewritten streams, findings and resource names in a PageScrub;
 * write_page_scrub then adds the new objects and points the page at them. Between the two,
 * note_page_scrub merges the findings into the caller's totals. The functions that return bool
 * answer true when the page could not be cleaned.
 */
#include "pdf/redact/scrub/page_walk.h"

#include "pdf/model/helpers.h"
#include "pdf/model/page_content.h"
#include "pdf/model/stream_compress.h"
#include "pdf/redact/scrub/scrub_geometry.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;

// Returns a copy, so edits do not reach a dictionary that other pages or forms may share; a
// missing entry gives an empty one.
Dictionary walk_xobject_dictionary(const model::ObjectModel& model, const Dictionary& resources) {
  if (const Object* entry = resources.get("XObject")) {
    if (const Dictionary* d = model::resolve_reference(model, *entry).as_dict()) return *d;
  }
  return Dictionary{};
}

// The replacement content is not encoded yet, so the old filter entries and length would
// misdescribe its bytes.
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
        // Nested forms are added first, by recursion, because this form's resources must hold
        // their object ids before the form itself is stored.
        add_new_xobjects(model, inner, form->new_xobjects);
        drop_replaced_xobjects(model, inner, form->replaced_names, form->used_names);
        drop_replaced_properties(model, inner, form->replaced_properties, form->used_properties);
        dict.set("Resources", Object(std::move(inner)));
      }
      model::Stream stream = model::new_stream(std::move(dict), form->content);
      model::compress_content_stream_quick(stream);
      added = model.add_object(Object(std::move(stream)));
    } else {
      const RedactedImage& image = std::get<RedactedImage>(named.object->value);
      model::Stream stream = image.image;
      // The masks become objects of their own before the image does, since its dictionary refers
      // to them by id.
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
    // A name that is still drawn somewhere keeps its entry: with Im1 and Im2 replaced and Im2
    // still used, Im1 alone goes. The object it referred to is not deleted here.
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
  // Written back when something was dropped; otherwise the entry stays as it was, even if it is a
  // shared reference.
  if (dropped) resources.set("Properties", Object(std::move(properties)));
}

PageScrub walk_page_scrub(const model::ObjectModel& model, model::ObjectId page,
                          std::span<const model::ObjectId> contents, std::span<const PdfRect> areas,
                          const ScrubOptions& options, bool for_writing, bool compress) {
  PageScrub out;
  if (std::optional<Object> entry = model::inherited_page_entry(model, page, "Resources")) {
    if (const Dictionary* d = model::resolve_reference(model, *entry).as_dict()) out.resources = *d;
  }

  // Both live across all runs, because graphics state and an unfinished path carry over from one
  // content stream to the next.
  ScrubState state(model, std::vector<PdfRect>(areas.begin(), areas.end()), options);
  ScrubGraphics graphics(kIdentityMatrix, 0);
  // The streams read as the one stream they are, scrubbed run by run: a
  // run that changes is written as one stream, so no operation or text
  // object is cut in two.
  const model::PageContent content = model::join_content_streams(model, contents);
  if (!content.complete) return out;
  auto runs = model::content_runs(content);
  if (!runs) return out;
  // Holds pointers into runs, which must therefore neither grow nor go away before the second loop
  // is done.
  std::vector<std::pair<model::ContentRun*, ScrubResult>> results;
  results.reserve(runs->size());
  for (size_t i = 0; i < runs->size(); ++i) {
    model::ContentRun& run = (*runs)[i];
    // Read before scrub_content, which can change the pending path.
    const bool carried_in = !graphics.pending_path.empty();
    ScrubResult r = scrub_content(state, graphics, run.operations, out.resources);
    // A path that runs from one stream into the next comes out whole in the
    // stream that paints it; both streams are therefore written again, so
    // its construction is neither doubled nor lost.
    const bool held_out = !graphics.pending_path.empty() && i + 1 < runs->size();
    if (carried_in || held_out) r.changed = true;
    results.emplace_back(&run, std::move(r));
    // Results so far are dropped: the failed flag is cleared below, once every run has been
    // walked.
    if (state.exhausted || state.unscrubbable) return out;
  }
  out.failed = false;
  out.counters = state.counters;
  out.replaced_ids = std::move(state.replaced_ids);
  out.emptied_mcids = std::move(state.emptied_mcids);
  // A dry run needs just the counters, ids and mcids set above.
  if (!for_writing) return out;

  out.streams.reserve(results.size());
  for (auto& [run, r] : results) {
    std::vector<model::ObjectId> ids;
    for (size_t k = run->first; k < run->first + run->count; ++k) ids.push_back(content.parts[k].id);
    // Names are collected from unchanged runs too, since all runs share the page's resources: an
    // image replaced in one run may still be drawn in another. This must also come before the
    // operations are moved out below.
    std::set<std::string> names = xobject_names_used(r.operations);
    out.used.insert(names.begin(), names.end());
    out.replaced.insert(r.replaced_names.begin(), r.replaced_names.end());
    std::set<std::string> props = property_names_used(r.operations);
    out.used_properties.insert(props.begin(), props.end());
    out.replaced_properties.insert(r.replaced_properties.begin(), r.replaced_properties.end());
    out.added.insert(out.added.end(), r.new_xobjects.begin(), r.new_xobjects.end());
    if (!r.changed) {
      // An empty second member tells write_page_scrub to keep the original streams.
      out.streams.emplace_back(std::move(ids), std::nullopt);
      continue;
    }
    // Written and compressed here, beside the walk: the costly half of a
    // page's rewrite runs wherever the walk runs.
    Dictionary dict;
    // The new stream stands for the whole run but inherits the other dictionary entries of its
    // first stream.
    if (const Object* old = model.get(ids.front()); old && old->as_stream()) {
      dict = walk_without_filters(old->as_stream()->dict);
    }
    model::Stream rewritten =
        model::new_stream(std::move(dict), model::encode_content(model::Content{std::move(r.operations)}));
    if (compress) model::compress_content_stream_quick(rewritten);
    out.streams.emplace_back(std::move(ids), std::move(rewritten));
  }
  return out;
}

void compress_page_scrub(PageScrub& scrub) {
  for (auto& [ids, rewritten] : scrub.streams) {
    // Works on the PageScrub alone, without the model, for walks made with compress off.
    if (rewritten) model::compress_content_stream_quick(*rewritten);
  }
}

bool write_page_scrub(model::ObjectModel& model, model::ObjectId page, PageScrub scrub) {
  if (scrub.failed) return true;
  std::vector<model::ObjectId> new_ids;
  new_ids.reserve(scrub.streams.size());
  for (auto& [ids, rewritten] : scrub.streams) {
    if (rewritten) {
      new_ids.push_back(model.add_object(Object(std::move(*rewritten))));
    } else {
      // Ids are appended in content order: a rewritten run of three streams gives one id, an
      // untouched one keeps its three.
      new_ids.insert(new_ids.end(), ids.begin(), ids.end());
    }
  }
  // With no resource changes the page keeps its own or inherited entry. Otherwise the full set is
  // written on the page itself, so a parent's resources, which other pages may inherit, stay as
  // they are.
  if (!scrub.replaced.empty() || !scrub.added.empty() || !scrub.replaced_properties.empty()) {
    Dictionary resources = std::move(scrub.resources);
    add_new_xobjects(model, resources, scrub.added);
    drop_replaced_xobjects(model, resources, scrub.replaced, scrub.used);
    drop_replaced_properties(model, resources, scrub.replaced_properties, scrub.used_properties);
    Object* page_object = model.get_mut(page);
    Dictionary* page_dict = page_object ? page_object->as_dict() : nullptr;
    if (!page_dict) return true;
    page_dict->set("Resources", Object(std::move(resources)));
  }
  return !model::set_page_contents(model, page, new_ids);
}

namespace {

// Adds a walk's findings to the caller's; true when the page cannot be cleaned.
bool note_page_scrub(const PageScrub& scrub, ApplyStats& counters, std::set<model::ObjectId>* originals,
                     std::set<int64_t>* emptied_mcids) {
  // A failed walk adds nothing to the caller's totals or sets.
  if (scrub.failed) return true;
  counters += scrub.counters;
  if (originals) originals->insert(scrub.replaced_ids.begin(), scrub.replaced_ids.end());
  if (emptied_mcids) emptied_mcids->insert(scrub.emptied_mcids.begin(), scrub.emptied_mcids.end());
  return false;
}

}  // namespace

bool scrub_page_content(model::ObjectModel& model, model::ObjectId page, PageScrub scrub, ApplyStats& counters,
                        std::set<model::ObjectId>* originals, std::set<int64_t>* emptied_mcids) {
  // The findings are copied first, because the write below consumes the scrub.
  if (note_page_scrub(scrub, counters, originals, emptied_mcids)) return true;
  return write_page_scrub(model, page, std::move(scrub));
}

bool scrub_page_content(model::ObjectModel& model, model::ObjectId page, std::span<const PdfRect> areas,
                        const ScrubOptions& options, ApplyStats& counters, bool dry_run,
                        std::set<model::ObjectId>* originals, std::set<int64_t>* emptied_mcids) {
  auto contents = model::page_content_ids(model, page);
  if (!contents) return true;
  PageScrub scrub = walk_page_scrub(model, page, *contents, areas, options, !dry_run);
  // The dry run notes its findings here and leaves the model unchanged; the other path notes them
  // in the overload it calls, so they are counted once.
  if (dry_run) return note_page_scrub(scrub, counters, originals, emptied_mcids);
  return scrub_page_content(model, page, std::move(scrub), counters, originals, emptied_mcids);
}

}  // namespace qv
