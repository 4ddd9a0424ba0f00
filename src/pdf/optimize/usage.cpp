#include "pdf/optimize/usage.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf/model/helpers.h"

namespace qv {

namespace {

using model::Object;

struct UsageState {
  Matrix ctm;
  std::optional<model::ObjectId> font;
};

float usage_number(const Object& o) { return o.as_number().value_or(0.0f); }

void usage_add_codes(const model::String& s, std::set<uint16_t>& codes, std::vector<bool>& seen) {
  if (seen.empty()) seen.resize(0x10000);
  auto add = [&](uint16_t code) {
    if (seen[code]) return;
    seen[code] = true;
    codes.insert(code);
  };
  const std::string& b = s.bytes;
  size_t i = 0;
  for (; i + 1 < b.size(); i += 2) add(uint16_t((uint8_t(b[i]) << 8) | uint8_t(b[i + 1])));
  if (i < b.size()) add(uint8_t(b[i]));
}

Matrix usage_matrix(const model::ObjectModel& document, const model::Dictionary& dict) {
  const Object* value = dict.get("Matrix");
  if (!value) return kIdentityMatrix;
  const model::Array* array = model::resolve_reference(document, *value).as_array();
  if (!array || array->items.size() != 6) return kIdentityMatrix;
  Matrix m{};
  for (size_t i = 0; i < 6; ++i) m[i] = usage_number(model::resolve_reference(document, array->items[i]));
  return m;
}

const model::Stream* usage_stream(const model::ObjectModel& document, const Object* value) {
  if (!value) return nullptr;
  return model::resolve_reference(document, *value).as_stream();
}

const model::Dictionary* usage_dict_or_stream(const model::ObjectModel& document, const Object& value) {
  return model::resolve_reference(document, value).dict_or_stream_dict();
}

class UsageWalker {
 public:
  UsageWalker(const model::ObjectModel& document, ContentUsage& usage) : document_(document), usage_(usage) {}

  // One content's walk under way: its resources and graphics state stack.
  struct Walk {
    const model::Dictionary& resources;
    const model::Dictionary* xobjects;
    const model::Dictionary* fonts;
    const model::Dictionary* states;
    std::vector<UsageState> stack;
    int depth;
    bool sizes_known;
  };

  // Starts a walk of content drawn with `resources` from `base`: the
  // patterns and soft-mask groups it may paint with are walked first.
  Walk start(const model::Dictionary& resources, const Matrix& base, std::optional<model::ObjectId> font, int depth,
             bool sizes_known) {
    Walk walk{resources,
              model::get_dictionary(document_, resources, "XObject"),
              model::get_dictionary(document_, resources, "Font"),
              model::get_dictionary(document_, resources, "ExtGState"),
              {},
              depth,
              sizes_known};
    walk_patterns_and_groups(resources, base, depth, sizes_known);
    walk.stack.push_back(UsageState{base, font});
    return walk;
  }

  // Follows one operation; false once the work budget is spent.
  bool step(Walk& walk, std::string_view op, std::span<const Object> operands) {
    if (usage_.budget == 0) return false;
    --usage_.budget;
    UsageState& top = walk.stack.back();
    std::vector<UsageState>& stack = walk.stack;
    const model::Dictionary* xobjects = walk.xobjects;
    const model::Dictionary* fonts = walk.fonts;
    const model::Dictionary* states = walk.states;
    const model::Dictionary& resources = walk.resources;
    const int depth = walk.depth;
    const bool sizes_known = walk.sizes_known;
    if (op == "q") {
      stack.push_back(top);
    } else if (op == "Q") {
      if (stack.size() >= 2) stack.pop_back();
    } else if (op == "cm") {
      if (operands.size() != 6) return true;
      Matrix m;
      for (size_t i = 0; i < 6; ++i) m[i] = usage_number(operands[i]);
      top.ctm = concat_matrix(m, top.ctm);
    } else if (op == "Tf") {
      top.font.reset();
      if (operands.empty() || !operands[0].as_name() || !fonts) return true;
      const Object* entry = fonts->get(operands[0].as_name()->bytes);
      if (entry && entry->as_reference()) top.font = *entry->as_reference();
    } else if (op == "gs") {
      // A graphics-state dictionary may set the font too.
      if (operands.empty() || !operands[0].as_name() || !states) return true;
      const Object* entry = states->get(operands[0].as_name()->bytes);
      const model::Dictionary* state = entry ? usage_dict_or_stream(document_, *entry) : nullptr;
      const Object* font_entry = state ? model::get_resolved(document_, *state, "Font") : nullptr;
      const model::Array* pair = font_entry ? font_entry->as_array() : nullptr;
      if (pair && !pair->items.empty()) top.font = pair->items[0].as_reference();
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      if (!top.font) return true;
      std::set<uint16_t>& codes = usage_.fonts[*top.font];
      std::vector<bool>& seen = usage_.codes_seen[*top.font];
      for (const Object& operand : operands) {
        if (const model::String* s = operand.as_string()) {
          usage_add_codes(*s, codes, seen);
        } else if (const model::Array* array = operand.as_array()) {
          for (const Object& item : array->items) {
            if (const model::String* s = item.as_string()) usage_add_codes(*s, codes, seen);
          }
        }
      }
      walk_type3(*top.font, resources, depth);
    } else if (op == "Do") {
      if (operands.empty() || !operands[0].as_name() || !xobjects) return true;
      const Object* entry = xobjects->get(operands[0].as_name()->bytes);
      if (!entry || !entry->as_reference()) return true;
      const model::ObjectId id = *entry->as_reference();
      const Object* target = document_.get(id);
      const model::Stream* stream = target ? target->as_stream() : nullptr;
      if (!stream) return true;
      const Object* subtype = stream->dict.get("Subtype");
      if (!subtype || !subtype->as_name()) return true;
      if (subtype->is_name("Form")) {
        // Every call is walked with its own matrix and the font in force.
        const model::Dictionary* form_resources = model::get_dictionary(document_, stream->dict, "Resources");
        walk_stream(id, *stream, form_resources ? *form_resources : resources,
                    concat_matrix(usage_matrix(document_, stream->dict), top.ctm), top.font, depth + 1,
                    sizes_known);
      } else if (subtype->is_name("Image")) {
        if (!sizes_known) {
          usage_.incomplete.insert(id);
          return true;
        }
        const Matrix& m = top.ctm;
        ImageUsage& image = usage_.images[id];
        image.max_width = std::max(image.max_width, std::hypot(m[0], m[1]));
        image.max_height = std::max(image.max_height, std::hypot(m[2], m[3]));
      }
    }
    return true;
  }

  // Walks parsed content; false when it was cut short (everything it could
  // reach is then marked incomplete by the caller's mark_reachable).
  bool walk(const model::Content& content, const model::Dictionary& resources, const Matrix& base,
            std::optional<model::ObjectId> font, int depth, bool sizes_known) {
    Walk walk = start(resources, base, font, depth, sizes_known);
    for (const model::Operation& op : content.operations) {
      if (!step(walk, op.op, op.operands)) return false;
    }
    mark_walked(resources);
    return true;
  }

  // Walks a form, pattern or glyph stream held as an object; marks what it
  // could reach as incomplete when it cannot be walked to its end.
  void walk_stream(model::ObjectId id, const model::Stream& stream, const model::Dictionary& resources,
                   const Matrix& ctm, std::optional<model::ObjectId> font, int depth, bool sizes_known) {
    std::shared_ptr<const model::Content> content;
    if (depth <= kMaxUsageDepth) content = parsed(id, stream);
    if (!content || !walk(*content, resources, ctm, font, depth, sizes_known)) {
      mark_reachable(resources);
      if (font) usage_.incomplete.insert(*font);
    }
  }

  // Everything the resources could draw, followed through forms, patterns,
  // Type 3 fonts and graphics states: marked incomplete.
  void mark_reachable(const model::Dictionary& resources, int level = 0) {
    // Past this many nested resource levels the holder scan of
    // incompletely_used still finds what no finished walk saw.
    if (level > 256 || !marked_.insert(&resources).second) return;
    auto each = [&](std::string_view key, auto&& fn) {
      const model::Dictionary* dict = model::get_dictionary(document_, resources, key);
      if (!dict) return;
      for (const auto& [name, value] : *dict) fn(value);
    };
    auto follow = [&](const model::Dictionary& holder) {
      if (const model::Dictionary* inner = model::get_dictionary(document_, holder, "Resources")) {
        mark_reachable(*inner, level + 1);
      }
    };
    each("Font", [&](const Object& value) {
      if (auto id = value.as_reference()) usage_.incomplete.insert(*id);
      if (const model::Dictionary* font = usage_dict_or_stream(document_, value)) follow(*font);
    });
    each("XObject", [&](const Object& value) {
      if (auto id = value.as_reference()) usage_.incomplete.insert(*id);
      if (const model::Dictionary* x = usage_dict_or_stream(document_, value)) follow(*x);
    });
    each("Pattern", [&](const Object& value) {
      if (const model::Dictionary* p = usage_dict_or_stream(document_, value)) follow(*p);
    });
    each("ExtGState", [&](const Object& value) {
      const model::Dictionary* state = usage_dict_or_stream(document_, value);
      if (!state) return;
      if (const Object* font = model::get_resolved(document_, *state, "Font"); font && font->as_array()) {
        for (const Object& item : font->as_array()->items) {
          if (auto id = item.as_reference()) usage_.incomplete.insert(*id);
        }
      }
      if (const model::Dictionary* mask = model::get_dictionary(document_, *state, "SMask")) {
        if (const model::Stream* group = usage_stream(document_, mask->get("G"))) follow(group->dict);
      }
    });
  }

  // Marks the resources of a walk that ran to its end.
  void mark_walked(const model::Dictionary& resources) {
    for (const char* key : {"Font", "XObject"}) {
      if (const model::Dictionary* dict = model::get_dictionary(document_, resources, key)) usage_.walked.insert(dict);
    }
    if (const model::Dictionary* states = model::get_dictionary(document_, resources, "ExtGState")) {
      for (const auto& [name, value] : *states) {
        if (const model::Dictionary* state = usage_dict_or_stream(document_, value)) usage_.walked.insert(state);
      }
    }
  }

 private:
  std::shared_ptr<const model::Content> parsed(model::ObjectId id, const model::Stream& stream) {
    auto [it, fresh] = usage_.parsed.try_emplace(id);
    if (fresh) {
      auto content = model::parse_content_lenient(model::decoded_stream_content(stream));
      if (content) it->second = std::make_shared<const model::Content>(std::move(*content));
    }
    return it->second;
  }

  // Tiling patterns draw in the space of the content they are a resource
  // of; soft-mask groups likewise. Both start with a fresh graphics state.
  void walk_patterns_and_groups(const model::Dictionary& resources, const Matrix& base, int depth,
                                bool sizes_known) {
    if (const model::Dictionary* patterns = model::get_dictionary(document_, resources, "Pattern")) {
      for (const auto& [name, value] : *patterns) {
        auto id = value.as_reference();
        const model::Stream* pattern = id ? usage_stream(document_, &value) : nullptr;
        if (!pattern) continue;
        const model::Dictionary* inner = model::get_dictionary(document_, pattern->dict, "Resources");
        walk_stream(*id, *pattern, inner ? *inner : resources,
                    concat_matrix(usage_matrix(document_, pattern->dict), base), std::nullopt, depth + 1,
                    sizes_known);
      }
    }
    if (const model::Dictionary* states = model::get_dictionary(document_, resources, "ExtGState")) {
      for (const auto& [name, value] : *states) {
        const model::Dictionary* state = usage_dict_or_stream(document_, value);
        const model::Dictionary* mask = state ? model::get_dictionary(document_, *state, "SMask") : nullptr;
        const Object* group_value = mask ? mask->get("G") : nullptr;
        auto id = group_value ? group_value->as_reference() : std::nullopt;
        const model::Stream* group = id ? usage_stream(document_, group_value) : nullptr;
        if (!group) continue;
        const model::Dictionary* inner = model::get_dictionary(document_, group->dict, "Resources");
        walk_stream(*id, *group, inner ? *inner : resources,
                    concat_matrix(usage_matrix(document_, group->dict), base), std::nullopt, depth + 1,
                    sizes_known);
      }
    }
  }

  // A Type 3 font's glyphs are content of their own; all of them are walked
  // once. The size they are drawn at is not followed, so images in them
  // count as incomplete.
  void walk_type3(model::ObjectId font_id, const model::Dictionary& resources, int depth) {
    const Object* object = document_.get(font_id);
    const model::Dictionary* font = object ? object->as_dict() : nullptr;
    if (!font || !font->get("Subtype") || !font->get("Subtype")->is_name("Type3")) return;
    if (!usage_.type3_walked.insert(font_id).second) return;
    const model::Dictionary* procs = model::get_dictionary(document_, *font, "CharProcs");
    if (!procs) return;
    const model::Dictionary* own = model::get_dictionary(document_, *font, "Resources");
    const model::Dictionary& glyph_resources = own ? *own : resources;
    for (const auto& [name, value] : *procs) {
      auto id = value.as_reference();
      const model::Stream* glyph = id ? usage_stream(document_, &value) : nullptr;
      if (!glyph) continue;
      walk_stream(*id, *glyph, glyph_resources, kIdentityMatrix, std::nullopt, depth + 1, false);
    }
  }

  const model::ObjectModel& document_;
  ContentUsage& usage_;
  std::set<const model::Dictionary*> marked_;
};

}  // namespace

void collect_content_usage(const model::ObjectModel& document, std::span<const uint8_t> content,
                           const model::Dictionary& resources, const Matrix& ctm, ContentUsage& usage, int depth,
                           std::optional<model::ObjectId> font, bool sizes_known) {
  UsageWalker walker(document, usage);
  if (depth > kMaxUsageDepth) {
    walker.mark_reachable(resources);
    return;
  }
  // Page content is walked once: read one operation at a time, never held
  // whole as a list.
  auto walk = walker.start(resources, ctm, font, depth, sizes_known);
  auto finished = model::scan_content_lenient(
      content, [&](std::string_view op, std::span<const Object> operands) { return walker.step(walk, op, operands); });
  if (finished && *finished) {
    walker.mark_walked(resources);
  } else {
    walker.mark_reachable(resources);
    if (font) usage.incomplete.insert(*font);
  }
}

bool content_may_add_uses(const model::ObjectModel& document, const model::Dictionary& resources) {
  for (const char* key : {"XObject", "Pattern"}) {
    const model::Dictionary* dict = model::get_dictionary(document, resources, key);
    if (dict && dict->begin() != dict->end()) return true;
  }
  if (const model::Dictionary* states = model::get_dictionary(document, resources, "ExtGState")) {
    for (const auto& [name, value] : *states) {
      const model::Dictionary* state = usage_dict_or_stream(document, value);
      if (state && (state->has("Font") || state->has("SMask"))) return true;
    }
  }
  if (const model::Dictionary* fonts = model::get_dictionary(document, resources, "Font")) {
    for (const auto& [name, value] : *fonts) {
      const model::Dictionary* font = usage_dict_or_stream(document, value);
      const Object* subtype = font ? font->get("Subtype") : nullptr;
      // A font that is not a dictionary, or of no known kind, is walked.
      if (!subtype || !subtype->as_name() || subtype->is_name("Type0") || subtype->is_name("Type3")) return true;
    }
  }
  return false;
}

void mark_resources_walked(const model::ObjectModel& document, const model::Dictionary& resources,
                           ContentUsage& usage) {
  UsageWalker(document, usage).mark_walked(resources);
}

namespace {

// Finds every reference to a Type0 font or an image and the innermost
// dictionary holding it.
class HolderScan {
 public:
  HolderScan(const model::ObjectModel& document, const ContentUsage& usage, std::set<model::ObjectId>& out)
      : document_(document), usage_(usage), out_(out) {}

  void scan(const Object& object, const model::Dictionary* holder) {
    if (auto id = object.as_reference()) {
      if (tracked(*id) && (!holder || !usage_.walked.count(holder))) out_.insert(*id);
    } else if (const model::Array* array = object.as_array()) {
      for (const Object& item : array->items) scan(item, holder);
    } else if (const model::Dictionary* dict = object.as_dict()) {
      for (const auto& [key, value] : *dict) scan(value, dict);
    } else if (const model::Stream* stream = object.as_stream()) {
      for (const auto& [key, value] : stream->dict) scan(value, &stream->dict);
    }
  }

 private:
  bool tracked(model::ObjectId id) {
    auto [it, fresh] = kinds_.try_emplace(id, false);
    if (fresh) {
      const Object* target = document_.get(id);
      const model::Dictionary* dict = target ? target->dict_or_stream_dict() : nullptr;
      const Object* subtype = dict ? dict->get("Subtype") : nullptr;
      it->second = subtype && (subtype->is_name("Type0") || (target->as_stream() && subtype->is_name("Image")));
    }
    return it->second;
  }

  const model::ObjectModel& document_;
  const ContentUsage& usage_;
  std::set<model::ObjectId>& out_;
  std::map<model::ObjectId, bool> kinds_;
};

}  // namespace

std::set<model::ObjectId> incompletely_used(const model::ObjectModel& document, const ContentUsage& usage) {
  std::set<model::ObjectId> out = usage.incomplete;
  HolderScan scan(document, usage, out);
  for (const auto& [id, object] : document.objects) scan.scan(object, nullptr);
  for (const auto& [key, value] : document.trailer) scan.scan(value, &document.trailer);
  return out;
}

}  // namespace qv
