// Reads only the objects a page or the field tree reaches, never the whole
// document: a file that reads straight through our single-object reader
// (FileObjects), any other (damaged, encrypted, unusual) through qpdf, which
// repairs and decrypts. One walk serves both: it is written once over the
// calls the two kinds of handle share.

#include "pdf/engine/work_estimate.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <set>
#include <tuple>

#include "pdf/engine/content_scanner.h"
#include "pdf/engine/decoded_size.h"
#include "pdf/engine/file_objects.h"
#include "pdf/model/page_tree.h"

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

// The work and the decoded bytes of drawing something.
struct PageCost {
  uint64_t work = 0;
  uint64_t bytes = 0;
};

}  // namespace

struct WorkEstimate::Impl {
  virtual ~Impl() = default;
  virtual size_t count_pages() = 0;
  virtual size_t met_pages() const = 0;
  virtual size_t reading_count() const = 0;
  virtual PageCost cost(size_t index) = 0;
  virtual bool within(size_t index, uint64_t max_work, uint64_t max_bytes) = 0;
  virtual size_t measured_count() const = 0;
  virtual uint64_t fields() = 0;
  // An object did not read where the file said: the answers are not to be
  // trusted, and the file is read through qpdf instead.
  virtual bool failed() const = 0;
  virtual bool straight() const = 0;
};

namespace {

// The file through qpdf, whose objects are read as asked for.
struct QpdfSource {
  using Handle = QPDFObjectHandle;
  static constexpr bool kStraight = false;

  std::shared_ptr<const HeldBytes> bytes;
  std::optional<std::string> password;
  std::unique_ptr<QPDF> qpdf;

  static std::expected<std::unique_ptr<QpdfSource>, std::string> read(
      std::shared_ptr<const HeldBytes> bytes, const std::optional<std::string>& password) {
    try {
      auto qpdf = std::make_unique<QPDF>();
      auto logger = QPDFLogger::create();
      logger->setInfo(logger->discard());
      logger->setWarn(logger->discard());
      logger->setError(logger->discard());
      qpdf->setLogger(logger);
      qpdf->setSuppressWarnings(true);
      qpdf->setAttemptRecovery(true);
      qpdf->processMemoryFile("document", reinterpret_cast<const char*>(bytes->data()), bytes->size(),
                              password ? password->c_str() : "");
      return std::unique_ptr<QpdfSource>(new QpdfSource{std::move(bytes), password, std::move(qpdf)});
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  std::unique_ptr<QpdfSource> again() const {
    auto fresh = read(bytes, password);
    return fresh ? std::move(*fresh) : nullptr;
  }
  Handle root() { return qpdf->getRoot(); }
  Handle object(QPDFObjGen id) { return qpdf->getObject(id); }
  bool failed() const { return false; }
  static Handle page_resources(Handle page) {
    return QPDFPageObjectHelper(page).getAttribute("/Resources", false);
  }
};

// The file read straight, object by object, by our own reader.
struct StraightSource {
  using Handle = FileObject;
  static constexpr bool kStraight = true;

  std::unique_ptr<FileObjects> objects;

  std::unique_ptr<StraightSource> again() const {
    return std::unique_ptr<StraightSource>(new StraightSource{objects->again()});
  }
  Handle root() { return objects->root(); }
  Handle object(QPDFObjGen id) { return objects->object(id); }
  bool failed() const { return objects->failed(); }
  // The page's resources, or the nearest of its ancestors' (as qpdf's page
  // helper finds them).
  static Handle page_resources(Handle page) {
    Handle node = page;
    Handle found = node.getKey("/Resources");
    std::set<QPDFObjGen> seen;
    while (found.isNull() && node.hasKey("/Parent")) {
      seen.insert(node.getObjGen());
      node = node.getKey("/Parent");
      if (seen.count(node.getObjGen())) break;
      found = node.getKey("/Resources");
    }
    return found;
  }
};

// The same estimate over either reader: `Source` reads the file afresh
// (read, again), finds its catalog and its objects by number, and names
// the handle type.
template <class Source>
struct Walker final : WorkEstimate::Impl {
  using Handle = typename Source::Handle;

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

  using Cost = PageCost;

  std::unique_ptr<Source> source;
  // Pages estimated since qpdf last read the file. qpdf keeps every object
  // it reads until it is destroyed: read through once, a manual of
  // thousands of pages grew the heap by 220 MB, and on a virtual machine
  // the first touch of each new 4 KiB of it cost more than the estimate's
  // own work. Read afresh every so many pages, the heap takes its blocks
  // from memory the last reading gave back.
  size_t pages_this_reading = 0;
  size_t readings = 1;
  static constexpr size_t kPagesPerReading = 256;
  std::map<QPDFObjGen, Handle> resources;  // by owner
  std::map<QPDFObjGen, Handle> streams;    // form streams by id
  std::map<Scope, StreamWork> scanned;
  std::map<std::pair<Scope, int>, Cost> form_work;  // by scope and nesting depth
  // Images and font programs drawn, with their decoded bytes once measured.
  struct OnceStream {
    Handle stream;
    bool image = false;
  };
  std::map<QPDFObjGen, OnceStream> once_streams;
  // The decoded bytes of every image and font program measured, by number,
  // kept across readings: the same fonts are drawn on most pages of a book.
  std::map<QPDFObjGen, uint64_t> once_measured;
  size_t measured = 0;  // streams measured (each once)
  std::set<QPDFObjGen> once_images;  // which of those met are images
  // A page's cost before its images and font programs, and those it draws.
  struct PagePart {
    Cost drawn;
    std::set<QPDFObjGen> once;
  };
  std::map<size_t, PagePart> page_parts;
  std::map<size_t, Cost> page_costs;
  std::map<std::pair<QPDFObjGen, int>, uint64_t> field_work;

  // The page tree walked in order as far as the pages asked for, by the one
  // walk of a page tree under the rules PDFium walks by to find a page: each
  // page (a kid without /Kids) in turn, a kid that is no dictionary standing
  // for a page that does not load, a node listing itself passed over, a
  // node listed twice walked twice. The first page reads only the nodes on
  // its way, not the whole tree (thousands of pages, and the objects stored
  // with them); a later one the pages before it, once.
  using Tree = model::KidsTree<Handle, QPDFObjGen>;
  // Nodes this deep, or more pages than this, end the walk, as they end
  // PDFium's.
  static constexpr size_t kMaxPageLevel = 1024;
  static constexpr size_t kMaxPages = 1 << 20;
  using TreeWalk = model::PageTreeWalker<Tree, kMaxPageLevel, false>;

  // Meets the pages of the walk until more than `wanted` are met.
  struct PagesMet {
    Walker& walker;
    size_t wanted;
    bool ended = false;  // a limit was reached: nothing more is met

    bool page(Handle kid, typename Tree::Node&) { return take(std::move(kid)); }
    bool passed(Handle, model::PassedKid why) {
      if (why == model::PassedKid::neither) return take(Handle::newNull());
      if (why == model::PassedKid::too_deep) ended = true;
      return !ended;  // a node listing itself is passed over
    }
    bool enter(const Handle* kid, const typename Tree::Node& node) {
      if (kid == nullptr) {
        // A root without kids is the one page, as PDFium takes it.
        if (!node.kids.isArray()) return take(node.dict);
      } else if (!Handle(*kid).isIndirect()) {
        walker.walk_has_direct = true;
      }
      return true;
    }
    bool leave(const typename Tree::Node&) { return true; }
    bool take(Handle page) {
      if (walker.met.size() >= kMaxPages) {
        ended = true;
        return false;
      }
      walker.meet(std::move(page));
      return walker.met.size() <= wanted;
    }
  };

  Tree tree;
  std::optional<TreeWalk> walk;  // none before the first page is asked for
  std::vector<Handle> met;  // the pages met so far, in order
  // Their numbers, by which a new reading finds them again (none for a
  // kid that is no dictionary), and how many of `met` are yet to be found
  // again in the current reading.
  std::vector<QPDFObjGen> met_ids;
  // A node or page of the walk written inline in its parent: it cannot be
  // found again by its number in a new reading, so the reading is kept.
  bool walk_has_direct = false;

  // Lets go of every object read so far and reads the file again, keeping
  // the verdicts and the place the walk of the page tree has reached (its
  // nodes and pages found again by number). Nothing is let go where that
  // place cannot be found again or the file does not read again.
  void read_again() {
    if (walk_has_direct) return;
    std::unique_ptr<Source> fresh = source->again();
    if (!fresh) return;
    // Every handle into the old reading goes before it does.
    if (walk) walk->let_go_of_nodes();
    met.clear();
    resources.clear();
    streams.clear();
    scanned.clear();
    form_work.clear();
    once_streams.clear();
    source = std::move(fresh);
    pages_this_reading = 0;
    ++readings;
    try {
      if (walk) {
        walk->read_nodes_again([&](size_t level, const std::optional<QPDFObjGen>& id) {
          // The root is found as the walk first found it, inline or not.
          return Tree::node(level == 0 ? source->root().getKey("/Pages") : source->object(*id));
        });
      }
      // Pages met before are found again when asked for: a reading does
      // not read them all.
      met.resize(met_ids.size());
    } catch (const std::exception&) {
      if (walk) walk->end();
    }
  }

  std::optional<Handle> page_object(size_t index) {
    try {
      if (!walk) {
        Handle root = source->root().getKey("/Pages");
        walk.emplace(tree, Tree::node(root), Tree::id(root));
        if (!root.isDictionary()) walk->end();
      }
      if (met.size() <= index && !walk->ended()) {
        PagesMet visitor{*this, index};
        walk->run(visitor);
        if (visitor.ended) walk->end();
      }
    } catch (const std::exception&) {
      if (walk) walk->end();
    }
    if (index >= met.size()) return std::nullopt;
    Handle& page = met[index];
    try {
      if (!page.isInitialized()) {
        page = met_ids[index].isIndirect() ? source->object(met_ids[index]) : Handle::newNull();
      }
      if (!page.isDictionary()) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return page;
  }

  // A page met by the walk (a null for a kid that is no dictionary).
  void meet(Handle page) {
    if (page.isDictionary() && !page.isIndirect()) walk_has_direct = true;
    met_ids.push_back(page.isIndirect() ? page.getObjGen() : QPDFObjGen());
    met.push_back(std::move(page));
  }

  // The page count PDFium gives: the root's /Count where it is a plausible
  // one, else the pages a walk of the whole tree meets.
  size_t page_count() {
    try {
      Handle count = source->root().getKey("/Pages").getKey("/Count");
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
  static bool decode(Handle stream, std::string& out) {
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
  void scan_content(const std::string& content, Handle res, QPDFObjGen res_owner, StreamWork& work) {
    ContentScanner scanner(content);
    std::string name;  // the last name among the current operator's operands
    // What each named resource drew, looked up once: a page shows text in
    // a few fonts with hundreds of Tf, and each lookup walks qpdf's objects.
    std::map<std::string, std::optional<Scope>, std::less<>> forms_named;  // Do: the form drawn, if one
    std::set<std::string, std::less<>> named_once;  // other operators: op and name, counted once anyway
    std::string key;
    for (;;) {
      const ContentScanner::Token token = scanner.next();
      if (token.kind == ContentScanner::Kind::end) break;
      if (token.kind == ContentScanner::Kind::name) {
        name = scanner.name();
        continue;
      }
      if (token.kind != ContentScanner::Kind::word) continue;
      work.operators += 1;
      const std::string_view op = token.text;
      if (op == "ID") {
        scanner.skip_inline_image();
      } else if (!name.empty()) {
        if (op == "Do") {
          auto known = forms_named.find(name);
          if (known == forms_named.end()) {
            known = forms_named.emplace(name, draw_named_xobject(res, res_owner, name, work)).first;
          }
          if (known->second) work.forms[*known->second] += 1;
        } else {
          key.assign(op);
          key.push_back('\0');
          key.append(name);
          if (named_once.insert(key).second) add_named_content(std::string(op), res, res_owner, name, work);
        }
      }
      name.clear();
    }
  }

  // The XObject a Do draws: a form (each use parsed anew, so the caller
  // counts every use of the scope answered) or an image (decoded once).
  std::optional<Scope> draw_named_xobject(Handle res, QPDFObjGen res_owner, const std::string& name,
                                          StreamWork& work) {
    if (!res.isDictionary()) return std::nullopt;
    Handle group = res.getKey("/XObject");
    Handle xobject = group.isDictionary() ? group.getKey(name) : Handle::newNull();
    if (!xobject.isStream()) return std::nullopt;
    Handle subtype = xobject.getDict().getKey("/Subtype");
    if (subtype.isNameAndEquals("/Form")) return scope_of(xobject, res, res_owner);
    if (subtype.isNameAndEquals("/Image")) add_once(xobject, true, work);
    return std::nullopt;
  }

  // Content that another operator draws through a named resource: a tiling
  // pattern, a soft mask's group, or the glyph procedures of a Type 3 font
  // (each parsed once, so counted once), and the programs of other fonts.
  void add_named_content(const std::string& op, Handle res, QPDFObjGen res_owner, const std::string& name,
                         StreamWork& work) {
    if (!res.isDictionary()) return;
    auto entry = [&](const char* category) {
      Handle group = res.getKey(category);
      return group.isDictionary() ? group.getKey(name) : Handle::newNull();
    };
    auto once = [&](Handle stream, Handle context, QPDFObjGen owner) {
      uint64_t& uses = work.forms[scope_of(stream, context, owner)];
      uses = std::max<uint64_t>(uses, 1);
    };
    if (op == "scn" || op == "SCN") {
      Handle pattern = entry("/Pattern");
      if (pattern.isStream()) once(pattern, res, res_owner);  // shadings are dictionaries
    } else if (op == "gs") {
      Handle state = entry("/ExtGState");
      Handle mask = state.isDictionary() ? state.getKey("/SMask") : Handle::newNull();
      Handle group = mask.isDictionary() ? mask.getKey("/G") : Handle::newNull();
      if (group.isStream()) once(group, res, res_owner);
    } else if (op == "Tf") {
      Handle font = entry("/Font");
      if (!font.isDictionary()) return;
      if (!font.getKey("/Subtype").isNameAndEquals("/Type3")) {
        add_font_program(font, work);
        return;
      }
      Handle procs = font.getKey("/CharProcs");
      if (!procs.isDictionary()) return;
      // The font's own resources, when it has them, are owned by the font
      // (or, for a font written inline, by each glyph procedure).
      Handle font_res = font.getKey("/Resources");
      bool own = font_res.isDictionary();
      for (const auto& key : procs.getKeys()) {
        Handle proc = procs.getKey(key);
        if (!proc.isStream()) continue;
        QPDFObjGen owner = !own ? res_owner : font.isIndirect() ? font.getObjGen() : proc.getObjGen();
        once(proc, own ? font_res : res, owner);
      }
    }
  }

  void add_once(Handle stream, bool image, StreamWork& work) {
    QPDFObjGen id = stream.getObjGen();
    once_streams.emplace(id, OnceStream{stream, image});
    if (image) once_images.insert(id);
    work.decoded_once.insert(id);
  }

  // The embedded program of a font (of a composite font's descendant).
  void add_font_program(Handle font, StreamWork& work) {
    Handle descendants = font.getKey("/DescendantFonts");
    if (descendants.isArray() && descendants.getArrayNItems() > 0 && descendants.getArrayItem(0).isDictionary()) {
      font = descendants.getArrayItem(0);
    }
    Handle descriptor = font.getKey("/FontDescriptor");
    if (!descriptor.isDictionary()) return;
    for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
      Handle program = descriptor.getKey(key);
      if (program.isStream()) add_once(program, false, work);
    }
  }

  // An image or font program a page drew, found again by its number when
  // it was met in an earlier reading.
  const OnceStream& once_stream(QPDFObjGen id) {
    if (auto it = once_streams.find(id); it != once_streams.end()) return it->second;
    return once_streams.emplace(id, OnceStream{source->object(id), once_images.count(id) > 0}).first->second;
  }

  uint64_t once_bytes(QPDFObjGen id) {
    if (auto known = once_measured.find(id); known != once_measured.end()) return known->second;
    const OnceStream& once = once_stream(id);
    const uint64_t bytes = once.image ? image_decoded_bytes(once.stream, kMaxPageDecodedBytes)
                                      : decoded_length(once.stream, kMaxPageDecodedBytes);
    ++measured;
    once_measured.emplace(id, bytes);
    return bytes;
  }

  // At least once_bytes, known without decoding where it can be: a font
  // program's bound. Images are measured by their dictionaries, cheaply.
  uint64_t once_most(QPDFObjGen id) {
    if (auto known = once_measured.find(id); known != once_measured.end()) return known->second;
    const OnceStream& once = once_stream(id);
    if (!once.image) {
      if (std::optional<uint64_t> bound = decoded_length_bound(once.stream)) return *bound;
    }
    return once_bytes(id);
  }

  // The scope a form is drawn in from a context with resources `res`.
  Scope scope_of(Handle form, Handle res, QPDFObjGen res_owner) {
    QPDFObjGen id = form.getObjGen();
    streams.emplace(id, form);
    Handle own = form.getDict().getKey("/Resources");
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
  // reaches, each once.
  std::set<QPDFObjGen> once_drawn(const StreamWork& page) {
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
    return drawn;
  }

  const Cost& page_cost(size_t index) {
    if (auto it = page_costs.find(index); it != page_costs.end()) return it->second;
    const PagePart& part = page_part(index);
    Cost total = part.drawn;
    if (total.work != kUnbounded) {
      uint64_t once = 0;
      for (QPDFObjGen id : part.once) {
        once = add_work(once, once_bytes(id));
        if (once > kMaxPageDecodedBytes) break;
      }
      total.bytes = add_work(total.bytes, once);
    }
    return page_costs[index] = total;
  }

  // Whether page_work is within `max_work` and page_decoded_bytes within
  // `max_bytes` (at most kMaxPageDecodedBytes), decoding no font program
  // where the bounds on them already keep the page within: a search asks
  // this of every page, and inflating each font only to learn that it is
  // small was a good part of its cost.
  bool page_within(size_t index, uint64_t max_work, uint64_t max_bytes) {
    if (auto it = page_costs.find(index); it != page_costs.end()) {
      return it->second.work <= max_work && it->second.bytes <= max_bytes;
    }
    const PagePart& part = page_part(index);
    if (part.drawn.work > max_work) return false;
    if (part.drawn.bytes > max_bytes) return false;
    uint64_t most = part.drawn.bytes;
    for (QPDFObjGen id : part.once) {
      most = add_work(most, once_most(id));
      if (most > max_bytes) break;
    }
    if (most <= max_bytes) return true;
    return page_cost(index).bytes <= max_bytes;
  }

  // The page's own content and forms scanned, its images and font
  // programs found but not measured. The objects they name stay in this
  // reading until the page's cost is reached.
  const PagePart& page_part(size_t index) {
    if (auto it = page_parts.find(index); it != page_parts.end()) return it->second;
    if (++pages_this_reading > kPagesPerReading) read_again();
    const std::optional<Handle> found = page_object(index);
    if (!found) return page_parts[index];
    Handle page = *found;
    QPDFObjGen owner = page.getObjGen();
    StreamWork work;
    try {
      Handle res = Source::page_resources(page);
      resources.emplace(owner, res);
      std::string content;
      Handle contents = page.getKey("/Contents");
      std::vector<Handle> content_streams;
      if (contents.isArray()) {
        for (int i = 0; i < contents.getArrayNItems(); ++i) content_streams.push_back(contents.getArrayItem(i));
      } else {
        content_streams.push_back(contents);
      }
      for (auto& stream : content_streams) {
        if (stream.isStream()) {
          decode(stream, content);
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
    PagePart part{{work.unbounded ? kUnbounded : work.operators, work.decoded}, {}};
    add_children(work, 1, part.drawn);
    if (part.drawn.work != kUnbounded) part.once = once_drawn(work);
    return page_parts[index] = std::move(part);
  }

  // Annotations are drawn with the page: each normal appearance is a form.
  void add_appearances(Handle page, StreamWork& work) {
    Handle annots = page.getKey("/Annots");
    if (!annots.isArray()) return;
    Handle none = Handle::newDictionary();
    QPDFObjGen none_owner;  // the empty id: no resources
    resources.emplace(none_owner, none);
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
      Handle annot = annots.getArrayItem(i);
      if (!annot.isDictionary()) continue;
      Handle ap = annot.getKey("/AP");
      if (!ap.isDictionary()) continue;
      Handle normal = ap.getKey("/N");
      std::vector<Handle> forms;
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

  uint64_t field_size(Handle field, int depth) {
    if (depth > kMaxExpansionDepth || !field.isDictionary()) return 0;
    QPDFObjGen id = field.getObjGen();
    bool indirect = field.isIndirect();
    auto key = std::make_pair(id, depth);
    if (indirect) {
      if (auto it = field_work.find(key); it != field_work.end()) return it->second;
    }
    uint64_t total = 1;
    Handle kids = field.getKey("/Kids");
    if (kids.isArray()) {
      for (int i = 0; i < kids.getArrayNItems() && total != kUnbounded; ++i) {
        total = add_work(total, field_size(kids.getArrayItem(i), depth + 1));
      }
    }
    if (indirect) field_work.emplace(key, total);
    return total;
  }

  uint64_t field_tree_size() {
    try {
      Handle form = source->root().getKey("/AcroForm");
      if (!form.isDictionary()) return 0;
      Handle fields = form.getKey("/Fields");
      if (!fields.isArray()) return 0;
      uint64_t total = 0;
      for (int i = 0; i < fields.getArrayNItems() && total != kUnbounded; ++i) {
        total = add_work(total, field_size(fields.getArrayItem(i), 1));
      }
      return total;
    } catch (const std::exception&) {
      return 0;
    }
  }

  size_t count_pages() override { return page_count(); }
  size_t met_pages() const override { return met.size(); }
  size_t reading_count() const override { return readings; }
  PageCost cost(size_t index) override { return page_cost(index); }
  bool within(size_t index, uint64_t max_work, uint64_t max_bytes) override {
    return page_within(index, max_work, max_bytes);
  }
  size_t measured_count() const override { return measured; }
  uint64_t fields() override { return field_tree_size(); }
  bool failed() const override { return source->failed(); }
  bool straight() const override { return Source::kStraight; }
};

}  // namespace

WorkEstimate::WorkEstimate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WorkEstimate::~WorkEstimate() = default;

std::expected<std::unique_ptr<WorkEstimate>, std::string> WorkEstimate::open(
    std::shared_ptr<const HeldBytes> bytes, const std::optional<std::string>& password, Reader reader) {
  if (reader == Reader::straight_where_it_can) {
    if (std::unique_ptr<FileObjects> objects = FileObjects::open(bytes)) {
      auto walker = std::make_unique<Walker<StraightSource>>();
      walker->source.reset(new StraightSource{std::move(objects)});
      auto estimate = std::unique_ptr<WorkEstimate>(new WorkEstimate(std::move(walker)));
      estimate->bytes_ = std::move(bytes);
      estimate->password_ = password;
      return estimate;
    }
  }
  auto source = QpdfSource::read(std::move(bytes), password);
  if (!source) return std::unexpected(source.error());
  auto walker = std::make_unique<Walker<QpdfSource>>();
  walker->source = std::move(*source);
  return std::unique_ptr<WorkEstimate>(new WorkEstimate(std::move(walker)));
}

template <class Answer>
auto WorkEstimate::answer(Answer ask) {
  auto answered = ask(*impl_);
  if (impl_->failed() && bytes_) {
    // The file does not read straight after all: every answer comes from
    // qpdf's reading from here on.
    auto source = QpdfSource::read(std::move(bytes_), password_);
    if (source) {
      auto walker = std::make_unique<Walker<QpdfSource>>();
      walker->source = std::move(*source);
      impl_ = std::move(walker);
      answered = ask(*impl_);
    }
    bytes_.reset();
  }
  return answered;
}

size_t WorkEstimate::page_count() {
  return answer([](Impl& impl) { return impl.count_pages(); });
}

size_t WorkEstimate::pages_met() const { return impl_->met_pages(); }

size_t WorkEstimate::readings() const { return impl_->reading_count(); }

bool WorkEstimate::reads_straight() const { return impl_->straight(); }

uint64_t WorkEstimate::page_work(size_t index) {
  return answer([index](Impl& impl) { return impl.cost(index).work; });
}

uint64_t WorkEstimate::page_decoded_bytes(size_t index) {
  return answer([index](Impl& impl) { return impl.cost(index).bytes; });
}

bool WorkEstimate::page_within(size_t index, uint64_t max_work, uint64_t max_bytes) {
  return answer([&](Impl& impl) { return impl.within(index, max_work, max_bytes); });
}

size_t WorkEstimate::streams_measured() const { return impl_->measured_count(); }

uint64_t WorkEstimate::field_tree_size() {
  return answer([](Impl& impl) { return impl.fields(); });
}

}  // namespace qv
