#include "pdf/model/repair.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include "pdf/model/file_text.h"
#include "pdf/model/helpers.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "pdf/model/security_handler.h"
#include "pdf/model/stream_compress.h"

namespace qv::model {

namespace {

std::optional<QpdfProbe> probe_file_object_by_object(std::optional<LazyFile>& file, std::span<const uint8_t> bytes,
                                                     bool walk_pages, ObjectModel* whole) {
  if (!file || !file->places_every_object()) return std::nullopt;
  auto resolve = [&](const Object* value) -> std::optional<Object> {
    if (!value) return std::nullopt;
    if (const auto id = value->as_reference()) return file->read(*id);
    return *value;
  };
  const std::optional<Object> catalog = resolve(file->trailer().get("Root"));
  const Dictionary* root = catalog ? catalog->as_dict() : nullptr;
  // qpdf warns of a catalog without its type, and the open reads the file
  // through qpdf's repair then.
  if (!root || !has_type(*root, "Catalog")) return std::nullopt;
  const std::optional<Object> pages = resolve(root->get("Pages"));
  const Dictionary* tree = pages ? pages->as_dict() : nullptr;
  const std::optional<Object> count = tree ? resolve(tree->get("Count")) : std::nullopt;
  const std::optional<int64_t> counted = count ? count->as_integer() : std::nullopt;
  const std::optional<Object> root_kids = tree ? resolve(tree->get("Kids")) : std::nullopt;
  const Array* kids = root_kids ? root_kids->as_array() : nullptr;
  // A /Count the tree cannot hold is walked by qpdf, whose walk the caller
  // takes then.
  if (!counted || !count_can_hold(*counted, kids ? kids->items.size() : 0, size_t(file->highest_number()) + 1)) {
    return std::nullopt;
  }
  QpdfProbe probe;
  probe.opened = true;
  probe.page_count = static_cast<size_t>(*counted);
  probe.tree_pages = probe.page_count;
  if (const std::optional<Object> metadata = resolve(root->get("Metadata"))) {
    if (const Stream* stream = metadata->as_stream()) {
      const std::optional<Object> filter = resolve(stream->dict.get("Filter"));
      probe.metadata_at_risk = filter && !filter->is_null();
    }
  }
  probe.nonzero_generations = file->has_nonzero_generation();
  if (walk_pages) {
    // qpdf's walk meets every object packed with the tree's, and the damage
    // there: every object of the file is read instead, and the tree must be
    // one that every reader walks alike, page for page.
    const std::optional<PageTree> walked = read_page_tree(*file, false);
    if (!walked || !walked->regular) return std::nullopt;
    std::optional<ObjectModel> every = read_straight_file(*file, bytes);
    if (!every) return std::nullopt;
    probe.pages_walked = true;
    probe.page_count = walked->pages.size();
    probe.tree_pages = probe.page_count;
    if (whole) *whole = std::move(*every);
  }
  if (file->failed()) return std::nullopt;
  return probe;
}

// qpdf looks for startxref this near the end of the file, and repairs a
// file where it finds none there.
constexpr size_t kStartxrefWindow = 1024;

// The probe of an open (no walk) of an unencrypted file, read object by
// object, where nothing on the way to its catalog is what qpdf warns of and
// repairs: the file begins with its header and ends with its startxref, its
// trailer's /Size is one more than the highest number it holds, no section
// is written loosely (LazyFile::loose_section), and the sections and the objects
// read (trailer, catalog, page tree root, metadata) hold no key twice and
// no name qpdf reads in its own way. qpdf's reading of the cross-reference
// would then tell nothing more, and costs as much as PDFium's own reading
// of it; the walk for damage elsewhere waits for the first save or model
// read, as it does for a catalog packed among many objects.
std::optional<QpdfProbe> probe_sound_catalog(std::span<const uint8_t> bytes, std::shared_ptr<const void> keeper) {
  if (!as_text(bytes).starts_with("%PDF-")) return std::nullopt;
  const std::optional<StartXref> startxref = find_startxref(bytes);
  if (!startxref || startxref->at + kStartxrefWindow < bytes.size()) return std::nullopt;
  const std::optional<FileTail> tail = read_file_tail(bytes);
  if (!tail) return std::nullopt;
  std::optional<LazyFile> file = LazyFile::open(bytes, std::move(keeper));
  if (!file || file->loose_section() || tail->xref_size != uint64_t(file->highest_number()) + 1) {
    return std::nullopt;
  }
  std::optional<QpdfProbe> probe = probe_file_object_by_object(file, bytes, false, nullptr);
  if (!probe) return std::nullopt;
  auto read = [&](const Object* value) -> std::optional<Object> {
    if (!value) return std::nullopt;
    if (const auto id = value->as_reference()) return file->read(*id, false);
    return *value;
  };
  const std::optional<Object> catalog = read(file->trailer().get("Root"));
  const Dictionary* root = catalog ? catalog->as_dict() : nullptr;
  if (!root || !holds_plain_names(Object(file->trailer())) || !holds_plain_names(*catalog)) return std::nullopt;
  for (const char* key : {"Pages", "Metadata"}) {
    const std::optional<Object> entry = read(root->get(key));
    if (entry && !holds_plain_names(*entry)) return std::nullopt;
  }
  if (file->failed() || file->repeated_key()) return std::nullopt;
  return probe;
}

}  // namespace

std::optional<QpdfProbe> probe_object_by_object(std::span<const uint8_t> bytes, bool walk_pages, ObjectModel* whole,
                                                std::shared_ptr<const void> keeper) {
  std::optional<LazyFile> file = LazyFile::open(bytes, std::move(keeper));
  return probe_file_object_by_object(file, bytes, walk_pages, whole);
}

QpdfProbe probe_structure(std::span<const uint8_t> bytes, const std::optional<std::string>& password,
                          bool walk_pages, std::optional<ObjectModel>* whole, std::shared_ptr<const void> keeper) {
  const std::string* given = password ? &*password : nullptr;
  ObjectModel read_whole;
  // A walk that hands on the whole model reads every object straight first:
  // where the file reads so, that is the walk and the model in one pass
  // (qpdf would walk the tree, then read every object again for the model).
  const bool straight_first = walk_pages && whole && !given;
  if (straight_first) {
    if (std::optional<QpdfProbe> read = probe_object_by_object(bytes, true, &read_whole, keeper)) {
      *whole = std::move(read_whole);
      return std::move(*read);
    }
  }
  if (!walk_pages && !given) {
    if (std::optional<QpdfProbe> read = probe_sound_catalog(bytes, keeper)) return std::move(*read);
  }
  QpdfProbe probe = probe_with_qpdf(bytes.data(), bytes.size(), given, walk_pages, kManyPackedObjects);
  if (!probe.catalog_not_read) return probe;
  // A walk that read straight first has tried the single-object reader.
  if (!straight_first) {
    if (std::optional<QpdfProbe> read = probe_object_by_object(bytes, walk_pages, &read_whole, std::move(keeper))) {
      if (whole && read->pages_walked) *whole = std::move(read_whole);
      return std::move(*read);
    }
  }
  return probe_with_qpdf(bytes.data(), bytes.size(), given, walk_pages);
}

namespace {

// A form XObject's dictionary standing where a stream belongs: what is left
// of a stream written inside another object.
bool is_stream_dictionary_without_stream(const Object& object) {
  const Dictionary* dict = object.as_dict();
  if (!dict) return false;
  const Object* subtype = dict->get("Subtype");
  return dict->has("Length") && subtype && subtype->is_name("Form");
}

// An appearance whose stream was written inside the annotation comes out of
// the repair as its bare dictionary. With /Length 0 nothing was lost: it is
// an empty form, and it becomes one again, so that readers draw nothing for
// the annotation as they did from the damaged file (a reader that met the
// bare dictionary would take it for a set of states and draw its own icon
// over the page). One whose data the repair lost is dropped, so that readers
// draw the annotation as they would without it.
void repair_appearances(ObjectModel& model, Dictionary& annot) {
  Object* ap = annot.get_mut("AP");
  Dictionary* appearances = ap ? ap->as_dict() : nullptr;
  if (!appearances) return;
  for (const char* key : {"N", "R", "D"}) {
    Object* entry = appearances->get_mut(key);
    if (!entry || !is_stream_dictionary_without_stream(*entry)) continue;
    const Object* length = entry->as_dict()->get("Length");
    if (length->as_integer() && *length->as_integer() == 0) {
      Dictionary dict = *entry->as_dict();
      dict.remove("Length");
      *entry = Object(model.add_object(Object(new_stream(std::move(dict), StreamData()))));
    } else {
      appearances->remove(key);
    }
  }
  if (appearances->empty()) annot.remove("AP");
}

}  // namespace

void repair_broken_appearances(ObjectModel& model) {
  std::vector<ObjectId> pages;
  for (const auto& [id, object] : model.objects) {
    const Dictionary* dict = object.as_dict();
    const Object* type = dict ? dict->get("Type") : nullptr;
    if (type && type->is_name("Page")) pages.push_back(id);
  }
  for (ObjectId page : pages) {
    Object* annots = model.get_mut(page)->as_dict()->get_mut("Annots");
    if (!annots) continue;
    if (auto ref = annots->as_reference()) annots = model.get_mut(*ref);
    Array* items = annots ? annots->as_array() : nullptr;
    if (!items) continue;
    for (Object& item : items->items) {
      Object* annot = &item;
      if (auto ref = item.as_reference()) annot = model.get_mut(*ref);
      if (Dictionary* dict = annot ? annot->as_dict() : nullptr) repair_appearances(model, *dict);
    }
  }
}

void zero_generations(ObjectModel& model) {
  std::map<ObjectId, Object> objects;
  for (auto& [id, object] : model.objects) objects.emplace_hint(objects.end(), ObjectId{id.number, 0}, std::move(object));
  model.objects = std::move(objects);
  redirect_references(model, [&model](ObjectId id) -> std::optional<ObjectId> {
    const ObjectId zero{id.number, 0};
    if (id.generation == 0 || !model.objects.contains(zero)) return std::nullopt;
    return zero;
  });
  if (model.security && model.security->encrypt_id) model.security->encrypt_id->generation = 0;
}

std::expected<std::vector<uint8_t>, std::string> rewrite_through_model(std::span<const uint8_t> bytes,
                                                                       const std::optional<std::string>& password) {
  auto model = read_pdf(bytes, password);
  if (!model) return std::unexpected(model.error());
  zero_generations(*model);
  repair_broken_appearances(*model);
  if (model->security) {
    repair_perms(*model->security);
    repair_key_length(*model->security);
  }
  return write_pdf(*model);
}

std::expected<EmptyPasswordRewrite, std::string> rewrite_for_empty_owner_password(std::span<const uint8_t> bytes) {
  auto model = read_pdf(bytes, std::nullopt);
  if (!model) return std::unexpected(model.error());
  if (!model->security) return std::unexpected(std::string("the file is not encrypted"));
  auto original = admit_empty_user_password(*model->security, model->trailer);
  if (!original) return std::unexpected(std::string("the empty password is not the owner password alone"));
  repair_broken_appearances(*model);
  repair_perms(*model->security);
  const SecurityState& state = *model->security;
  EmptyPasswordRewrite out{{}, std::move(*original), PasswordEntries{state.u, state.ue, state.o, state.oe}};
  auto written = write_pdf(*model);
  if (!written) return std::unexpected(written.error());
  out.bytes = std::move(*written);
  return out;
}

namespace {

// Sets the model's password entries (its security state and encryption
// dictionary) to `to` where they are `from`; true when they were. The file
// key stays, so the objects need nothing else.
bool replace_password_entries(ObjectModel& model, const PasswordEntries& from, const PasswordEntries& to) {
  SecurityState* state = model.security ? &*model.security : nullptr;
  if (!state || PasswordEntries{state->u, state->ue, state->o, state->oe} != from) return false;
  state->u = to.u;
  state->ue = to.ue;
  state->o = to.o;
  state->oe = to.oe;
  for (const auto& [key, value] :
       {std::pair<const char*, const std::string*>{"U", &to.u}, {"UE", &to.ue}, {"O", &to.o}, {"OE", &to.oe}}) {
    state->encrypt_dictionary.set(key, Object::string(*value, StringForm::hex));
  }
  return true;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> restore_password_entries(std::vector<uint8_t> bytes,
                                                                          const PasswordEntries& original,
                                                                          const PasswordEntries& written) {
  auto model = read_pdf(bytes, std::nullopt);
  if (!model) return std::unexpected(model.error());
  if (!replace_password_entries(*model, written, original)) return bytes;
  return write_pdf(*model);
}

namespace {

// Most empty pages a rebuilt tree adds in place of pages nobody can load: a
// damaged /Count of millions makes no document of millions of pages.
constexpr size_t kMostStandInPages = 64;

}  // namespace

std::expected<std::vector<uint8_t>, std::string> rewrite_with_flat_page_tree(std::span<const uint8_t> bytes,
                                                                             const std::optional<std::string>& password,
                                                                             const std::vector<bool>& loadable) {
  auto model = read_pdf(bytes, password);
  if (!model) return std::unexpected(model.error());
  const Object* root_entry = model->trailer.get("Root");
  const Dictionary* catalog = root_entry ? dereference(*model, *root_entry).as_dict() : nullptr;
  const Object* pages_entry = catalog ? catalog->get("Pages") : nullptr;
  const std::optional<ObjectId> root = pages_entry ? pages_entry->as_reference() : std::nullopt;
  if (!root || !model->get(*root) || !model->get(*root)->as_dict()) {
    return std::unexpected(std::string("the catalog has no page tree to rebuild"));
  }

  // The page dictionaries the tree reaches. Anything else it holds that
  // is not just lost (a kid of another kind, a page that is no dictionary)
  // may be content PDFium does not show: the tree is then left as it is.
  const PageTreeWalk walk = walk_page_tree(*model);
  if (walk.skipped > 0) return std::unexpected(std::string("the page tree holds kids that are neither pages nor nodes"));
  std::vector<ObjectId> found;
  std::set<ObjectId> reached;
  for (ObjectId id : walk.pages) {
    const Object* object = model->get(id);
    if (object && object->as_dict()) {
      found.push_back(id);
      reached.insert(id);
    } else if (object && !object->is_null()) {
      return std::unexpected(std::string("a page of the tree is not a dictionary"));
    }
  }
  const size_t loaded = size_t(std::count(loadable.begin(), loadable.end(), true));
  std::vector<std::optional<ObjectId>> slots;  // none: an empty page
  if (loaded == loadable.size() && found.size() > loadable.size()) {
    slots.assign(found.begin(), found.end());
  } else if (loaded == found.size()) {
    // Pages nothing reaches any more, for the slots PDFium cannot load.
    std::vector<ObjectId> lost;
    for (const auto& [id, object] : model->objects) {
      const Dictionary* dict = object.as_dict();
      if (dict && !reached.count(id) && id != *root && get_name(*model, *dict, "Type") == std::optional<std::string>("Page")) {
        lost.push_back(id);
      }
    }
    size_t next_found = 0, next_lost = 0, empty = 0;
    for (bool loads : loadable) {
      if (loads) {
        slots.emplace_back(found[next_found++]);
      } else if (next_lost < lost.size()) {
        slots.emplace_back(lost[next_lost++]);
      } else {
        if (++empty > kMostStandInPages) return std::unexpected(std::string("too many pages are lost"));
        slots.emplace_back(std::nullopt);
      }
    }
  } else {
    return std::unexpected(std::string("PDFium's pages are not the tree's"));
  }

  // Each page carries what it inherited, so that it shows the same under
  // the root alone; an empty page takes the root's size, or US Letter.
  std::vector<ObjectId> kids;
  for (const std::optional<ObjectId>& slot : slots) {
    if (!slot) {
      Dictionary page{{"Type", Object::name("Page")}, {"Parent", Object(*root)}};
      if (!model->get(*root)->as_dict()->has("MediaBox")) {
        page.set("MediaBox", Object(Array{{Object::integer(0), Object::integer(0), Object::integer(612),
                                            Object::integer(792)}}));
      }
      kids.push_back(model->add_object(Object(std::move(page))));
      continue;
    }
    put_inherited_entries(*model, *slot);
    model->get_mut(*slot)->as_dict()->set("Parent", Object(*root));
    kids.push_back(*slot);
  }
  Dictionary& tree = *model->get_mut(*root)->as_dict();
  Array items;
  for (ObjectId id : kids) items.items.emplace_back(id);
  tree.set("Type", Object::name("Pages"));
  tree.set("Kids", Object(std::move(items)));
  tree.set("Count", Object::integer(int64_t(kids.size())));
  tree.remove("Parent");
  if (model->security) repair_perms(*model->security);
  return write_pdf(*model);
}

namespace {

// The largest object number a PDF may hold (ISO 32000's implementation limit).
constexpr uint64_t kLargestObjectNumber = 8'388'607;

bool is_regular(char c) { return !is_white_space(c) && std::string_view("()<>[]{}/%").find(c) == std::string_view::npos; }

// Where a catalog's dictionary says /Type /Catalog within `body`.
bool names_catalog(std::string_view body) {
  for (size_t at = body.find("/Type"); at != std::string_view::npos; at = body.find("/Type", at + 5)) {
    size_t i = at + 5;
    if (i < body.size() && is_regular(body[i])) continue;  // /TypeX
    while (i < body.size() && is_white_space(body[i])) ++i;
    if (body.substr(i, 8) == "/Catalog" && (i + 8 == body.size() || !is_regular(body[i + 8]))) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<uint8_t>> with_rebuilt_cross_reference(std::span<const uint8_t> bytes) {
  const std::string_view given = as_text(bytes);
  if (given.find("/Encrypt") != std::string_view::npos) return std::nullopt;
  std::string header;
  if (given.substr(0, std::min<size_t>(given.size(), 1024)).find("%PDF-") == std::string_view::npos) {
    header = "%PDF-1.4\n";
  }
  struct Found {
    uint64_t offset;
    uint16_t generation;
  };
  std::map<uint32_t, Found> objects;
  std::optional<uint32_t> catalog;
  for (size_t at = given.find("obj"); at != std::string_view::npos; at = given.find("obj", at + 3)) {
    // "N G obj" at the start of a line (or of the file), "obj" a word of its own.
    if (at + 3 < given.size() && is_regular(given[at + 3])) continue;
    size_t i = at;
    auto back_over = [&](bool digits) {
      const size_t end = i;
      if (digits) {
        while (i > 0 && given[i - 1] >= '0' && given[i - 1] <= '9') --i;
      } else {
        while (i > 0 && (given[i - 1] == ' ' || given[i - 1] == '\t' || given[i - 1] == '\0')) --i;
      }
      return i < end;
    };
    if (!back_over(false)) continue;
    const size_t generation_end = i;
    if (!back_over(true)) continue;
    const size_t generation_at = i;
    if (!back_over(false)) continue;
    const size_t number_end = i;
    if (!back_over(true)) continue;
    const size_t number_at = i;
    size_t line_start = number_at;
    while (line_start > 0 && (given[line_start - 1] == ' ' || given[line_start - 1] == '\t')) --line_start;
    if (line_start > 0 && given[line_start - 1] != '\n' && given[line_start - 1] != '\r') continue;
    size_t pos = number_at;
    const auto number = read_integer(given.substr(0, number_end), pos);
    pos = generation_at;
    const auto generation = read_integer(given.substr(0, generation_end), pos);
    if (!number || !generation || *number == 0 || *number > kLargestObjectNumber || *generation > 65535) continue;
    objects[uint32_t(*number)] = Found{uint64_t(number_at), uint16_t(*generation)};
    const size_t end = given.find("endobj", at);
    if (names_catalog(given.substr(at + 3, (end == std::string_view::npos ? given.size() : end) - at - 3))) {
      catalog = uint32_t(*number);
    }
  }
  if (!catalog) return std::nullopt;

  std::string tail = "\n";
  const uint64_t table_at = header.size() + bytes.size() + tail.size();
  tail += "xref\n0 1\n0000000000 65535 f \n";
  char line[32];
  for (auto it = objects.begin(); it != objects.end();) {
    auto run_end = it;
    uint32_t next = it->first;
    while (run_end != objects.end() && run_end->first == next) {
      ++run_end;
      ++next;
    }
    tail += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
    for (; it != run_end; ++it) {
      std::snprintf(line, sizeof line, "%010llu %05u n \n",
                    static_cast<unsigned long long>(it->second.offset + header.size()), unsigned(it->second.generation));
      tail += line;
    }
  }
  tail += "trailer\n<< /Size " + std::to_string(objects.rbegin()->first + 1) + " /Root " + std::to_string(*catalog) +
          " " + std::to_string(objects.at(*catalog).generation) + " R >>\nstartxref\n" + std::to_string(table_at) +
          "\n%%EOF\n";
  std::vector<uint8_t> out;
  out.reserve(header.size() + bytes.size() + tail.size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::expected<std::vector<uint8_t>, std::string> restore_metadata(std::vector<uint8_t> written,
                                                                  std::span<const uint8_t> source,
                                                                  const std::optional<std::string>& password) {
  // PDFium writes no object stream, so a file with metadata names it in
  // the clear: one that does not has none to restore, and is not read.
  const std::string_view text(reinterpret_cast<const char*>(written.data()), written.size());
  if (text.find("/Metadata") == std::string_view::npos) return written;
  auto model = read_pdf(written, password);
  if (!model) {
    // Nothing to restore from a source the loader cannot read either (a
    // file whose encryption it does not take).
    if (read_metadata_with_qpdf(source.data(), source.size(), password ? &*password : nullptr, {}).empty()) return written;
    return std::unexpected(model.error());
  }
  // PDFium's writer spoils every metadata stream, not only the catalog's
  // (those of pages, fonts and images drop their filter too).
  std::vector<ObjectId> typed;
  for (const auto& [id, object] : model->objects) {
    const Stream* stream = object.as_stream();
    const Object* type = stream ? stream->dict.get("Type") : nullptr;
    if (type && type->is_name("Metadata")) typed.push_back(id);
  }
  std::map<ObjectId, Object> originals =
      read_metadata_with_qpdf(source.data(), source.size(), password ? &*password : nullptr, typed);
  bool changed = false;
  for (auto& [id, original] : originals) {
    Object* current = model->get_mut(id);
    if (!current || !current->as_stream() || *current == original) continue;
    *current = std::move(original);
    changed = true;
  }
  if (!changed) return written;
  return write_pdf(*model);
}

namespace {

// Whether the data of a stream that names no filter is plain XML (or empty),
// as unfiltered metadata is: a byte order mark and white space may come
// first, then '<' opening a tag, a declaration or a processing
// instruction. Deflated, hex or base-85 bytes never read so ("<~" opens
// base 85).
bool reads_as_markup(std::string_view data) {
  if (data.starts_with("\xFE\xFF") || data.starts_with("\xFF\xFE")) return true;  // UTF-16
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  size_t at = 0;
  while (at < data.size() && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n' ||
                              data[at] == '\f' || data[at] == '\0')) {
    ++at;
  }
  data.remove_prefix(at);
  if (data.empty() || data.starts_with("endstream")) return true;
  if (data.size() < 2 || data[0] != '<') return false;
  const char next = data[1];
  return next == '?' || next == '!' || std::isalpha(static_cast<unsigned char>(next));
}

}  // namespace

bool has_spoiled_metadata(std::span<const uint8_t> written) {
  const std::string_view text(reinterpret_cast<const char*>(written.data()), written.size());
  for (size_t at = text.find("/Metadata"); at != std::string_view::npos; at = text.find("/Metadata", at + 9)) {
    // A value of /Type: what precedes it is "/Type" and white space.
    size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\r' || text[before - 1] == '\n')) --before;
    if (before < 5 || text.substr(before - 5, 5) != "/Type") continue;
    const size_t object = text.rfind(" obj", at);
    const size_t stream = text.find("stream", at);
    const size_t end = text.find("endobj", at);
    if (object == std::string_view::npos || stream == std::string_view::npos || stream > end) continue;
    if (text.substr(object, stream - object).find("/Filter") != std::string_view::npos) continue;
    size_t data = stream + 6;
    if (data < text.size() && text[data] == '\r') ++data;
    if (data < text.size() && text[data] == '\n') ++data;
    if (!reads_as_markup(text.substr(data, std::min(end, text.size()) - data))) return true;
  }
  return false;
}

bool declares_pdfa1(const ObjectModel& document) {
  const Object* root = document.trailer.get("Root");
  const Dictionary* catalog = root ? resolve_reference(document, *root).as_dict() : nullptr;
  const Object* metadata = catalog ? get_resolved(document, *catalog, "Metadata") : nullptr;
  const Stream* stream = metadata ? metadata->as_stream() : nullptr;
  if (!stream) return false;
  const std::vector<uint8_t> xmp = decoded_stream_content(*stream);
  const std::string_view text(reinterpret_cast<const char*>(xmp.data()), xmp.size());
  // pdfaid:part="1", pdfaid:part='1' or <pdfaid:part>1</pdfaid:part>.
  for (size_t at = text.find("pdfaid:part"); at != std::string_view::npos; at = text.find("pdfaid:part", at + 1)) {
    size_t i = at + 11;
    while (i < text.size() && (text[i] == ' ' || text[i] == '=' || text[i] == '"' || text[i] == '\'' || text[i] == '>' ||
                               text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) {
      ++i;
    }
    if (i < text.size() && text[i] == '1' && (i + 1 == text.size() || !std::isdigit(uint8_t(text[i + 1])))) return true;
  }
  return false;
}

std::expected<std::vector<uint8_t>, std::string> pack_into_object_streams(const ObjectModel& model) {
  if (model.security) return std::unexpected("an encrypted file is written without object streams");
  if (declares_pdfa1(model)) return std::unexpected("a PDF/A-1 file has no object streams");
  return write_pdf(model,
                   {.object_streams = true, .quick_compression = true, .compress_streams = true, .reachable_only = true});
}

std::expected<std::vector<uint8_t>, std::string> pack_into_object_streams(std::span<const uint8_t> bytes) {
  auto model = read_pdf(bytes, std::nullopt);
  if (!model) return std::unexpected(model.error());
  return pack_into_object_streams(*model);
}

}  // namespace qv::model
