#include "pdf/redact/document_text.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "pdf/model/helpers.h"
#include "pdf/model/text.h"
#include "pdf/redact/optional_content.h"
#include "base/text_string.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace qv {

namespace {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectId;

// ---- Text strings --------------------------------------------------------------

// The characters written back in the string's own encoding (characters
// PDFDocEncoding lacks go as UTF-16BE).
std::string encode_like(std::string_view bytes, std::u32string_view chars) {
  return encode_text_string(chars, text_string_encoding(bytes));
}

// The terms, fully case-folded, looked for together (an Aho-Corasick
// automaton): a string is read once whatever the number of terms, since a
// find's hits can be thousands of distinct texts and the walk meets tens
// of thousands of strings. Empty terms are left out; each kept term knows
// where it stood in the list it was made from.
class Terms {
 public:
  explicit Terms(std::span<const std::string> terms) {
    nodes_.emplace_back();
    for (size_t k = 0; k < terms.size(); ++k) {
      const std::u32string folded = case_folded(model::decode_utf8(terms[k]));
      if (folded.empty()) continue;
      uint32_t at = 0;
      for (char32_t c : folded) {
        auto [it, added] = nodes_[at].next.try_emplace(c, uint32_t(nodes_.size()));
        const uint32_t to = it->second;
        if (added) nodes_.emplace_back();
        at = to;
      }
      nodes_[at].terms.push_back(uint32_t(given_.size()));
      given_.push_back(k);
      lengths_.push_back(folded.size());
    }
    // Breadth first, each node's longest proper suffix in the automaton
    // and the nearest such suffix that ends a term.
    std::deque<uint32_t> queue;
    for (const auto& [c, child] : nodes_[0].next) queue.push_back(child);
    while (!queue.empty()) {
      const uint32_t at = queue.front();
      queue.pop_front();
      for (const auto& [c, child] : nodes_[at].next) {
        const uint32_t fail = step(nodes_[at].fail, c);
        nodes_[child].fail = fail;
        nodes_[child].ends = nodes_[fail].terms.empty() ? nodes_[fail].ends : fail;
        queue.push_back(child);
      }
    }
  }

  bool empty() const { return given_.empty(); }
  // Where kept term k stood in the list.
  size_t given(uint32_t k) const { return given_[k]; }

  // Calls `held(k, end)` for each occurrence of term k in the folded
  // characters `hay` (anything that yields characters), `end` the index
  // just past it.
  template <typename Hay, typename Held>
  void each(const Hay& hay, Held&& held) const {
    uint32_t at = 0;
    size_t i = 0;
    for (auto c : hay) {
      at = step(at, char32_t(c));
      ++i;
      for (uint32_t s = nodes_[at].terms.empty() ? nodes_[at].ends : at; s != 0; s = nodes_[s].ends) {
        for (uint32_t k : nodes_[s].terms) held(k, i);
      }
    }
  }

  size_t length(uint32_t k) const { return lengths_[k]; }

 private:
  struct Node {
    std::map<char32_t, uint32_t> next;
    uint32_t fail = 0;            // the longest proper suffix (0: the root)
    uint32_t ends = 0;            // the nearest proper suffix that ends a term (0: none)
    std::vector<uint32_t> terms;  // the terms that end here
  };

  // The node after reading `c` at `at`.
  uint32_t step(uint32_t at, char32_t c) const {
    for (;;) {
      if (auto it = nodes_[at].next.find(c); it != nodes_[at].next.end()) return it->second;
      if (at == 0) return 0;
      at = nodes_[at].fail;
    }
  }

  std::vector<Node> nodes_;
  std::vector<size_t> given_;
  std::vector<size_t> lengths_;  // folded, in characters
};

// The characters without the terms (compared fully case-folded), or
// nothing when none occurs.
std::optional<std::u32string> without_terms(std::u32string_view chars, const Terms& terms) {
  std::u32string hay;
  std::vector<size_t> source;
  hay.reserve(chars.size());
  for (size_t k = 0; k < chars.size(); ++k) {
    append_case_folded(hay, chars[k]);
    source.resize(hay.size(), k);
  }
  std::vector<bool> cut(chars.size(), false);
  bool any = false;
  terms.each(hay, [&](uint32_t k, size_t end) {
    for (size_t c = source[end - terms.length(k)]; c <= source[end - 1]; ++c) cut[c] = true;
    any = true;
  });
  if (!any) return std::nullopt;
  std::u32string out;
  for (size_t k = 0; k < chars.size(); ++k) {
    if (!cut[k]) out.push_back(chars[k]);
  }
  return out;
}

// ---- One walk of the document -----------------------------------------------------

// (A namespace of its own: the redaction sources are compiled together.)
namespace text_walk {


enum class Kind : uint8_t {
  outline, info, xmp, destinations, attachments, names, page_labels, layers, links, structure, forms,
  scripts, annotations, threads, signatures, portfolio, private_data, other
};

const char* kind_reason(Kind kind) {
  switch (kind) {
    case Kind::outline: return "outline";
    case Kind::info: return "info";
    case Kind::xmp: return "xmp";
    case Kind::destinations: return "destinations";
    case Kind::attachments: return "attachments";
    case Kind::names: return "names";
    case Kind::page_labels: return "pageLabels";
    case Kind::layers: return "layers";
    case Kind::links: return "links";
    case Kind::structure: return "structure";
    case Kind::forms: return "forms";
    case Kind::scripts: return "scripts";
    case Kind::annotations: return "comments";
    case Kind::threads: return "threads";
    case Kind::signatures: return "signatures";
    case Kind::portfolio: return "portfolio";
    case Kind::private_data: return "privateData";
    case Kind::other: return "other";
  }
  return "other";
}

void note_kind(DocumentTextPlaces& p, Kind kind) {
  switch (kind) {
    case Kind::outline: p.outline = true; break;
    case Kind::info: p.info = true; break;
    case Kind::xmp: p.xmp = true; break;
    case Kind::destinations: p.destinations = true; break;
    case Kind::attachments: p.attachments = true; break;
    case Kind::names: p.names = true; break;
    case Kind::page_labels: p.page_labels = true; break;
    case Kind::layers: p.layers = true; break;
    case Kind::links: p.links = true; break;
    case Kind::structure: p.structure = true; break;
    case Kind::forms: p.forms = true; break;
    case Kind::scripts: p.scripts = true; break;
    case Kind::annotations: p.annotations = true; break;
    case Kind::threads: p.threads = true; break;
    case Kind::signatures: p.signatures = true; break;
    case Kind::portfolio: p.portfolio = true; break;
    case Kind::private_data: p.private_data = true; break;
    case Kind::other: p.other = true; break;
  }
}

// The indices of the terms that occur in the characters.
using Matched = std::vector<uint32_t>;

Matched matched_terms(std::u32string_view chars, const Terms& terms) {
  Matched out;
  if (terms.empty() || chars.empty()) return out;
  terms.each(case_folded(chars), [&](uint32_t k, size_t) { out.push_back(k); });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void merge_matched(Matched& into, const Matched& more) {
  for (uint32_t k : more) {
    if (std::find(into.begin(), into.end(), k) == into.end()) into.push_back(k);
  }
}

// The terms in a stream's data, read as UTF-8 (or one character a byte
// where it is no UTF-8) and, where zero bytes suggest it, as UTF-16 of
// either byte order at either alignment.
Matched stream_terms(const model::Stream& stream, const Terms& terms) {
  const std::vector<uint8_t> data = model::decoded_stream_content(stream);
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  Matched out;
  if (is_valid_utf8(bytes)) {
    out = matched_terms(model::decode_utf8(bytes), terms);
  } else {
    std::u32string chars;
    chars.reserve(bytes.size());
    for (char c : bytes) chars.push_back(char32_t(uint8_t(c)));
    out = matched_terms(chars, terms);
  }
  if (bytes.find('\0') == std::string_view::npos) return out;
  for (const bool big : {true, false}) {
    for (size_t start : {size_t(0), size_t(1)}) {
      merge_matched(out, matched_terms(decode_utf16_lossy(bytes.substr(start), big), terms));
    }
  }
  return out;
}

bool is_action(const Dictionary& d) {
  static const std::set<std::string_view> kActions = {
      "GoTo",      "GoToR",      "GoToE",     "GoToDp", "Launch",       "Thread",      "URI",
      "Sound",     "Movie",      "Hide",      "Named",  "SubmitForm",   "ResetForm",   "ImportData",
      "JavaScript", "SetOCGState", "Rendition", "Trans", "GoTo3DView",  "RichMediaExecute"};
  const Object* s = d.get("S");
  const model::Name* name = s ? s->as_name() : nullptr;
  return name && (model::has_type(d, "Action") || kActions.contains(name->bytes));
}

bool is_signature(const Dictionary& d) {
  return model::has_type(d, "Sig") || model::has_type(d, "DocTimeStamp") || d.has("ByteRange");
}

// A stream that draws or is drawn (content of pages and forms, images,
// fonts, patterns, colour profiles, functions): the content scrub's, or no
// text at all.
bool drawing_stream(const Dictionary& d) {
  for (const char* type : {"XObject", "Pattern", "CMap", "ObjStm", "XRef", "Font"}) {
    if (model::has_type(d, type)) return true;
  }
  if (const Object* sub = d.get("Subtype")) {
    for (const char* name : {"Form", "Image", "PS", "Type1C", "CIDFontType0C", "OpenType"}) {
      if (sub->is_name(name)) return true;
    }
  }
  for (const char* key : {"PatternType", "ShadingType", "FunctionType", "Length1", "Length2", "Length3"}) {
    if (d.has(key)) return true;
  }
  return false;
}

// Entries below which streams draw (see `drawing_stream`).
bool drawing_key(std::string_view key) {
  static const std::set<std::string_view> kDrawing = {
      "Contents", "Resources", "AP",       "MK",        "DR",        "Thumb",    "CharProcs",        "FontFile",
      "FontFile2", "FontFile3", "ToUnicode", "Encoding", "DescendantFonts", "FontDescriptor", "XObject", "Pattern",
      "Shading",  "Font",      "ColorSpace", "ExtGState", "SMask",    "Mask",     "Function",          "Functions",
      "DestOutputProfile", "OutputIntents", "Group", "BG", "BG2", "UCR", "UCR2", "TR", "TR2", "HT", "Alternates"};
  return kDrawing.contains(key);
}

// Entries whose streams hold data wherever they stand (an image's XMP
// metadata, say).
bool data_key(std::string_view key) {
  return key == "Metadata" || key == "PieceInfo" || key == "EF" || key == "JS" || key == "RC";
}

// Strings that are bytes rather than text: a signature's contents and
// certificates, the file's identifiers, a tree's key limits (copies of keys
// the walk meets in the tree itself), and appearance strings the widgets
// are drawn from.
bool skipped_entry(const Dictionary& holder, std::string_view key, bool trailer) {
  if (trailer) return key == "ID";
  if (key == "Limits" || key == "DA" || key == "DS") return true;
  return (key == "Contents" || key == "Cert") && is_signature(holder);
}

// Entries whose strings say where something is or what runs: a cut would
// point or run elsewhere, so such an entry goes whole.
bool address_key(std::string_view key) {
  static const std::set<std::string_view> kAddress = {"URI", "Base", "F", "UF", "DOS", "Mac", "Unix", "JS"};
  return kAddress.contains(key);
}

// What a dictionary is, where it says so itself.
std::optional<Kind> own_kind(const Dictionary& d, Kind around) {
  if (is_action(d)) {
    const Object* s = d.get("S");
    return s->is_name("JavaScript") || d.has("JS") ? Kind::scripts : Kind::links;
  }
  if (is_signature(d)) return Kind::signatures;
  if (d.has("FT") || (d.get("Subtype") && d.get("Subtype")->is_name("Widget"))) return Kind::forms;
  if (model::has_type(d, "Annot")) return Kind::annotations;
  if (model::has_type(d, "Thread") || model::has_type(d, "Bead")) return Kind::threads;
  if (model::has_type(d, "Collection") || model::has_type(d, "CollectionSchema") || model::has_type(d, "CollectionField") ||
      model::has_type(d, "CollectionItem") || model::has_type(d, "CollectionSort")) {
    return Kind::portfolio;
  }
  if (model::has_type(d, "Filespec") || model::has_type(d, "EmbeddedFile")) {
    return around == Kind::portfolio ? Kind::portfolio : Kind::attachments;
  }
  if (model::has_type(d, "Metadata")) return Kind::xmp;
  if (model::has_type(d, "OCG") || model::has_type(d, "OCMD")) return Kind::layers;
  if (model::has_type(d, "Outlines")) return Kind::outline;
  if (model::has_type(d, "StructTreeRoot") || model::has_type(d, "StructElem")) return Kind::structure;
  if (model::has_type(d, "Page") || model::has_type(d, "Pages") || model::has_type(d, "Catalog")) return Kind::other;
  return std::nullopt;
}

// What lies under an entry.
Kind entry_kind(const Dictionary& holder, std::string_view key, Kind kind, bool catalog, bool trailer) {
  if (trailer && key == "Info") return Kind::info;
  if (catalog) {
    static const std::map<std::string_view, Kind> kCatalog = {
        {"Outlines", Kind::outline},     {"PageLabels", Kind::page_labels}, {"OCProperties", Kind::layers},
        {"StructTreeRoot", Kind::structure}, {"AcroForm", Kind::forms},    {"Threads", Kind::threads},
        {"Collection", Kind::portfolio}, {"AF", Kind::attachments},        {"OpenAction", Kind::links},
        {"AA", Kind::links},             {"URI", Kind::links},             {"Names", Kind::names},
        {"Dests", Kind::destinations}};
    if (auto it = kCatalog.find(key); it != kCatalog.end()) return it->second;
  }
  if (kind == Kind::names && !holder.has("Names") && !holder.has("Kids")) {
    if (key == "Dests") return Kind::destinations;
    if (key == "EmbeddedFiles") return Kind::attachments;
    if (key == "JavaScript") return Kind::scripts;
  }
  if (key == "Metadata") return Kind::xmp;
  if (key == "PieceInfo") return Kind::private_data;
  if (key == "Annots") return Kind::annotations;
  if (key == "B") return Kind::threads;
  if (key == "JS") return Kind::scripts;
  if (key == "EF" || key == "AF") return kind == Kind::portfolio ? kind : Kind::attachments;
  // (A structure element's /A holds its attributes.)
  if ((key == "A" && kind != Kind::structure) || key == "AA" || key == "PA" || key == "OpenAction" || key == "Next") {
    return Kind::links;
  }
  return kind;
}

// A step of the walk's path: the model's own key (the walk only reads).
struct StepView {
  std::string_view key;  // empty for an array index
  size_t index = 0;
};

struct Step {
  std::string key;  // empty for an array index
  size_t index = 0;
};

// One change of the walk: a string cut (its new bytes) or an entry removed
// (for an entry of a name or number tree's leaf array, with its key).
struct Edit {
  std::optional<ObjectId> object;  // none: the trailer
  std::vector<Step> path;
  Kind kind = Kind::other;
  bool drop = false;
  bool pair = false;
  std::string bytes;
  Matched terms;
};

std::string place_text(const Edit& e) {
  std::string out = e.object ? "object " + std::to_string(e.object->number) +
                                   (e.object->generation ? " " + std::to_string(e.object->generation) : "")
                             : std::string("trailer");
  for (const Step& step : e.path) {
    out += step.key.empty() ? " [" + std::to_string(step.index) + "]" : " /" + step.key;
  }
  return out;
}

// The walk itself: reads the model only, and answers the changes that take
// the terms out.
class TextWalk {
 public:
  TextWalk(const model::ObjectModel& model, const Terms& terms) : model_(model), terms_(terms) {
    if (const Object* root = model.trailer.get("Root")) root_ = root->as_reference();
  }

  std::vector<Edit> run() {
    std::vector<StepView> path;
    walk_dict(model_.trailer, Kind::other, false, path, std::nullopt, true);
    // Breadth first, each object once: outline chains and structure trees
    // run long, and a queue keeps the stack flat.
    while (!queue_.empty()) {
      const auto [id, kind, drawing] = queue_.front();
      queue_.pop_front();
      const Object* object = model_.get(id);
      if (!object) continue;
      path.clear();
      if (const model::Stream* stream = object->as_stream()) {
        walk_dict(stream->dict, kind, drawing, path, id, false);
      } else {
        walk(*object, kind, drawing, path, id, {}, true);
      }
    }
    return std::move(edits_);
  }

 private:
  struct Verdict {
    bool drop = false;
    Matched terms;
  };

  // Most strings are plain ASCII, whose full case folding is its lower
  // case: those are compared without decoding (a folded term with other
  // characters cannot stand in them). Bytes 18 to 1F are no ASCII in
  // PDFDocEncoding, but accents.
  Matched string_terms(const model::String& s) {
    const std::string& bytes = s.bytes;
    auto ascii = [](char c) { return uint8_t(c) < 0x80 && (uint8_t(c) < 0x18 || uint8_t(c) >= 0x20); };
    if (!std::all_of(bytes.begin(), bytes.end(), ascii)) {
      return matched_terms(decode_text_string(bytes), terms_);
    }
    lowered_.resize(bytes.size());
    std::transform(bytes.begin(), bytes.end(), lowered_.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    Matched out;
    terms_.each(lowered_, [&](uint32_t k, size_t) { out.push_back(k); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // The terms of a stream of data (none for a drawing stream), each stream
  // read once.
  const Matched& data_terms(ObjectId id, const model::Stream& stream) {
    auto it = stream_terms_.find(id);
    if (it == stream_terms_.end()) {
      it = stream_terms_.emplace(id, drawing_stream(stream.dict) ? Matched{} : stream_terms(stream, terms_)).first;
    }
    return it->second;
  }

  // The terms of an address: a string, or a file specification's names.
  Matched address_terms(const Object& value, uint32_t depth) {
    const Object& v = model::resolve_reference(model_, value);
    if (const model::String* s = v.as_string()) return string_terms(*s);
    const Dictionary* d = v.as_dict();
    Matched out;
    if (!d || depth > 2) return out;
    for (const auto& [key, entry] : *d) {
      if (address_key(key) || key == "P" || key == "D") merge_matched(out, address_terms(entry, depth + 1));
    }
    return out;
  }

  // Whether an object must go whole: a script or an address that holds a
  // term, a file specification whose every attached stream goes, a stream
  // of data that holds a term.
  Verdict judge(const Object& object, std::optional<ObjectId> id, bool drawing) {
    Verdict v;
    if (const model::Stream* stream = object.as_stream()) {
      if (drawing || !id) return v;
      v.terms = data_terms(*id, *stream);
      v.drop = !v.terms.empty();
      return v;
    }
    const Dictionary* d = object.as_dict();
    if (!d) return v;
    if (is_action(*d)) {
      if (const Object* js = d->get("JS")) {
        const Object& code = model::resolve_reference(model_, *js);
        if (const model::String* s = code.as_string()) merge_matched(v.terms, string_terms(*s));
        if (const model::Stream* s = code.as_stream(); s && js->as_reference()) {
          merge_matched(v.terms, data_terms(*js->as_reference(), *s));
        }
      }
      for (const char* key : {"URI", "F", "Win", "Mac", "Unix"}) {
        if (const Object* entry = d->get(key)) merge_matched(v.terms, address_terms(*entry, 0));
      }
      const Object* s = d->get("S");
      if (s && !s->is_name("GoTo")) {
        if (const Object* dest = d->get("D")) {
          if (const model::String* name = model::resolve_reference(model_, *dest).as_string()) {
            merge_matched(v.terms, string_terms(*name));
          }
        }
      }
      v.drop = !v.terms.empty();
      return v;
    }
    const bool filespec = model::has_type(*d, "Filespec") || d->has("EF");
    if (!filespec) return v;
    const Dictionary* ef = d->get("EF") ? model::resolve_reference(model_, *d->get("EF")).as_dict() : nullptr;
    if (!ef) {
      // A file of another document: its names are where it points.
      for (const char* key : {"F", "UF", "DOS", "Mac", "Unix"}) {
        if (const Object* entry = d->get(key)) merge_matched(v.terms, address_terms(*entry, 0));
      }
      v.drop = !v.terms.empty();
      return v;
    }
    // Attached: the names are cut, but with every attached stream gone the
    // specification would name a file outside the document.
    bool all = !ef->empty();
    for (const auto& [key, entry] : *ef) {
      auto ref = entry.as_reference();
      const Object* target = ref ? model_.get(*ref) : nullptr;
      const model::Stream* stream = target ? target->as_stream() : nullptr;
      const Matched* found = stream ? &data_terms(*ref, *stream) : nullptr;
      if (!found || found->empty()) {
        all = false;
        break;
      }
      merge_matched(v.terms, *found);
    }
    v.drop = all;
    if (!all) v.terms.clear();
    return v;
  }

  const Verdict& judged(ObjectId id, const Object& object, bool drawing) {
    // A stream under a drawing entry is not judged there; elsewhere it is.
    const uint64_t key = (id_key(id) << 1) | (drawing ? 1 : 0);
    auto it = verdicts_.find(key);
    if (it == verdicts_.end()) it = verdicts_.emplace(key, judge(object, id, drawing)).first;
    return it->second;
  }

  static std::vector<Step> owned(const std::vector<StepView>& path) {
    std::vector<Step> out;
    out.reserve(path.size());
    for (const StepView& step : path) out.push_back(Step{std::string(step.key), step.index});
    return out;
  }

  void drop(std::optional<ObjectId> owner, const std::vector<StepView>& path, Kind kind, Matched terms,
            bool pair = false) {
    edits_.push_back(Edit{owner, owned(path), kind, true, pair, {}, std::move(terms)});
  }

  // Answers true when the value goes whole (an edit was made for it).
  bool walk(const Object& value, Kind kind, bool drawing, std::vector<StepView>& path, std::optional<ObjectId> owner,
            std::string_view key, bool top = false) {
    if (auto id = value.as_reference()) {
      const Object* target = model_.get(*id);
      if (!target) return false;
      const Verdict& v = judged(*id, *target, drawing);
      if (v.drop) {
        Kind k = kind;
        if (const Dictionary* d = target->dict_or_stream_dict()) k = own_kind(*d, kind).value_or(kind);
        if (key == "JS") k = Kind::scripts;
        drop(owner, path, k, v.terms);
        return true;
      }
      if (seen_.insert(id_key(*id)).second) queue_.push_back({*id, kind, drawing});
      return false;
    }
    if (const model::String* s = value.as_string()) {
      Matched found = string_terms(*s);
      if (found.empty()) return false;
      std::optional<std::u32string> kept = without_terms(decode_text_string(s->bytes), terms_);
      if (!kept) return false;
      edits_.push_back(
          Edit{owner, owned(path), kind, false, false, encode_like(s->bytes, *kept), std::move(found)});
      return false;
    }
    if (const Array* array = value.as_array()) {
      walk_array(*array, kind, drawing, path, owner, key);
      return false;
    }
    if (const Dictionary* dict = value.as_dict()) {
      if (!top) {
        Verdict v = judge(value, std::nullopt, drawing);
        if (v.drop) {
          drop(owner, path, own_kind(*dict, kind).value_or(kind), std::move(v.terms));
          return true;
        }
      }
      walk_dict(*dict, kind, drawing, path, owner, false);
    }
    return false;
  }

  void walk_array(const Array& array, Kind kind, bool drawing, std::vector<StepView>& path, std::optional<ObjectId> owner,
                  std::string_view key) {
    if (path.size() > kMaxDepth) return;
    // A tree's leaf: a key whose value goes takes the key with it.
    const bool leaf = (key == "Names" || key == "Nums") && array.items.size() % 2 == 0;
    for (size_t i = 0; i < array.items.size(); ++i) {
      path.push_back(StepView{{}, i});
      if (leaf && i % 2 == 0) {
        path.back().index = i + 1;
        const size_t before = edits_.size();
        if (walk(array.items[i + 1], kind, drawing, path, owner, {}) && edits_.size() == before + 1) {
          edits_.back().pair = true;
          path.pop_back();
          ++i;
          continue;
        }
        path.back().index = i;
        // The key's cut goes before its value's changes: changes are made
        // last first, and none of them moves the key.
        std::vector<Edit> value_edits(edits_.begin() + long(before), edits_.end());
        edits_.resize(before);
        walk(array.items[i], kind, drawing, path, owner, {});
        for (Edit& e : value_edits) edits_.push_back(std::move(e));
        path.pop_back();
        ++i;
        continue;
      }
      walk(array.items[i], kind, drawing, path, owner, {});
      path.pop_back();
    }
  }

  void walk_dict(const Dictionary& dict, Kind kind, bool drawing, std::vector<StepView>& path,
                 std::optional<ObjectId> owner, bool trailer) {
    if (path.size() > kMaxDepth) return;
    const Kind here = trailer ? kind : own_kind(dict, kind).value_or(kind);
    const bool catalog = !trailer && ((owner && owner == root_ && path.empty()) || model::has_type(dict, "Catalog"));
    const bool attached = dict.has("EF");
    for (const auto& [key, value] : dict) {
      if (skipped_entry(dict, key, trailer)) continue;
      const Kind k = entry_kind(dict, key, here, catalog, trailer);
      path.push_back(StepView{key, 0});
      const model::String* s = value.as_string();
      if (s && address_key(key) && !attached) {
        Matched found = string_terms(*s);
        if (!found.empty()) drop(owner, path, key == "JS" ? Kind::scripts : Kind::links, std::move(found));
      } else {
        // A destination's name follows its destination's renaming.
        const bool destination = (key == "D" || key == "Dest") && s;
        walk(value, destination ? Kind::destinations : k, (drawing || drawing_key(key)) && !data_key(key), path, owner,
             key);
      }
      path.pop_back();
    }
  }

  static constexpr size_t kMaxDepth = 256;

  const model::ObjectModel& model_;
  const Terms& terms_;
  std::optional<ObjectId> root_;
  std::deque<std::tuple<ObjectId, Kind, bool>> queue_;
  static uint64_t id_key(ObjectId id) { return (uint64_t(id.number) << 16) | id.generation; }

  std::unordered_set<uint64_t> seen_;
  std::unordered_map<uint64_t, Verdict> verdicts_;
  std::map<ObjectId, Matched> stream_terms_;
  std::vector<Edit> edits_;
  std::string lowered_;  // scratch of string_terms
};

// Makes the walk's changes, last first: a change never moves the place of
// one met before it.
uint32_t make_edits(model::ObjectModel& model, const std::vector<Edit>& edits) {
  uint32_t changed = 0;
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    const Edit& e = *it;
    if (e.path.empty()) {
      // A string that is an object of its own (a whole object that goes
      // is removed where it is referred to).
      Object* object = e.object && !e.drop ? model.get_mut(*e.object) : nullptr;
      if (auto* s = object ? std::get_if<model::String>(&object->value()) : nullptr) {
        s->bytes = e.bytes;
        changed += 1;
      }
      continue;
    }
    Dictionary* dict = nullptr;
    Array* array = nullptr;
    if (e.object) {
      Object* object = model.get_mut(*e.object);
      if (!object) continue;
      dict = object->dict_or_stream_dict();
      array = object->as_array();
    } else {
      dict = &model.trailer;
    }
    Object* target = nullptr;
    for (size_t k = 0; k < e.path.size(); ++k) {
      const Step& step = e.path[k];
      if (!step.key.empty()) {
        target = dict ? dict->get_mut(step.key) : nullptr;
      } else {
        target = array && step.index < array->items.size() ? &array->items[step.index] : nullptr;
      }
      if (!target) break;
      if (k + 1 == e.path.size()) break;
      dict = target->as_dict();
      array = target->as_array();
    }
    if (!target) continue;
    const Step& last = e.path.back();
    if (!e.drop) {
      if (auto* s = std::get_if<model::String>(&target->value())) {
        s->bytes = e.bytes;
        changed += 1;
      }
      continue;
    }
    if (!last.key.empty()) {
      dict->remove(last.key);
    } else if (e.pair && last.index >= 1) {
      array->items.erase(array->items.begin() + long(last.index - 1), array->items.begin() + long(last.index + 1));
    } else {
      array->items.erase(array->items.begin() + long(last.index));
    }
    changed += 1;
  }
  return changed;
}

void note_edit(DocumentTextPlaces& p, const Edit& e) {
  note_kind(p, e.kind);
  TextPlace place{place_text(e), kind_reason(e.kind), e.drop};
  if (std::find(p.places.begin(), p.places.end(), place) == p.places.end()) p.places.push_back(std::move(place));
}

}  // namespace text_walk

Object* entry_mut(model::ObjectModel& model, Dictionary& dict, std::string_view key) {
  Object* value = dict.get_mut(key);
  if (value) {
    if (auto id = value->as_reference()) value = model.get_mut(*id);
  }
  return value;
}

// ---- Names that other entries refer to -----------------------------------------------

struct TreeEntry {
  model::String key;
  Object value;
};

// The entries of a name tree whose names are strings.
std::vector<TreeEntry> name_tree_entries(const model::ObjectModel& model, const Object& root) {
  std::vector<TreeEntry> out;
  for (auto& [key, value] : model::tree_entries(model, root, "Names")) {
    if (const model::String* name = key.as_string()) out.push_back({*name, std::move(value)});
  }
  return out;
}

// `bytes` without the terms, made distinct from `taken` by a number.
std::optional<std::string> renamed(const std::string& bytes, const Terms& terms, std::set<std::string>& taken) {
  std::optional<std::u32string> kept = without_terms(decode_text_string(bytes), terms);
  if (!kept) return std::nullopt;
  const std::string base = encode_like(bytes, *kept);
  std::string name = base;
  for (uint32_t n = 1; name.empty() || taken.contains(name); ++n) {
    name = encode_like(bytes, *kept + model::decode_utf8("-" + std::to_string(n)));
  }
  taken.insert(name);
  return name;
}

using Renames = std::map<std::string, std::string>;

// Renames the entries of every name tree whose names hold a term; each such
// tree is written again as one sorted node. Answers the renamed
// destinations and counts the changes.
Renames rename_tree_entries(model::ObjectModel& model, const Terms& terms, uint32_t& changed) {
  Renames destinations;
  Dictionary* catalog = document_catalog_mut(model);
  if (!catalog) return destinations;
  if (Object* names = entry_mut(model, *catalog, "Names"); names && names->as_dict()) {
    std::vector<std::string> keys;
    for (const auto& [key, tree] : *names->as_dict()) keys.push_back(key);
    for (const std::string& tree_key : keys) {
      std::vector<TreeEntry> entries = name_tree_entries(model, *names->as_dict()->get(tree_key));
      std::set<std::string> taken;
      for (const TreeEntry& e : entries) taken.insert(e.key.bytes);
      bool any = false;
      for (TreeEntry& e : entries) {
        std::optional<std::string> name = renamed(e.key.bytes, terms, taken);
        if (!name) continue;
        if (tree_key == "Dests") destinations[e.key.bytes] = *name;
        e.key.bytes = *name;
        any = true;
        changed += 1;
      }
      if (!any) continue;
      std::stable_sort(entries.begin(), entries.end(),
                       [](const TreeEntry& a, const TreeEntry& b) { return a.key.bytes < b.key.bytes; });
      Array flat;
      for (TreeEntry& e : entries) {
        flat.items.push_back(Object(std::move(e.key)));
        flat.items.push_back(std::move(e.value));
      }
      names->as_dict()->set(tree_key, Object(Dictionary{{"Names", Object(std::move(flat))}}));
    }
  }
  // The old dictionary of destinations, keyed by names.
  if (Object* dests = entry_mut(model, *catalog, "Dests"); dests && dests->as_dict()) {
    Dictionary& dict = *dests->as_dict();
    std::set<std::string> taken;
    for (const auto& [key, value] : dict) taken.insert(key);
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& [key, value] : dict) {
      if (std::optional<std::string> name = renamed(key, terms, taken)) moves.emplace_back(key, *name);
    }
    for (const auto& [from, to] : moves) {
      Object value = *dict.get(from);
      dict.remove(from);
      dict.set(to, std::move(value));
      destinations[from] = to;
      changed += 1;
    }
  }
  return destinations;
}

// Points every /Dest and /D that named a renamed destination at its new name.
void follow_renamed_destinations(model::ObjectModel& model, const Renames& renames) {
  if (renames.empty()) return;
  std::vector<Object*> pending;
  for (auto& [id, object] : model.objects) pending.push_back(&object);
  while (!pending.empty()) {
    Object* object = pending.back();
    pending.pop_back();
    if (Array* array = object->as_array()) {
      for (Object& item : array->items) pending.push_back(&item);
      continue;
    }
    Dictionary* dict = object->dict_or_stream_dict();
    if (!dict) continue;
    for (auto& [key, value] : *dict) {
      if (key == "D" || key == "Dest") {
        if (auto* s = std::get_if<model::String>(&value.value())) {
          if (auto it = renames.find(s->bytes); it != renames.end()) s->bytes = it->second;
          continue;
        }
        if (auto* n = std::get_if<model::Name>(&value.value())) {
          if (auto it = renames.find(n->bytes); it != renames.end()) n->bytes = it->second;
          continue;
        }
      }
      if (value.as_array() || value.as_dict()) pending.push_back(&value);
    }
  }
}

}  // namespace

bool DocumentTextPlaces::any() const { return !reasons().empty(); }

std::vector<std::string> DocumentTextPlaces::reasons() const {
  std::vector<std::string> out;
  const std::pair<bool, const char*> all[] = {
      {outline, "outline"},         {info, "info"},           {xmp, "xmp"},
      {destinations, "destinations"}, {attachments, "attachments"}, {names, "names"},
      {page_labels, "pageLabels"},  {layers, "layers"},       {links, "links"},
      {structure, "structure"},     {forms, "forms"},         {scripts, "scripts"},
      {annotations, "comments"},    {threads, "threads"},     {signatures, "signatures"},
      {portfolio, "portfolio"},     {private_data, "privateData"}, {other, "other"}};
  for (const auto& [set, name] : all) {
    if (set) out.emplace_back(name);
  }
  return out;
}

DocumentTextPlaces& DocumentTextPlaces::operator|=(const DocumentTextPlaces& o) {
  outline |= o.outline;
  info |= o.info;
  xmp |= o.xmp;
  destinations |= o.destinations;
  attachments |= o.attachments;
  names |= o.names;
  page_labels |= o.page_labels;
  layers |= o.layers;
  links |= o.links;
  structure |= o.structure;
  forms |= o.forms;
  scripts |= o.scripts;
  annotations |= o.annotations;
  threads |= o.threads;
  signatures |= o.signatures;
  portfolio |= o.portfolio;
  private_data |= o.private_data;
  other |= o.other;
  for (const TextPlace& place : o.places) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  return *this;
}

std::optional<std::u32string> cut_terms(std::u32string_view chars, std::span<const std::string> terms) {
  const Terms folded(terms);
  if (folded.empty()) return std::nullopt;
  return without_terms(chars, folded);
}

bool cut_terms_from_string(model::String& s, std::span<const std::string> terms) {
  const Terms folded(terms);
  if (folded.empty()) return false;
  std::optional<std::u32string> kept = without_terms(decode_text_string(s.bytes), folded);
  if (!kept) return false;
  s.bytes = encode_like(s.bytes, *kept);
  return true;
}

std::vector<std::string> mark_terms(std::span<const Mark> marks) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const Mark& mark : marks) {
    if (!mark.text) continue;
    std::u32string chars = model::decode_utf8(*mark.text);
    size_t a = 0, b = chars.size();
    while (a < b && model::is_unicode_space(chars[a])) ++a;
    while (b > a && model::is_unicode_space(chars[b - 1])) --b;
    if (a == b) continue;
    std::string term;
    for (size_t k = a; k < b; ++k) model::append_utf8(term, chars[k]);
    if (seen.insert(term).second) out.push_back(std::move(term));
  }
  return out;
}

std::vector<DocumentTextPlaces> find_document_text(const model::ObjectModel& model,
                                                   std::span<const std::string> terms) {
  std::vector<DocumentTextPlaces> out(terms.size());
  // Each given term keeps its place in the answer; empty ones find nothing.
  const Terms folded(terms);
  if (folded.empty()) return out;
  for (const text_walk::Edit& e : text_walk::TextWalk(model, folded).run()) {
    for (uint32_t k : e.terms) text_walk::note_edit(out[folded.given(k)], e);
  }
  // The names of the old dictionary of destinations are its keys.
  if (const Dictionary* catalog = document_catalog(model)) {
    if (const Object* dests = catalog->get("Dests")) {
      if (const Dictionary* dict = model::resolve_reference(model, *dests).as_dict()) {
        const std::string at =
            dests->as_reference() ? "object " + std::to_string(dests->as_reference()->number) : std::string("catalog /Dests");
        for (const auto& [key, value] : *dict) {
          for (uint32_t k : text_walk::matched_terms(decode_text_string(key), folded)) {
            out[folded.given(k)].destinations = true;
            TextPlace place{at + " /" + key, "destinations", false};
            auto& list = out[folded.given(k)].places;
            if (std::find(list.begin(), list.end(), place) == list.end()) list.push_back(std::move(place));
          }
        }
      }
    }
  }
  return out;
}

uint32_t remove_document_text(model::ObjectModel& model, std::span<const std::string> terms) {
  const Terms folded(terms);
  if (folded.empty()) return 0;
  uint32_t changed = 0;
  follow_renamed_destinations(model, rename_tree_entries(model, folded, changed));
  const std::vector<text_walk::Edit> edits = text_walk::TextWalk(model, folded).run();
  return changed + text_walk::make_edits(model, edits);
}

}  // namespace qv
