#include "pdf/content/kept_content.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf/content/page_objects.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/content.h"
#include "pdf/engine/work_budget.h"
#include "pdf/images/page_resources.h"
#include "pdf/model/content.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/page_content.h"
#include "pdf/model/prune.h"
#include "pdf/model/resource_name.h"
#include "pdf/model/stream_compress.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;
using model::Operation;

AppError not_kept(std::string_view why) { return app_error("CONTENT_NOT_KEPT", std::string(why)); }

// The graphics state a form needs to draw a text block as the page did:
// colours, line style, ExtGState applications and the text state, each as
// the operators that set it. Kept per q level.
struct DrawState {
  std::map<std::string, Operation> last;  // keyed by the parameter the operator sets
  std::vector<Operation> graphics_states;  // "gs" operators, which add up

  void apply(const Operation& op) {
    const std::string& o = op.op;
    if (o == "cs") {
      last["fill_space"] = op;
      last.erase("fill");
    } else if (o == "sc" || o == "scn") {
      last["fill"] = op;
    } else if (o == "g" || o == "rg" || o == "k") {
      last["fill"] = op;
      last.erase("fill_space");
    } else if (o == "CS") {
      last["stroke_space"] = op;
      last.erase("stroke");
    } else if (o == "SC" || o == "SCN") {
      last["stroke"] = op;
    } else if (o == "G" || o == "RG" || o == "K") {
      last["stroke"] = op;
      last.erase("stroke_space");
    } else if (o == "w" || o == "J" || o == "j" || o == "M" || o == "d" || o == "ri" || o == "i" || o == "Tc" ||
               o == "Tw" || o == "Tz" || o == "TL" || o == "Tf" || o == "Tr" || o == "Ts") {
      last[o] = op;
    } else if (o == "gs") {
      graphics_states.push_back(op);
    }
  }

  // The operators that set this state from the initial one, colour spaces
  // before colours.
  std::vector<Operation> operators() const {
    std::vector<Operation> out = graphics_states;
    for (const char* key : {"fill_space", "fill", "stroke_space", "stroke"}) {
      if (auto it = last.find(key); it != last.end()) out.push_back(it->second);
    }
    for (const auto& [key, op] : last) {
      if (!key.ends_with("space") && key != "fill" && key != "stroke") out.push_back(op);
    }
    return out;
  }
};

// One object PDFium makes from the page's content, as we read it.
struct ExpectedObject {
  int type = 0;
  int block = -1;  // the Type 3 text block it lies in
};

struct TextBlock {
  size_t stream = 0;
  size_t begin = 0, end = 0;  // the BT and ET operations in the stream
  std::vector<Operation> state;
  bool type3 = false;
};

struct PageReading {
  std::vector<std::vector<Operation>> streams;
  std::vector<ExpectedObject> objects;
  std::vector<TextBlock> blocks;  // only those with Type 3 text
  std::vector<std::pair<size_t, size_t>> inline_images;  // stream, operation
  bool shading = false;
};

const Dictionary* resource_category(const model::ObjectModel& m, const Dictionary* resources, std::string_view key) {
  return resources ? model::get_dictionary(m, *resources, key) : nullptr;
}

const Dictionary* named_resource(const model::ObjectModel& m, const Dictionary* category, const Object& name) {
  const model::Name* n = name.as_name();
  if (!category || !n) return nullptr;
  const Object* entry = category->get(n->bytes);
  if (!entry) return nullptr;
  return model::dereference(m, *entry).dict_or_stream_dict();
}

bool shows_text(const Operation& op) {
  auto non_empty = [](const Object& o) {
    const model::String* s = o.as_string();
    return s && !s->bytes.empty();
  };
  if ((op.op == "Tj" || op.op == "'") && !op.operands.empty()) return non_empty(op.operands.back());
  if (op.op == "\"" && op.operands.size() == 3) return non_empty(op.operands[2]);
  if (op.op == "TJ" && op.operands.size() == 1 && op.operands[0].as_array()) {
    for (const Object& item : op.operands[0].as_array()->items) {
      if (item.as_string()) return true;
    }
  }
  return false;
}

// Reads the page's operators the way PDFium turns them into objects.
PageReading read_page(const model::ObjectModel& m, const Dictionary* resources, std::vector<std::vector<Operation>> streams) {
  PageReading out;
  out.streams = std::move(streams);
  const Dictionary* fonts = resource_category(m, resources, "Font");
  const Dictionary* xobjects = resource_category(m, resources, "XObject");
  std::vector<DrawState> stack(1);
  int points = 0;
  std::optional<TextBlock> block;
  std::vector<size_t> block_objects;
  for (size_t s = 0; s < out.streams.size(); ++s) {
    const auto& ops = out.streams[s];
    for (size_t i = 0; i < ops.size(); ++i) {
      const Operation& op = ops[i];
      const std::string& o = op.op;
      if (o == "q") {
        stack.push_back(stack.back());
      } else if (o == "Q") {
        if (stack.size() > 1) stack.pop_back();
      } else if (o == "m" || o == "l") {
        points += 1;
      } else if (o == "c") {
        points += 3;
      } else if (o == "v" || o == "y") {
        points += 2;
      } else if (o == "re") {
        points += 5;
      } else if (o == "S" || o == "s" || o == "f" || o == "F" || o == "f*" || o == "B" || o == "B*" || o == "b" ||
                 o == "b*") {
        if (points > 1) out.objects.push_back({pdfium::kPageObjectPath});
        points = 0;
      } else if (o == "n") {
        points = 0;
      } else if (o == "BT") {
        block = TextBlock{s, i, i, stack.back().operators(), false};
        block_objects.clear();
      } else if (o == "ET") {
        if (block && block->type3) {
          if (block->stream != s) {
            out.shading = true;  // a block across streams cannot be moved; refused like a shading
          } else {
            block->end = i;
            for (size_t k : block_objects) out.objects[k].block = static_cast<int>(out.blocks.size());
            out.blocks.push_back(*block);
          }
        }
        block.reset();
      } else if (shows_text(op)) {
        if (block) {
          auto tf = stack.back().last.find("Tf");
          if (tf != stack.back().last.end() && !tf->second.operands.empty()) {
            const Dictionary* font = named_resource(m, fonts, tf->second.operands[0]);
            if (font && model::get_name(m, *font, "Subtype") == "Type3") block->type3 = true;
          }
          block_objects.push_back(out.objects.size());
        }
        out.objects.push_back({pdfium::kPageObjectText});
      } else if (o == "Do" && op.operands.size() == 1) {
        if (const Dictionary* x = named_resource(m, xobjects, op.operands[0])) {
          const auto subtype = model::get_name(m, *x, "Subtype");
          if (subtype == "Image") out.objects.push_back({pdfium::kPageObjectImage});
          if (subtype == "Form") out.objects.push_back({pdfium::kPageObjectForm});
        }
      } else if (o == "BI") {
        out.inline_images.emplace_back(s, i);
        out.objects.push_back({pdfium::kPageObjectImage});
      } else if (o == "sh") {
        out.shading = true;
        out.objects.push_back({pdfium::kPageObjectShading});
      }
      stack.back().apply(op);
    }
  }
  return out;
}

// The full names of an inline image's abbreviated keys and values.
std::string full_key(const std::string& key) {
  static const std::map<std::string, std::string> keys = {
      {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"}, {"DP", "DecodeParms"}, {"F", "Filter"},
      {"H", "Height"}, {"IM", "ImageMask"}, {"I", "Interpolate"}, {"W", "Width"}, {"L", "Length"}};
  auto it = keys.find(key);
  return it == keys.end() ? key : it->second;
}

Object full_value(const Object& value) {
  static const std::map<std::string, std::string> names = {
      {"G", "DeviceGray"},      {"RGB", "DeviceRGB"},      {"CMYK", "DeviceCMYK"},   {"I", "Indexed"},
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"}, {"LZW", "LZWDecode"},     {"Fl", "FlateDecode"},
      {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"}};
  if (const model::Name* n = value.as_name()) {
    auto it = names.find(n->bytes);
    return it == names.end() ? value : Object::name(it->second);
  }
  if (const model::Array* a = value.as_array()) {
    model::Array out;
    for (const Object& item : a->items) out.items.push_back(full_value(item));
    return Object(std::move(out));
  }
  return value;
}

// The inline image as an image XObject with the same data. A colour space
// named in the page's resources is looked up there, as an XObject cannot
// refer to the page's colour space names.
// The stand-in carries the inline image's own parameters under this key, so
// that it can be written back as it was: an array of keys and values, which
// keeps their order where a dictionary read back might not.
constexpr const char* kInlineKey = "QvInline";

model::Stream image_xobject(const model::ObjectModel& m, const Dictionary* resources, const model::Stream& inline_image) {
  Dictionary dict{{"Type", Object::name("XObject")}, {"Subtype", Object::name("Image")}};
  model::Array own;
  for (const auto& [key, value] : inline_image.dict) {
    own.items.push_back(Object::name(key));
    own.items.push_back(value);
  }
  dict.set(kInlineKey, Object(std::move(own)));
  const Dictionary* spaces = resource_category(m, resources, "ColorSpace");
  for (const auto& [key, value] : inline_image.dict) {
    const std::string name = full_key(key);
    if (name == "Length") continue;
    Object full = full_value(value);
    if (name == "ColorSpace" && spaces) {
      if (const model::Name* n = value.as_name(); n && spaces->get(n->bytes)) full = *spaces->get(n->bytes);
    }
    dict.set(name, std::move(full));
  }
  return model::new_stream(std::move(dict), inline_image.content);
}

std::vector<uint8_t> joined_bytes(const std::vector<Operation>& ops) { return model::encode_content(model::Content{ops}); }

// The document's PDFium reading replaced by the model as prepared.
Status reopen_from_model(Document& doc, model::ObjectModel& m) {
  auto written = model::write_object_model(m);
  if (!written) return std::unexpected(written.error());
  auto reopened = load_pdfium_bytes(std::move(*written), doc.password);
  if (!reopened) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", reopened.error()));
  doc.pdf = std::move(*reopened);
  return {};
}

// A stream of the page's content written anew with `ops`, compressed by us.
void rewrite_content_stream(model::ObjectModel& m, model::ObjectId id, const std::vector<Operation>& ops) {
  model::Stream* stream = m.get_mut(id)->as_stream();
  stream->dict.remove("Filter");
  stream->dict.remove("DecodeParms");
  stream->content = joined_bytes(ops);
  model::set_integer(stream->dict, "Length", static_cast<int32_t>(stream->content.size()));
  model::compress_stream(*stream);
}

// The operations begin..end (both in) of one stream that become `op`.
struct Replacement {
  size_t begin, end;
  Operation op;
};
using Replacements = std::map<size_t, std::vector<Replacement>>;  // by stream

// What we read must be what PDFium made, object for object, before
// anything is moved by its index.
Status check_reading_matches(Document& doc, uint32_t page, const PageReading& reading) {
  auto loaded_or = load_document_page(doc, page);
  if (!loaded_or) return std::unexpected(loaded_or.error());
  pdfium::Page loaded_page = std::move(*loaded_or);
  const pdfium::Api& a = pdfium::api();
  const int count = a.FPDFPage_CountObjects(loaded_page.get());
  bool same = count >= 0 && static_cast<size_t>(count) == reading.objects.size();
  for (int i = 0; same && i < count; ++i) {
    same = a.FPDFPageObj_GetType(a.FPDFPage_GetObject(loaded_page.get(), i)) == reading.objects[i].type;
  }
  if (!same) return std::unexpected(not_kept("the page holds content that the edit would lose and that cannot be matched with its objects"));
  return {};
}

// The target's index once the Type 3 blocks before it are folded.
uint32_t index_after_folding(const PageReading& reading, uint32_t target) {
  uint32_t moved_target = target;
  for (size_t k = 0; k < target && k < reading.objects.size(); ++k) {
    // Every object of a block but its first folds into the block's form.
    if (reading.objects[k].block >= 0 && k > 0 && reading.objects[k - 1].block == reading.objects[k].block) {
      --moved_target;
    }
  }
  return moved_target;
}

// The forms' resources: the page's own, by reference where the page holds
// a reference, so that the forms share them rather than copy them.
Object form_resources_of(const Dictionary* page_dict, const Object* resources_object) {
  Object form_resources = resources_object ? *resources_object : Object(Dictionary{});
  if (resources_object && page_dict) {
    if (const Object* own = page_dict->get("Resources"); own && own->is_reference()) form_resources = *own;
  }
  return form_resources;
}

// Adds `xobject` to the document and to the page's XObjects under a new name
// from `prefix`; the operations begin..end of stream `s` will draw it instead.
Status replace_with_xobject(model::ObjectModel& m, model::ObjectId page_id, Object xobject, std::string_view prefix,
                            size_t s, size_t begin, size_t end, Replacements& replacements) {
  const model::ObjectId id = m.add_object(std::move(xobject));
  const std::string name = model::unique_resource_name(prefix);
  replacements[s].push_back({begin, end, Operation{"Do", {Object::name(name)}}});
  return set_page_resource(m, page_id, "XObject", name, Object::reference(id));
}

// Each inline image becomes an image XObject that stands in for it.
Status stand_in_inline_images(model::ObjectModel& m, model::ObjectId page_id, const Dictionary* resources,
                              const PageReading& reading, Replacements& replacements) {
  for (const auto& [s, i] : reading.inline_images) {
    const model::Stream* image = reading.streams[s][i].operands.empty() ? nullptr
                                                                        : reading.streams[s][i].operands[0].as_stream();
    if (!image) return std::unexpected(not_kept("an inline image cannot be read"));
    if (auto set = replace_with_xobject(m, page_id, Object(image_xobject(m, resources, *image)), "QvIm", s, i, i,
                                        replacements);
        !set) {
      return std::unexpected(set.error());
    }
  }
  return {};
}

// Each text block with Type 3 text becomes a form that draws it in the
// state the page drew it in.
Status fold_type3_blocks(model::ObjectModel& m, model::ObjectId page_id, const PageReading& reading,
                         const Object& form_resources, Replacements& replacements) {
  for (const TextBlock& block : reading.blocks) {
    std::vector<Operation> ops = block.state;
    const auto& source = reading.streams[block.stream];
    ops.insert(ops.end(), source.begin() + static_cast<std::ptrdiff_t>(block.begin),
               source.begin() + static_cast<std::ptrdiff_t>(block.end) + 1);
    Dictionary dict{{"Type", Object::name("XObject")},
                    {"Subtype", Object::name("Form")},
                    {"BBox", Object(model::Array{{Object::integer(-32767), Object::integer(-32767),
                                                  Object::integer(32767), Object::integer(32767)}})},
                    {"Resources", form_resources}};
    model::Stream form = model::new_stream(std::move(dict), joined_bytes(ops));
    model::compress_stream(form);
    if (auto set = replace_with_xobject(m, page_id, Object(std::move(form)), "QvT3", block.stream, block.begin,
                                        block.end, replacements);
        !set) {
      return std::unexpected(set.error());
    }
  }
  return {};
}

// The replacements made in the streams, each stream's from its last
// operation backwards so that the indexes before stay valid.
void write_replacements(model::ObjectModel& m, const std::vector<model::ObjectId>& content_ids,
                        std::vector<std::vector<Operation>>& streams, Replacements& replacements) {
  for (auto& [s, list] : replacements) {
    std::sort(list.begin(), list.end(), [](const Replacement& x, const Replacement& y) { return x.begin > y.begin; });
    auto& ops = streams[s];
    for (Replacement& r : list) {
      ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(r.begin) + 1, ops.begin() + static_cast<std::ptrdiff_t>(r.end) + 1);
      ops[r.begin] = std::move(r.op);
    }
    rewrite_content_stream(m, content_ids[s], ops);
  }
}

}  // namespace

// The work of keep_unwritable_content on `m`, the content's model; `changed`
// is set once `m` is changed.
Result<KeptContent> keep_content_of(Document& doc, model::ObjectModel& m, uint32_t page, uint32_t target, bool& changed) {
  const std::vector<model::ObjectId> pages = model::page_ids(m);
  if (page >= pages.size()) return KeptContent{target};
  const model::ObjectId page_id = pages[page];
  // PDFium writes an edited page back stream by stream: a stream that ends
  // inside an operation or a text object would be written without its end
  // (and the next without its start). Such streams become one first.
  auto whole = model::make_page_content_whole(m, page_id);
  // Content we cannot read ourselves is left to PDFium as it was.
  if (!whole || !whole->content.complete) return KeptContent{target};
  changed = whole->changed;
  std::vector<model::ObjectId> content_ids;
  std::vector<std::vector<Operation>> streams;
  for (model::ContentRun& run : whole->runs) {
    content_ids.push_back(whole->content.parts[run.first].id);
    streams.push_back(std::move(run.operations));
  }
  const Dictionary* page_dict = m.get(page_id) ? m.get(page_id)->as_dict() : nullptr;
  const Object* resources_object = page_dict ? model::inherited_entry(m, *page_dict, "Resources") : nullptr;
  const Dictionary* resources = resources_object ? resources_object->as_dict() : nullptr;
  PageReading reading = read_page(m, resources, std::move(streams));
  if (!reading.shading && reading.blocks.empty() && reading.inline_images.empty()) {
    if (changed) {
      if (auto reopened = reopen_from_model(doc, m); !reopened) return std::unexpected(reopened.error());
    }
    return KeptContent{target};
  }

  if (auto same = check_reading_matches(doc, page, reading); !same) return std::unexpected(same.error());
  if (reading.shading) return std::unexpected(not_kept("the page paints shadings that the edit would lose"));
  if (target < reading.objects.size() && reading.objects[target].block >= 0) {
    return std::unexpected(not_kept("the text shares a text block with Type 3 text that the edit would lose"));
  }
  const uint32_t moved_target = index_after_folding(reading, target);

  // Copies of the resources go into the forms before the page's own gain
  // the new names.
  changed = true;
  const Object form_resources = form_resources_of(page_dict, resources_object);
  Replacements replacements;
  if (auto done = stand_in_inline_images(m, page_id, resources, reading, replacements); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = fold_type3_blocks(m, page_id, reading, form_resources, replacements); !done) {
    return std::unexpected(done.error());
  }
  write_replacements(m, content_ids, reading.streams, replacements);
  if (auto reopened = reopen_from_model(doc, m); !reopened) return std::unexpected(reopened.error());
  return KeptContent{moved_target, !reading.inline_images.empty()};
}

Result<KeptContent> keep_unwritable_content(Document& doc, uint32_t page, uint32_t target) {
  // The content's model (content.h; read into its record when it has none,
  // so the edit brings it forward over PDFium's update and the next edit
  // need not read the file again): no save on every edit just to look for
  // content PDFium would drop. The copy is changed only where such content
  // is moved.
  auto read = document_model(doc, "PDF_REWRITE_FAILED");
  if (!read) return std::unexpected(read.error());
  model::ObjectModel model = **read;
  bool changed = false;
  return keep_content_of(doc, model, page, target, changed);
}

Result<KeptObjectPage> load_kept_object_page(Document& doc, uint32_t page, uint32_t target) {
  auto kept = keep_unwritable_content(doc, page, target);
  if (!kept) return std::unexpected(kept.error());
  auto loaded = load_document_page(doc, page);
  if (!loaded) return std::unexpected(loaded.error());
  const int count = pdfium::api().FPDFPage_CountObjects(loaded->get());
  if (count < 0 || kept->index >= static_cast<uint32_t>(count)) return std::unexpected(app_error("OBJECT_NOT_FOUND"));
  return KeptObjectPage{std::move(*loaded), kept->index, kept->inline_images};
}

namespace {

// The name a "Do" draws, if `op` is one.
const model::Name* drawn_name(const Operation& op) {
  return op.op == "Do" && op.operands.size() == 1 ? op.operands[0].as_name() : nullptr;
}

// The stand-ins among the page's XObjects, by resource name: PDFium may have
// named them anew.
std::map<std::string, model::ObjectId> stand_ins_of(const model::ObjectModel& m, const Dictionary& xobjects) {
  std::map<std::string, model::ObjectId> stand_ins;
  for (const auto& [name, value] : xobjects) {
    auto id = value.as_reference();
    const Object* target = id ? m.get(*id) : nullptr;
    const model::Stream* stream = target ? target->as_stream() : nullptr;
    if (stream && stream->dict.get(kInlineKey) && stream->dict.get(kInlineKey)->as_array()) stand_ins.emplace(name, *id);
  }
  return stand_ins;
}

// The inline image a stand-in was made from, with its own parameters in
// their order; none when its data cannot go back as the image had it.
std::optional<Operation> inline_image_of(const model::Stream& xobject) {
  Dictionary own;
  const model::Array& pairs = *xobject.dict.get(kInlineKey)->as_array();
  for (size_t i = 0; i + 1 < pairs.items.size(); i += 2) {
    if (const model::Name* key = pairs.items[i].as_name()) own.set(key->bytes, pairs.items[i + 1]);
  }
  // The data goes back as the image had it: stored under its own
  // filters, or, when it had none, as the writer's compression undone.
  const Object* filter = own.get("F") ? own.get("F") : own.get("Filter");
  const Object* stored = xobject.dict.get("Filter");
  std::vector<uint8_t> data;
  if (filter == nullptr && stored != nullptr) {
    data = model::decoded_stream_content(xobject);
    if (data.empty()) return std::nullopt;
  } else if ((filter == nullptr) == (stored == nullptr) && (!filter || full_value(*filter) == *stored)) {
    data = xobject.content;
  } else {
    return std::nullopt;
  }
  return Operation{"BI", {Object(model::Stream{own, std::move(data)})}};
}

// Every "Do" of a stand-in whose image can go back becomes that inline
// image again; answers the names of the stand-ins put back.
std::set<std::string> put_back_in_streams(model::ObjectModel& m,
                                          std::vector<std::pair<model::ObjectId, model::Content>>& streams,
                                          const std::map<std::string, model::ObjectId>& stand_ins) {
  std::set<std::string> drawn_again;
  for (auto& [id, content] : streams) {
    bool replaced = false;
    for (Operation& op : content.operations) {
      const model::Name* name = drawn_name(op);
      auto found = name ? stand_ins.find(name->bytes) : stand_ins.end();
      if (found == stand_ins.end()) continue;
      std::optional<Operation> image = inline_image_of(*m.get(found->second)->as_stream());
      if (!image) continue;
      op = std::move(*image);
      replaced = true;
      drawn_again.insert(found->first);
    }
    if (replaced) rewrite_content_stream(m, id, content.operations);
  }
  return drawn_again;
}

// The page's resources lose the stand-ins' names.
void remove_page_xobjects(model::ObjectModel& m, model::ObjectId page_id,
                          const std::map<std::string, model::ObjectId>& names) {
  if (Object* own = m.get_mut(page_id); own && own->as_dict()) {
    if (Object* res = own->as_dict()->get_mut("Resources")) {
      Object* res_target = res->as_reference() ? m.get_mut(*res->as_reference()) : res;
      Dictionary* res_dict = res_target ? res_target->as_dict() : nullptr;
      Object* category = res_dict ? res_dict->get_mut("XObject") : nullptr;
      if (category && category->as_reference()) category = m.get_mut(*category->as_reference());
      if (Dictionary* dict = category ? category->as_dict() : nullptr) {
        for (const auto& [name, id] : names) dict->remove(name);
      }
    }
  }
}

}  // namespace

Status put_back_inline_images(Document& doc, uint32_t page) {
  // The edit changed the document in place: its content is what PDFium
  // saves now, not the bytes it was opened from.
  auto saved = save_pdfium_bytes(doc);
  if (!saved) return std::unexpected(saved.error());
  auto read = model::load_object_model(*saved, doc.password);
  if (!read) return std::unexpected(read.error());
  model::ObjectModel& m = *read;
  const std::vector<model::ObjectId> pages = model::page_ids(m);
  if (page >= pages.size()) return {};
  const model::ObjectId page_id = pages[page];
  auto whole = model::make_page_content_whole(m, page_id);
  // Every stream is read before any is changed: a stand-in that content we
  // cannot read may still draw stays an image XObject.
  if (!whole) return {};
  const Object* page_object = m.get(page_id);
  const Dictionary* page_dict = page_object ? page_object->as_dict() : nullptr;
  const Object* resources_object = page_dict ? model::inherited_entry(m, *page_dict, "Resources") : nullptr;
  const Dictionary* resources = resources_object ? model::dereference(m, *resources_object).as_dict() : nullptr;
  const Dictionary* xobjects = resource_category(m, resources, "XObject");
  if (!xobjects) return {};
  std::map<std::string, model::ObjectId> stand_ins = stand_ins_of(m, *xobjects);
  if (stand_ins.empty()) return {};
  std::vector<std::pair<model::ObjectId, model::Content>> streams;
  for (model::ContentRun& run : whole->runs) {
    const model::ObjectId id = whole->content.parts[run.first].id;
    const Object* object = m.get(id);
    if (!object || !object->as_stream()) continue;
    streams.emplace_back(id, model::Content{std::move(run.operations)});
  }
  const std::set<std::string> drawn_again = put_back_in_streams(m, streams, stand_ins);
  // Nothing draws the stand-ins any more (but those whose data could not go
  // back, which stay as they are).
  std::erase_if(stand_ins, [&](const auto& entry) {
    if (drawn_again.count(entry.first)) return false;
    for (const auto& [id, content] : streams) {
      for (const Operation& op : content.operations) {
        const model::Name* name = drawn_name(op);
        if (name && name->bytes == entry.first) return true;
      }
    }
    return false;
  });
  remove_page_xobjects(m, page_id, stand_ins);
  // A stand-in something else still draws (a page sharing it) stays.
  const model::ObjectIdSet reachable = model::reachable_objects(m);
  for (const auto& [name, id] : stand_ins) {
    if (!reachable.contains(id)) m.objects.erase(id);
  }
  return reopen_from_model(doc, m);
}

}  // namespace qv
