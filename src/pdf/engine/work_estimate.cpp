// Talks to qpdf directly (like the object model's qpdf_reader.cpp) because the
// estimate must not load the whole document: only the objects a page or the
// field tree reaches.

#include "pdf/engine/work_estimate.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <set>
#include <tuple>

#include "pdf/engine/decoded_size.h"

namespace qv {

namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
// Content decoded and kept without measuring it first: a page's content is
// a few hundred kilobytes at most, while a bomb decodes to gigabytes and
// every megabyte kept before it is found holds the engine longer.
constexpr uint64_t kKeptWhileDecoding = 2ull << 20;

uint64_t add_work(uint64_t a, uint64_t b) { return a > kUnbounded - b ? kUnbounded : a + b; }
uint64_t times(uint64_t count, uint64_t each) {
  if (count == 0 || each == 0) return 0;
  return each > kUnbounded / count ? kUnbounded : count * each;
}

struct ContentTooLong : std::runtime_error {
  ContentTooLong() : std::runtime_error("content too long") {}
};

}  // namespace

struct WorkEstimate::Impl {
  // A form drawn in a resource context: forms without resources of their own
  // take those of whatever draws them, so the same stream may draw different
  // children. `resources` names the object that owns the resources in use.
  struct Scope {
    QPDFObjGen form;
    QPDFObjGen resources;
    bool operator<(const Scope& o) const {
      return std::tie(form, resources) < std::tie(o.form, o.resources);
    }
  };

  // One scan of a content stream (or of a page's streams together).
  struct StreamWork {
    uint64_t operators = 0;
    uint64_t decoded = 0;    // bytes of content decoded
    bool unbounded = false;  // content too long or undecodable in a way that hides its size
    std::map<Scope, uint64_t> forms;  // forms drawn, with how often
    // Images and font programs it draws: decoded once for the page,
    // however often they are drawn.
    std::set<QPDFObjGen> decoded_once;
  };

  // The work and the decoded bytes of drawing something.
  struct Cost {
    uint64_t work = 0;
    uint64_t bytes = 0;
  };

  std::shared_ptr<const std::vector<uint8_t>> bytes;
  QPDF qpdf;
  std::map<QPDFObjGen, QPDFObjectHandle> resources;  // by owner
  std::map<QPDFObjGen, QPDFObjectHandle> streams;    // form streams by id
  std::map<Scope, StreamWork> scanned;
  std::map<std::pair<Scope, int>, Cost> form_work;  // by scope and nesting depth
  // Images and font programs drawn, with their decoded bytes once measured.
  struct OnceStream {
    QPDFObjectHandle stream;
    bool image = false;
    std::optional<uint64_t> bytes;
  };
  std::map<QPDFObjGen, OnceStream> once_streams;
  std::map<size_t, Cost> page_costs;
  std::map<std::pair<QPDFObjGen, int>, uint64_t> field_work;

  // The page tree walked in order as far as the pages asked for, as PDFium
  // walks it to find a page: each page (a kid without /Kids) in turn, a kid
  // that is no dictionary standing for a page that does not load, a node
  // listing itself passed over. The first page reads only the nodes on its
  // way, not the whole tree (thousands of pages, and the objects stored with
  // them); a later one the pages before it, once.
  struct Level {
    QPDFObjectHandle node;
    int next = 0;
  };
  // Nodes deeper than this, or more pages than this, end the walk, as they
  // end PDFium's.
  static constexpr size_t kMaxPageLevel = 1024;
  static constexpr size_t kMaxPages = 1 << 20;
  std::vector<Level> way;               // the nodes on the way to the next page
  std::vector<QPDFObjectHandle> met;  // the pages met so far, in order
  bool walk_started = false;

  std::optional<QPDFObjectHandle> page_object(size_t index) {
    try {
      if (!walk_started) {
        walk_started = true;
        QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
        if (root.isDictionary()) way.push_back({root, 0});
      }
      while (met.size() <= index && !way.empty()) {
        if (way.size() > kMaxPageLevel || met.size() >= kMaxPages) {
          way.clear();
          break;
        }
        Level& level = way.back();
        QPDFObjectHandle kids = level.node.getKey("/Kids");
        if (!kids.isArray()) {
          // A root without kids is the one page, as PDFium takes it.
          if (way.size() == 1 && level.next++ == 0) met.push_back(level.node);
          way.pop_back();
          continue;
        }
        if (level.next >= kids.getArrayNItems()) {
          way.pop_back();
          continue;
        }
        QPDFObjectHandle parent = level.node;
        QPDFObjectHandle kid = kids.getArrayItem(level.next++);
        if (!kid.isDictionary()) {
          met.push_back(QPDFObjectHandle::newNull());
        } else if (kid.isIndirect() && parent.isIndirect() && kid.getObjGen() == parent.getObjGen()) {
          continue;
        } else if (!kid.hasKey("/Kids")) {
          met.push_back(kid);
        } else {
          way.push_back({kid, 0});
        }
      }
    } catch (const std::exception&) {
      way.clear();
    }
    if (index >= met.size() || !met[index].isDictionary()) return std::nullopt;
    return met[index];
  }

  // The page count PDFium gives: the root's /Count where it is a plausible
  // one, else the pages a walk of the whole tree meets.
  size_t page_count() {
    try {
      QPDFObjectHandle count = qpdf.getRoot().getKey("/Pages").getKey("/Count");
      if (count.isInteger() && count.getIntValue() > 0 && count.getIntValue() < static_cast<long long>(kMaxPages)) {
        return static_cast<size_t>(count.getIntValue());
      }
    } catch (const std::exception&) {
    }
    (void)page_object(std::numeric_limits<size_t>::max() - 1);
    return met.size();
  }

  // Appends a stream's decoded content to `out`; false when it cannot be
  // decoded. Content of ordinary size is decoded once, kept as it comes
  // out; past kKeptWhileDecoding it is measured without being kept, and
  // content that would take `out` past the scan limit throws.
  static bool decode(QPDFObjectHandle stream, std::string& out) {
    const uint64_t room = kMaxScannedContent - out.size();
    const size_t mark = out.size();
    const uint64_t first_limit = std::min(room, kKeptWhileDecoding);
    bool past_first = false;
    const bool decoded_first = decode_within(stream, first_limit, out, past_first);
    if (!past_first) return decoded_first;
    out.resize(mark);
    if (first_limit == room) throw ContentTooLong();
    if (decoded_length(stream, room) > room) throw ContentTooLong();
    bool past_limit = false;
    const bool decoded = decode_within(stream, room, out, past_limit);
    if (past_limit) throw ContentTooLong();
    return decoded;
  }

  // Counts operators, and the content they draw through resources, in decoded content.
  void scan_content(const std::string& content, QPDFObjectHandle res, QPDFObjGen res_owner, StreamWork& work) {
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(content.data())), content.size());
    auto input = std::make_shared<BufferInputSource>("content", &buffer, false);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    std::string name;  // the last name among the current operator's operands
    // What each named resource drew, looked up once: a page shows text in
    // a few fonts with hundreds of Tf, and each lookup walks qpdf's objects.
    std::map<std::string, std::optional<Scope>, std::less<>> forms_named;  // Do: the form drawn, if one
    std::set<std::string, std::less<>> named_once;  // other operators: op and name, counted once anyway
    for (;;) {
      qpdf_offset_t before = input->tell();
      QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true, 0);
      QPDFTokenizer::token_type_e type = token.getType();
      if (type == QPDFTokenizer::tt_eof || (input->tell() <= before && type != QPDFTokenizer::tt_eof)) break;
      if (type == QPDFTokenizer::tt_name) {
        name = token.getValue();
        continue;
      }
      if (type != QPDFTokenizer::tt_word) continue;
      work.operators += 1;
      const std::string& op = token.getValue();
      if (op == "ID") {
        char ch = 0;
        input->read(&ch, 1);
        tokenizer.expectInlineImage(input);
        tokenizer.readToken(input, "content", true, 0);
      } else if (!name.empty()) {
        if (op == "Do") {
          auto known = forms_named.find(name);
          if (known == forms_named.end()) {
            known = forms_named.emplace(name, draw_named_xobject(res, res_owner, name, work)).first;
          }
          if (known->second) work.forms[*known->second] += 1;
        } else if (named_once.insert(op + '\0' + name).second) {
          add_named_content(op, res, res_owner, name, work);
        }
      }
      name.clear();
    }
  }

  // The XObject a Do draws: a form (each use parsed anew, so the caller
  // counts every use of the scope answered) or an image (decoded once).
  std::optional<Scope> draw_named_xobject(QPDFObjectHandle res, QPDFObjGen res_owner, const std::string& name,
                                          StreamWork& work) {
    if (!res.isDictionary()) return std::nullopt;
    QPDFObjectHandle group = res.getKey("/XObject");
    QPDFObjectHandle xobject = group.isDictionary() ? group.getKey(name) : QPDFObjectHandle::newNull();
    if (!xobject.isStream()) return std::nullopt;
    QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
    if (subtype.isNameAndEquals("/Form")) return scope_of(xobject, res, res_owner);
    if (subtype.isNameAndEquals("/Image")) add_once(xobject, true, work);
    return std::nullopt;
  }

  // Content that another operator draws through a named resource: a tiling
  // pattern, a soft mask's group, or the glyph procedures of a Type 3 font
  // (each parsed once, so counted once), and the programs of other fonts.
  void add_named_content(const std::string& op, QPDFObjectHandle res, QPDFObjGen res_owner, const std::string& name,
                         StreamWork& work) {
    if (!res.isDictionary()) return;
    auto entry = [&](const char* category) {
      QPDFObjectHandle group = res.getKey(category);
      return group.isDictionary() ? group.getKey(name) : QPDFObjectHandle::newNull();
    };
    auto once = [&](QPDFObjectHandle stream, QPDFObjectHandle context, QPDFObjGen owner) {
      uint64_t& uses = work.forms[scope_of(stream, context, owner)];
      uses = std::max<uint64_t>(uses, 1);
    };
    if (op == "scn" || op == "SCN") {
      QPDFObjectHandle pattern = entry("/Pattern");
      if (pattern.isStream()) once(pattern, res, res_owner);  // shadings are dictionaries
    } else if (op == "gs") {
      QPDFObjectHandle state = entry("/ExtGState");
      QPDFObjectHandle mask = state.isDictionary() ? state.getKey("/SMask") : QPDFObjectHandle::newNull();
      QPDFObjectHandle group = mask.isDictionary() ? mask.getKey("/G") : QPDFObjectHandle::newNull();
      if (group.isStream()) once(group, res, res_owner);
    } else if (op == "Tf") {
      QPDFObjectHandle font = entry("/Font");
      if (!font.isDictionary()) return;
      if (!font.getKey("/Subtype").isNameAndEquals("/Type3")) {
        add_font_program(font, work);
        return;
      }
      QPDFObjectHandle procs = font.getKey("/CharProcs");
      if (!procs.isDictionary()) return;
      // The font's own resources, when it has them, are owned by the font
      // (or, for a font written inline, by each glyph procedure).
      QPDFObjectHandle font_res = font.getKey("/Resources");
      bool own = font_res.isDictionary();
      for (const auto& key : procs.getKeys()) {
        QPDFObjectHandle proc = procs.getKey(key);
        if (!proc.isStream()) continue;
        QPDFObjGen owner = !own ? res_owner : font.isIndirect() ? font.getObjGen() : proc.getObjGen();
        once(proc, own ? font_res : res, owner);
      }
    }
  }

  void add_once(QPDFObjectHandle stream, bool image, StreamWork& work) {
    QPDFObjGen id = stream.getObjGen();
    once_streams.emplace(id, OnceStream{stream, image, std::nullopt});
    work.decoded_once.insert(id);
  }

  // The embedded program of a font (of a composite font's descendant).
  void add_font_program(QPDFObjectHandle font, StreamWork& work) {
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    if (descendants.isArray() && descendants.getArrayNItems() > 0 && descendants.getArrayItem(0).isDictionary()) {
      font = descendants.getArrayItem(0);
    }
    QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
    if (!descriptor.isDictionary()) return;
    for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
      QPDFObjectHandle program = descriptor.getKey(key);
      if (program.isStream()) add_once(program, false, work);
    }
  }

  uint64_t once_bytes(QPDFObjGen id) {
    OnceStream& once = once_streams.at(id);
    if (!once.bytes) {
      once.bytes = once.image ? image_decoded_bytes(once.stream, kMaxPageDecodedBytes)
                              : decoded_length(once.stream, kMaxPageDecodedBytes);
    }
    return *once.bytes;
  }

  // The scope a form is drawn in from a context with resources `res`.
  Scope scope_of(QPDFObjectHandle form, QPDFObjectHandle res, QPDFObjGen res_owner) {
    QPDFObjGen id = form.getObjGen();
    streams.emplace(id, form);
    QPDFObjectHandle own = form.getDict().getKey("/Resources");
    if (own.isDictionary()) {
      resources.emplace(id, own);
      return Scope{id, id};
    }
    resources.emplace(res_owner, res);
    return Scope{id, res_owner};
  }

  const StreamWork& scan_form(const Scope& scope) {
    if (auto it = scanned.find(scope); it != scanned.end()) return it->second;
    StreamWork work;
    std::string content;
    try {
      if (!decode(streams.at(scope.form), content)) content.clear();
      work.decoded = content.size();
      scan_content(content, resources[scope.resources], scope.resources, work);
    } catch (const ContentTooLong&) {
      work.unbounded = true;
    } catch (const std::exception&) {
      // Unreadable content draws nothing more than what was counted.
    }
    return scanned.emplace(scope, std::move(work)).first->second;
  }

  // The work and decoded bytes of one use of a form at `depth` (1 for a
  // form the page draws): PDFium parses, and decodes, a form anew for every
  // use.
  Cost draw_form(const Scope& scope, int depth) {
    if (depth > kMaxExpansionDepth) return {};
    auto key = std::make_pair(scope, depth);
    if (auto it = form_work.find(key); it != form_work.end()) return it->second;
    const StreamWork& work = scan_form(scope);  // map entries stay where they are
    Cost total{work.unbounded ? kUnbounded : add_work(kFormDrawWork, work.operators), work.decoded};
    add_children(work, depth + 1, total);
    form_work.emplace(key, total);
    return total;
  }

  void add_children(const StreamWork& work, int depth, Cost& total) {
    for (const auto& [child, count] : work.forms) {
      if (total.work == kUnbounded) break;
      Cost each = draw_form(child, depth);
      total.work = add_work(total.work, times(count, each.work));
      total.bytes = add_work(total.bytes, times(count, each.bytes));
    }
  }

  // The images and font programs drawn by the page and every form it
  // reaches, each counted once.
  uint64_t once_total(const StreamWork& page) {
    std::set<QPDFObjGen> drawn = page.decoded_once;
    std::set<Scope> seen;
    std::vector<Scope> pending;
    for (const auto& [child, count] : page.forms) pending.push_back(child);
    while (!pending.empty()) {
      Scope scope = pending.back();
      pending.pop_back();
      if (!seen.insert(scope).second) continue;
      auto it = scanned.find(scope);
      if (it == scanned.end()) continue;  // below the expansion depth: never drawn
      drawn.insert(it->second.decoded_once.begin(), it->second.decoded_once.end());
      for (const auto& [child, count] : it->second.forms) pending.push_back(child);
    }
    uint64_t total = 0;
    for (QPDFObjGen id : drawn) {
      total = add_work(total, once_bytes(id));
      if (total > kMaxPageDecodedBytes) break;
    }
    return total;
  }

  const Cost& page_cost(size_t index) {
    if (auto it = page_costs.find(index); it != page_costs.end()) return it->second;
    const std::optional<QPDFObjectHandle> found = page_object(index);
    if (!found) return page_costs[index];
    QPDFObjectHandle page = *found;
    QPDFObjGen owner = page.getObjGen();
    StreamWork work;
    try {
      QPDFPageObjectHelper helper(page);
      QPDFObjectHandle res = helper.getAttribute("/Resources", false);
      resources.emplace(owner, res);
      std::string content;
      QPDFObjectHandle contents = page.getKey("/Contents");
      std::vector<QPDFObjectHandle> parts;
      if (contents.isArray()) {
        for (int i = 0; i < contents.getArrayNItems(); ++i) parts.push_back(contents.getArrayItem(i));
      } else {
        parts.push_back(contents);
      }
      for (auto& part : parts) {
        if (part.isStream()) {
          decode(part, content);
          content.push_back('\n');
        }
      }
      work.decoded = content.size();
      scan_content(content, res, owner, work);
      add_appearances(page, work);
    } catch (const ContentTooLong&) {
      work.unbounded = true;
      work.decoded = kUnbounded;
    } catch (const std::exception&) {
      // What could be read is counted.
    }
    Cost total{work.unbounded ? kUnbounded : work.operators, work.decoded};
    add_children(work, 1, total);
    if (total.work != kUnbounded) total.bytes = add_work(total.bytes, once_total(work));
    return page_costs[index] = total;
  }

  // Annotations are drawn with the page: each normal appearance is a form.
  void add_appearances(QPDFObjectHandle page, StreamWork& work) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) return;
    QPDFObjectHandle none = QPDFObjectHandle::newDictionary();
    QPDFObjGen none_owner;  // the empty id: no resources
    resources.emplace(none_owner, none);
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle annot = annots.getArrayItem(i);
      if (!annot.isDictionary()) continue;
      QPDFObjectHandle ap = annot.getKey("/AP");
      if (!ap.isDictionary()) continue;
      QPDFObjectHandle normal = ap.getKey("/N");
      std::vector<QPDFObjectHandle> forms;
      if (normal.isStream()) {
        forms.push_back(normal);
      } else if (normal.isDictionary()) {
        for (const auto& key : normal.getKeys()) {
          if (normal.getKey(key).isStream()) forms.push_back(normal.getKey(key));
        }
      }
      for (auto& form : forms) work.forms[scope_of(form, none, none_owner)] += 1;
    }
  }

  uint64_t field_size(QPDFObjectHandle field, int depth) {
    if (depth > kMaxExpansionDepth || !field.isDictionary()) return 0;
    QPDFObjGen id = field.getObjGen();
    bool indirect = field.isIndirect();
    auto key = std::make_pair(id, depth);
    if (indirect) {
      if (auto it = field_work.find(key); it != field_work.end()) return it->second;
    }
    uint64_t total = 1;
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray()) {
      for (int i = 0; i < kids.getArrayNItems() && total != kUnbounded; ++i) {
        total = add_work(total, field_size(kids.getArrayItem(i), depth + 1));
      }
    }
    if (indirect) field_work.emplace(key, total);
    return total;
  }
};

WorkEstimate::WorkEstimate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WorkEstimate::~WorkEstimate() = default;

std::expected<std::unique_ptr<WorkEstimate>, std::string> WorkEstimate::open(
    std::shared_ptr<const std::vector<uint8_t>> bytes, const std::optional<std::string>& password) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  try {
    auto logger = QPDFLogger::create();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
    impl->qpdf.setLogger(logger);
    impl->qpdf.setSuppressWarnings(true);
    impl->qpdf.setAttemptRecovery(true);
    impl->qpdf.processMemoryFile("document", reinterpret_cast<const char*>(impl->bytes->data()), impl->bytes->size(),
                                 password ? password->c_str() : "");
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::unique_ptr<WorkEstimate>(new WorkEstimate(std::move(impl)));
}

size_t WorkEstimate::page_count() { return impl_->page_count(); }

size_t WorkEstimate::pages_met() const { return impl_->met.size(); }

uint64_t WorkEstimate::page_work(size_t index) { return impl_->page_cost(index).work; }

uint64_t WorkEstimate::page_decoded_bytes(size_t index) { return impl_->page_cost(index).bytes; }

uint64_t WorkEstimate::field_tree_size() {
  try {
    QPDFObjectHandle form = impl_->qpdf.getRoot().getKey("/AcroForm");
    if (!form.isDictionary()) return 0;
    QPDFObjectHandle fields = form.getKey("/Fields");
    if (!fields.isArray()) return 0;
    uint64_t total = 0;
    for (int i = 0; i < fields.getArrayNItems() && total != kUnbounded; ++i) {
      total = add_work(total, impl_->field_size(fields.getArrayItem(i), 1));
    }
    return total;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace qv
