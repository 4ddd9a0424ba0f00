/*
 * Finds the XObjects that a document still draws and unlists the originals that nothing draws. A
 * DrawnWalk starts at a page, follows its content and annotation appearances into forms, patterns,
 * glyph procedures and soft masks, and gathers ids in `drawn`; its `walked` and `budget` carry
 * over from page to page, so a stream shared by pages is read once. Dropping originals needs the
 * walk over the whole document finished first, and edits the resource dictionaries after it.
 */
#include "pdf/redact/leftovers.h"

#include <vector>

#include "pdf/model/content.h"
#include "pdf/model/helpers.h"
#include "pdf/model/page_content.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;
using model::ObjectModel;

// Holds a reference to the model and follows pointers into it, so the model must outlive the walk
// and not change while it runs.
struct DrawnWalk {
  const ObjectModel& model;
  std::set<ObjectId> drawn;
  std::set<ObjectId> walked;  // content streams already walked
  size_t budget = 0;          // bounds the work on hostile documents

  // Direct and referenced sub-dictionaries look alike to the callers; null when the entry is
  // missing or is no dictionary.
  const Dictionary* sub_dictionary(const Dictionary& resources, std::string_view key) {
    const Object* entry = resources.get(key);
    return entry ? model::resolve_reference(model, *entry).as_dict() : nullptr;
  }

  // A content stream held by reference: walked once.
  void walk_stream_ref(ObjectId id, const Dictionary& inherited) {
    if (walked.contains(id) || budget == 0) return;
    --budget;
    // Marked before its content is read, so a form that draws itself, directly or through another,
    // stops at the check above instead of recursing without end.
    walked.insert(id);
    const Object* object = model.get(id);
    const model::Stream* stream = object ? object->as_stream() : nullptr;
    if (!stream) return;
    // A stream without resources of its own looks its names up in those of the content that led to
    // it.
    const Dictionary* own = sub_dictionary(stream->dict, "Resources");
    walk_content(own ? *own : inherited, [stream] { return model::decoded_stream_content(*stream); });
  }

  // The id is recorded before the target is looked at, so images count as well as forms; only a
  // form is walked further, since its content can draw more.
  void draw(const Dictionary& resources, const Object& entry) {
    auto id = entry.as_reference();
    if (!id) return;
    drawn.insert(*id);
    const Object* target = model.get(*id);
    const model::Stream* stream = target ? target->as_stream() : nullptr;
    if (!stream) return;
    const Object* subtype = stream->dict.get("Subtype");
    if (subtype && model::resolve_reference(model, *subtype).is_name("Form")) walk_stream_ref(*id, resources);
  }

  // What the resources themselves can draw besides "Do": tiling patterns,
  // Type3 glyph procedures and soft-mask groups count as drawn.
  void walk_resource_sources(const Dictionary& resources) {
    if (const Dictionary* patterns = sub_dictionary(resources, "Pattern")) {
      for (const auto& [name, value] : *patterns) {
        // Only what the pattern's content draws is recorded, not the pattern itself, which is no
        // XObject.
        if (auto id = value.as_reference()) walk_stream_ref(*id, resources);
      }
    }
    if (const Dictionary* fonts = sub_dictionary(resources, "Font")) {
      for (const auto& [name, value] : *fonts) {
        const Dictionary* font = model::resolve_reference(model, value).as_dict();
        if (!font || !font->get("Subtype") ||
            !model::resolve_reference(model, *font->get("Subtype")).is_name("Type3")) {
          continue;
        }
        const Dictionary* own = sub_dictionary(*font, "Resources");
        if (const Dictionary* procs = sub_dictionary(*font, "CharProcs")) {
          for (const auto& [glyph, proc] : *procs) {
            if (auto id = proc.as_reference()) walk_stream_ref(*id, own ? *own : resources);
          }
        }
      }
    }
    if (const Dictionary* states = sub_dictionary(resources, "ExtGState")) {
      for (const auto& [name, value] : *states) {
        const Dictionary* gs = model::resolve_reference(model, value).as_dict();
        const Dictionary* mask = gs ? sub_dictionary(*gs, "SMask") : nullptr;
        const Object* group = mask ? mask->get("G") : nullptr;
        if (group && group->as_reference()) {
          // A mask's group is itself a form XObject and may also be listed under /XObject, so its
          // own id is recorded too.
          drawn.insert(*group->as_reference());
          walk_stream_ref(*group->as_reference(), resources);
        }
      }
    }
  }

  // `read` gives the content's bytes. A content draws an XObject only by a
  // name its resources list: where they list none, it is neither read nor
  // parsed (most pages of a text document, which a walk of every page
  // otherwise decoded and parsed for nothing).
  template <class Read>
  void walk_content(const Dictionary& resources, Read&& read) {
    // Must come before the return for missing XObjects: a page that lists none can still use a
    // pattern or glyph whose own resources do.
    walk_resource_sources(resources);
    const Dictionary* xobjects = sub_dictionary(resources, "XObject");
    if (!xobjects) return;
    auto parsed = model::parse_content(read());
    if (!parsed) {
      // Without operations to go by, each listed name is taken as used, so that nothing the
      // content may draw is unlisted.
      for (const auto& [name, value] : *xobjects) draw(resources, value);
      return;
    }
    for (const model::Operation& op : parsed->operations) {
      if (op.op != "Do" || op.operands.empty() || !op.operands[0].as_name()) continue;
      if (const Object* entry = xobjects->get(op.operands[0].as_name()->bytes)) draw(resources, *entry);
    }
  }

  // An appearance entry is either one stream or a dictionary of streams by state, such as /On and
  // /Off. Each state counts, whichever is current, because a viewer can switch between them.
  void walk_appearance(const Object& value, const Dictionary& resources) {
    const Object& resolved = model::resolve_reference(model, value);
    if (resolved.as_stream()) {
      if (auto id = value.as_reference()) {
        drawn.insert(*id);
        walk_stream_ref(*id, resources);
      }
      return;
    }
    if (const Dictionary* states = resolved.as_dict()) {
      for (const auto& [state, stream] : *states) {
        if (auto id = stream.as_reference()) {
          drawn.insert(*id);
          walk_stream_ref(*id, resources);
        }
      }
    }
  }

  void walk_page(ObjectId page) {
    const Object* object = model.get(page);
    const Dictionary* dict = object ? object->as_dict() : nullptr;
    if (!dict) return;
    // A copy, because the inherited entry may hold the dictionary itself and ends with the block
    // below.
    Dictionary resources;
    if (std::optional<Object> entry = model::inherited_page_entry(model, page, "Resources")) {
      if (const Dictionary* d = model::resolve_reference(model, *entry).as_dict()) resources = *d;
    }
    walk_content(resources, [&] {
      auto read = model::read_page_content(model, page);
      return read ? std::move(read->bytes) : std::vector<uint8_t>();
    });
    if (const Object* annots_entry = dict->get("Annots")) {
      if (const model::Array* annots = model::resolve_reference(model, *annots_entry).as_array()) {
        for (const Object& item : annots->items) {
          const Dictionary* annot = model::resolve_reference(model, item).as_dict();
          const Dictionary* ap = annot ? sub_dictionary(*annot, "AP") : nullptr;
          if (!ap) continue;
          for (const auto& [kind, value] : *ap) walk_appearance(value, resources);
        }
      }
    }
  }
};

// Works through a list of its own instead of recursing, so deep nesting cannot exhaust the call
// stack. References are noted but not followed: the caller passes in each object of the model
// anyway.
void leftovers_collect_xobject_dicts(Object& root, std::vector<Dictionary*>& direct, std::set<ObjectId>& referenced) {
  std::vector<Object*> pending{&root};
  while (!pending.empty()) {
    Object* o = pending.back();
    pending.pop_back();
    if (model::Array* a = o->as_array()) {
      for (Object& item : a->items) pending.push_back(&item);
      continue;
    }
    Dictionary* d = o->dict_or_stream_dict();
    if (!d) continue;
    if (Object* x = d->get_mut("XObject")) {
      if (Dictionary* xd = x->as_dict()) direct.push_back(xd);
      if (auto id = x->as_reference()) referenced.insert(*id);
    }
    for (auto& [key, value] : *d) pending.push_back(&value);
  }
}

}  // namespace

std::set<ObjectId> drawn_xobject_ids(const ObjectModel& model) {
  // The budget grows with the document: 10 objects allow 26 streams to be walked.
  DrawnWalk walk{model, {}, {}, model.objects.size() + 16};
  for (ObjectId page : model::page_ids(model)) walk.walk_page(page);
  return std::move(walk.drawn);
}

std::set<ObjectId> page_drawn_xobject_ids(const ObjectModel& model, ObjectId page) {
  DrawnWalk walk{model, {}, {}, model.objects.size() + 16};
  walk.walk_page(page);
  return std::move(walk.drawn);
}

size_t drop_undrawn_originals(ObjectModel& model, const std::set<ObjectId>& originals) {
  if (originals.empty()) return 0;
  const std::set<ObjectId> drawn = drawn_xobject_ids(model);
  std::set<ObjectId> gone;
  for (const ObjectId& id : originals) {
    if (!drawn.contains(id)) gone.insert(id);
  }
  if (gone.empty()) return 0;
  std::vector<Dictionary*> direct;
  std::set<ObjectId> referenced;
  for (auto& [id, object] : model.objects) leftovers_collect_xobject_dicts(object, direct, referenced);
  // An /XObject dictionary that is an object of its own can only be told by the entries that refer
  // to it, so these are looked up once the scan has found them all.
  for (const ObjectId& id : referenced) {
    if (Object* o = model.get_mut(id); o && o->as_dict()) direct.push_back(o->as_dict());
  }
  for (Dictionary* xobjects : direct) {
    // Names are gathered first, as removing entries during the loop over them would upset the
    // iteration.
    std::vector<std::string> names;
    for (const auto& [name, value] : *xobjects) {
      auto id = value.as_reference();
      if (id && gone.contains(*id)) names.push_back(name);
    }
    for (const std::string& name : names) xobjects->remove(name);
  }
  // Counts originals, not entries: one listed under two names counts once, and one listed nowhere
  // still counts.
  return gone.size();
}

}  // namespace qv
