// Talks to qpdf directly (like the object model's qpdf_reader.cpp) because the
// estimate must not load the whole document: only the objects a page or the
// field tree reaches.

#include "pdf/engine/work_estimate.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>

namespace qv {

namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

uint64_t add_work(uint64_t a, uint64_t b) { return a > kUnbounded - b ? kUnbounded : a + b; }
uint64_t times(uint64_t count, uint64_t each) {
  if (count == 0 || each == 0) return 0;
  return each > kUnbounded / count ? kUnbounded : count * each;
}

struct ContentTooLong : std::runtime_error {
  ContentTooLong() : std::runtime_error("content too long") {}
};

// Collects decoded stream data, refusing more than the scan limit in all.
class LimitedSink : public Pipeline {
 public:
  explicit LimitedSink(std::string& out) : Pipeline("work estimate", nullptr), out_(out) {}
  void write(unsigned char const* data, size_t len) override {
    if (out_.size() + len > kMaxScannedContent) throw ContentTooLong();
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

 private:
  std::string& out_;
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
    bool unbounded = false;  // content too long or undecodable in a way that hides its size
    std::map<Scope, uint64_t> forms;  // forms drawn, with how often
  };

  std::shared_ptr<const std::vector<uint8_t>> bytes;
  QPDF qpdf;
  std::optional<std::vector<QPDFObjectHandle>> pages;
  std::map<QPDFObjGen, QPDFObjectHandle> resources;  // by owner
  std::map<QPDFObjGen, QPDFObjectHandle> streams;    // form streams by id
  std::map<Scope, StreamWork> scanned;
  std::map<std::pair<Scope, int>, uint64_t> form_work;  // by scope and nesting depth
  std::map<std::pair<QPDFObjGen, int>, uint64_t> field_work;

  const std::vector<QPDFObjectHandle>& all_pages() {
    if (!pages) {
      try {
        pages = qpdf.getAllPages();
      } catch (const std::exception&) {
        pages.emplace();
      }
    }
    return *pages;
  }

  // Appends a stream's decoded content to `out`; false when it cannot be decoded.
  static bool decode(QPDFObjectHandle stream, std::string& out) {
    LimitedSink sink(out);
    try {
      return stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, true, false);
    } catch (const ContentTooLong&) {
      throw;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Counts operators, and the content they draw through resources, in decoded content.
  void scan_content(const std::string& content, QPDFObjectHandle res, QPDFObjGen res_owner, StreamWork& work) {
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(content.data())), content.size());
    auto input = std::make_shared<BufferInputSource>("content", &buffer, false);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    std::string name;  // the last name among the current operator's operands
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
        add_named_content(op, res, res_owner, name, work);
      }
      name.clear();
    }
  }

  // Content that an operator draws through a named resource: a form (each
  // use parsed anew), a tiling pattern, a soft mask's group, or the glyph
  // procedures of a Type 3 font (each parsed once, so counted once).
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
    if (op == "Do") {
      QPDFObjectHandle form = entry("/XObject");
      if (form.isStream() && form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
        work.forms[scope_of(form, res, res_owner)] += 1;
      }
    } else if (op == "scn" || op == "SCN") {
      QPDFObjectHandle pattern = entry("/Pattern");
      if (pattern.isStream()) once(pattern, res, res_owner);  // shadings are dictionaries
    } else if (op == "gs") {
      QPDFObjectHandle state = entry("/ExtGState");
      QPDFObjectHandle mask = state.isDictionary() ? state.getKey("/SMask") : QPDFObjectHandle::newNull();
      QPDFObjectHandle group = mask.isDictionary() ? mask.getKey("/G") : QPDFObjectHandle::newNull();
      if (group.isStream()) once(group, res, res_owner);
    } else if (op == "Tf") {
      QPDFObjectHandle font = entry("/Font");
      if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) return;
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
      scan_content(content, resources[scope.resources], scope.resources, work);
    } catch (const ContentTooLong&) {
      work.unbounded = true;
    } catch (const std::exception&) {
      // Unreadable content draws nothing more than what was counted.
    }
    return scanned.emplace(scope, std::move(work)).first->second;
  }

  // The work of one use of a form at `depth` (1 for a form the page draws).
  uint64_t draw_form(const Scope& scope, int depth) {
    if (depth > kMaxExpansionDepth) return 0;
    auto key = std::make_pair(scope, depth);
    if (auto it = form_work.find(key); it != form_work.end()) return it->second;
    const StreamWork& work = scan_form(scope);  // map entries stay where they are
    uint64_t total = work.unbounded ? kUnbounded : add_work(kFormDrawWork, work.operators);
    for (const auto& [child, count] : work.forms) {
      if (total == kUnbounded) break;
      total = add_work(total, times(count, draw_form(child, depth + 1)));
    }
    form_work.emplace(key, total);
    return total;
  }

  uint64_t children_work(const StreamWork& work) {
    uint64_t total = work.unbounded ? kUnbounded : work.operators;
    for (const auto& [child, count] : work.forms) {
      if (total == kUnbounded) break;
      total = add_work(total, times(count, draw_form(child, 1)));
    }
    return total;
  }

  uint64_t page_work(size_t index) {
    const auto& list = all_pages();
    if (index >= list.size()) return 0;
    QPDFObjectHandle page = list[index];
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
      scan_content(content, res, owner, work);
      add_appearances(page, work);
    } catch (const ContentTooLong&) {
      work.unbounded = true;
    } catch (const std::exception&) {
      // What could be read is counted.
    }
    return children_work(work);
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

size_t WorkEstimate::page_count() { return impl_->all_pages().size(); }

uint64_t WorkEstimate::page_work(size_t index) { return impl_->page_work(index); }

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
