// Reading a document through qpdf and copying every object out of it, so
// that the model stands on its own once qpdf and the input are gone. This
// file keeps to C++17, the newest mode in which every compiler we use
// accepts qpdf's headers.

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cctype>
#include <exception>
#include <optional>
#include <string_view>
#include <charconv>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "pdf/model/qpdf_reader.h"

#include "pdf/model/crypt_filters.h"
#include "pdf/model/file_text.h"
#include "pdf/model/page_tree.h"
#include "pdf/model/prune.h"
#include "pdf/model/serialize.h"
#include "pdf/model/short_key.h"

namespace qv::model {

namespace {

// Direct objects nest no deeper than this; qpdf's own parser stops earlier.
constexpr int kMaxDepth = 512;

struct LoadError {
  std::string text;
};

std::shared_ptr<QPDFLogger> silent_logger() {
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  return logger;
}

// Opens the bytes with one password. qpdf tries it as the user password and
// then as the owner password.
std::unique_ptr<QPDF> open_qpdf(const uint8_t* data, size_t size, const std::string& password) {
  auto qpdf = std::make_unique<QPDF>();
  qpdf->setLogger(silent_logger());
  qpdf->setSuppressWarnings(true);
  qpdf->setAttemptRecovery(true);
  qpdf->processMemoryFile("document", reinterpret_cast<const char*>(data), size, password.c_str());
  return qpdf;
}

float parse_real(const std::string& text) {
  std::string_view view(text);
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  float value = 0;
  auto res = std::from_chars(view.data(), view.data() + view.size(), value);
  if (res.ec != std::errc()) return 0;
  return value;
}

ObjectId id_of(const QPDFObjGen& og) {
  return ObjectId{static_cast<uint32_t>(og.getObj()), static_cast<uint16_t>(og.getGen())};
}

// "/QPDFFake1", "/QPDFFake2", ...: the keys qpdf gives values that stood
// where a key belonged.
bool is_repair_key(const std::string& key) {
  static const std::string kPrefix = "/QPDFFake";
  if (key.size() <= kPrefix.size() || key.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  for (size_t i = kPrefix.size(); i < key.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(key[i]))) return false;
  }
  return true;
}

// A name's bytes as qpdf gives them (with their '/'): qpdf reads a '#' that
// is not followed by two hex digits as the '#' it is but holds it as a NUL
// byte (it refuses a NUL written as #00), so each NUL is that '#' again.
std::string name_bytes(const std::string& name) {
  std::string bytes = name.size() > 1 ? name.substr(1) : std::string();
  for (char& c : bytes) {
    if (c == '\0') c = '#';
  }
  return bytes;
}

Object convert(QPDFObjectHandle handle, int depth);
Object convert_item(QPDFObjectHandle handle, int depth);

Dictionary convert_dictionary(QPDFObjectHandle dict, int depth) {
  Dictionary out;
  bool stray_pound = false;
  for (auto& [key, value] : dict.getDictAsMap()) {
    if (!value.isIndirect() && value.isNull()) continue;  // a null entry is an absent one
    // Keys qpdf makes up for stray values while repairing a dictionary
    // carry nothing of the file.
    if (is_repair_key(key)) continue;
    // qpdf's keys are unique; a long dictionary (a name table) must not cost
    // a lookup per key. Once a key had a stray '#', another key written with
    // #23 in its place may read the same: those are looked up.
    stray_pound = stray_pound || key.find('\0') != std::string::npos;
    if (stray_pound) {
      out.set(name_bytes(key), convert_item(value, depth + 1));
    } else {
      out.append_new(name_bytes(key), convert_item(value, depth + 1));
    }
  }
  // Held in the model while the document is open: no room kept to grow.
  out.shrink_to_fit();
  return out;
}

// An object as it stands at this place: a reference when the handle is an
// indirect one, the value otherwise.
Object convert_item(QPDFObjectHandle handle, int depth) {
  if (handle.isIndirect()) return Object(id_of(handle.getObjGen()));
  return convert(handle, depth);
}

Object convert(QPDFObjectHandle handle, int depth) {
  if (depth > kMaxDepth) throw LoadError{"objects nested too deeply"};
  switch (handle.getTypeCode()) {
    case ::ot_boolean: return Object::boolean(handle.getBoolValue());
    case ::ot_integer: return Object::integer(handle.getIntValue());
    case ::ot_real: {
      std::string text = handle.getRealValue();
      const float value = parse_real(text);
      // The text is kept so that an unchanged value is written back exactly.
      if (!is_plain_real_text(text)) text.clear();
      return Object::real(value, std::move(text));
    }
    case ::ot_name: return Object::name(name_bytes(handle.getName()));
    case ::ot_string: {
      std::string bytes = handle.getStringValue();
      StringForm form = natural_string_form(bytes);
      return Object::string(std::move(bytes), form);
    }
    case ::ot_array: {
      Array array;
      int n = handle.getArrayNItems();
      array.items.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) array.items.push_back(convert_item(handle.getArrayItem(i), depth + 1));
      return Object(std::move(array));
    }
    case ::ot_dictionary: return Object(convert_dictionary(handle, depth));
    case ::ot_stream: {
      Stream stream;
      stream.dict = convert_dictionary(handle.getDict(), depth);
      std::shared_ptr<Buffer> data = handle.getRawStreamData();
      if (data && data->getSize() > 0) {
        const auto* begin = data->getBuffer();
        stream.content.assign(begin, begin + data->getSize());
      }
      // The model holds the true length where the file may have held a
      // reference or a wrong number; the writer writes it so anyway.
      stream.dict.set("Length", Object::integer(static_cast<int64_t>(stream.content.size())));
      return Object(std::move(stream));
    }
    default: return Object();
  }
}

CryptMethod crypt_method(QPDF::encryption_method_e method) {
  switch (method) {
    case QPDF::e_none: return CryptMethod::identity;
    case QPDF::e_rc4: return CryptMethod::rc4;
    case QPDF::e_aes: return CryptMethod::aes128;
    case QPDF::e_aesv3: return CryptMethod::aes256;
    default: throw LoadError{"unsupported encryption method"};
  }
}

std::string dict_string(const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  return value && value->as_string() ? value->as_string()->bytes : std::string();
}

std::optional<SecurityState> security_state(QPDF& qpdf) {
  int r = 0, p = 0, v = 0;
  QPDF::encryption_method_e stream = QPDF::e_none, string = QPDF::e_none, file = QPDF::e_none;
  if (!qpdf.isEncrypted(r, p, v, stream, string, file)) return std::nullopt;
  SecurityState state;
  state.v = v;
  state.r = r;
  if (v >= 4) {
    state.stream_method = crypt_method(stream);
    state.string_method = crypt_method(string);
  } else {
    // Before crypt filters, everything is RC4 (qpdf reports no method then).
    state.stream_method = state.string_method = CryptMethod::rc4;
  }
  state.file_key = qpdf.getEncryptionKey();
  QPDFObjectHandle encrypt = qpdf.getTrailer().getKey("/Encrypt");
  if (encrypt.isIndirect()) state.encrypt_id = id_of(encrypt.getObjGen());
  if (!encrypt.isDictionary()) throw LoadError{"the encryption dictionary is not a dictionary"};
  state.encrypt_dictionary = convert_dictionary(encrypt, 0);
  const Dictionary& dict = state.encrypt_dictionary;
  const Object* p_value = dict.get("P");
  state.p = p_value && p_value->as_integer() ? *p_value->as_integer() : p;
  const Object* length = dict.get("Length");
  state.key_length_bits = length && length->as_integer() ? static_cast<int>(*length->as_integer())
                                                         : static_cast<int>(state.file_key.size() * 8);
  const Object* metadata = dict.get("EncryptMetadata");
  state.encrypt_metadata = !(metadata && metadata->as_bool() && !*metadata->as_bool());
  state.o = dict_string(dict, "O");
  state.u = dict_string(dict, "U");
  state.oe = dict_string(dict, "OE");
  state.ue = dict_string(dict, "UE");
  state.perms = dict_string(dict, "Perms");
  return state;
}

bool is_structural_stream(QPDFObjectHandle& handle) {
  if (!handle.isStream()) return false;
  QPDFObjectHandle type = handle.getDict().getKey("/Type");
  return type.isName() && (type.getName() == "/ObjStm" || type.getName() == "/XRef");
}

// Each reference names the generation under which its number stands in the
// model, whatever generation it was written with (PDFium reads it so).
void point_references_at_standing(ObjectModel& model) {
  redirect_references(model, [&model](ObjectId id) -> std::optional<ObjectId> {
    auto it = model.objects.lower_bound(ObjectId{id.number, 0});
    if (it == model.objects.end() || it->first.number != id.number || it->first.generation == id.generation) {
      return std::nullopt;
    }
    return it->first;
  });
}

// The data of the stream that stands at `offset` of the file, as the file
// stores it.
std::optional<std::vector<uint8_t>> stored_stream_data(std::string_view text, uint64_t offset, size_t length) {
  if (offset >= text.size()) return std::nullopt;
  size_t pos = static_cast<size_t>(offset);
  if (!read_integer(text, pos) || !read_integer(text, pos)) return std::nullopt;
  pos = skip_space_and_comments(text, pos);
  if (text.substr(pos, 3) != "obj") return std::nullopt;
  if (!object_body_reads(text, pos + 3, &pos) || pos < 6 || text.substr(pos - 6, 6) != "stream") {
    return std::nullopt;
  }
  // The data starts after the end of line that follows the keyword.
  if (pos < text.size() && text[pos] == '\r') ++pos;
  if (pos < text.size() && text[pos] == '\n') ++pos;
  if (length > text.size() - pos) return std::nullopt;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data()) + pos;
  return std::vector<uint8_t>(data, data + length);
}

// Read without the key, a stream the file encrypts apart is held as the file
// stores it (qpdf would decrypt it with the wrong key). Only a stream whose
// own /Crypt filter says so is held: no filter undoes that stage, so nothing
// encodes its data anew. An embedded file encrypted by the dictionary's /EFF
// alone would read as plain data: the file is then refused, as it is without
// the password.
std::optional<Object> held_as_stored(QPDF& qpdf, std::string_view file, QPDFObjGen og,
                                     QPDFObjectHandle& handle, const SecurityState& state) {
  if (!handle.isStream()) return std::nullopt;
  Stream stream;
  stream.dict = convert_dictionary(handle.getDict(), 0);
  if (!stream_encrypted_apart(state.encrypt_dictionary, stream.dict)) return std::nullopt;
  if (!stream_crypt_filter(stream.dict)) throw LoadError{"invalid password"};
  const auto& xref = qpdf.getXRefTable();
  auto entry = xref.find(og);
  QPDFObjectHandle length = handle.getDict().getKey("/Length");
  if (entry == xref.end() || entry->second.getType() != 1 || !length.isInteger() || length.getIntValue() < 0) {
    throw LoadError{"invalid password"};
  }
  std::optional<std::vector<uint8_t>> stored = stored_stream_data(
      file, static_cast<uint64_t>(entry->second.getOffset()), static_cast<size_t>(length.getIntValue()));
  if (!stored) throw LoadError{"invalid password"};
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(stored->size())));
  stream.content = std::move(*stored);
  return Object(std::move(stream));
}

// The document as a model, with the security state it is to be written
// with where that is not the one it was read with; `file` is the bytes qpdf
// read it from.
ObjectModel convert_document(QPDF& qpdf, std::string_view file, std::optional<SecurityState> written_security,
                             const WorkProgress* progress) {
  ObjectModel model;
  std::string version = qpdf.getPDFVersion();
  if (version.size() >= 3 && std::isdigit(static_cast<unsigned char>(version[0])) && version[1] == '.') {
    model.version = version;
  } else {
    model.version = "1.4";
  }
  const bool rewritten_security = written_security.has_value();
  const bool unkeyed = rewritten_security && written_security->key_unknown;
  model.security = rewritten_security ? std::move(written_security) : security_state(qpdf);

  // One object per number, under its highest generation, as PDFium reads
  // it (it keeps the highest generation any cross-reference section gives
  // a number, and follows a reference whatever generation it names).
  const std::map<QPDFObjGen, QPDFXRefEntry>& xref = qpdf.getXRefTable();
  std::vector<QPDFObjGen> standing;
  bool generations_differ = false;
  for (const auto& [og, entry] : xref) {
    if (og.getObj() <= 0) continue;
    if (!standing.empty() && standing.back().getObj() == og.getObj()) {
      generations_differ = true;
      standing.back() = og;  // the map orders generations upwards
      continue;
    }
    standing.push_back(og);
    generations_differ = generations_differ || og.getGen() != 0;
  }
  uint64_t done = 0;
  for (const QPDFObjGen& og : standing) {
    if (object_handled(progress, ++done, standing.size())) throw LoadError{"cancelled"};
    ObjectId id = id_of(og);
    if (model.security && model.security->encrypt_id && model.security->encrypt_id->number == id.number) continue;
    QPDFObjectHandle handle = qpdf.getObjectByObjGen(og);
    if (is_structural_stream(handle)) continue;
    std::optional<Object> held = unkeyed ? held_as_stored(qpdf, file, og, handle, *model.security) : std::nullopt;
    model.objects.emplace(id, held ? std::move(*held) : convert(handle, 0));
    model.max_number = std::max(model.max_number, id.number);
  }
  if (model.security && model.security->encrypt_id) {
    model.max_number = std::max(model.max_number, model.security->encrypt_id->number);
  }

  QPDFObjectHandle trailer = qpdf.getTrailer();
  const bool xref_stream_trailer = trailer.getKey("/Type").isNameAndEquals("/XRef");
  // Written back in the form it was read in.
  model.xref_form = xref_stream_trailer ? XrefForm::stream : XrefForm::table;
  for (auto& [key, value] : trailer.getDictAsMap()) {
    if (key == "/Size" || key == "/Prev" || key == "/XRefStm" || key == "/Encrypt") continue;
    if (xref_stream_trailer && (key == "/Type" || key == "/W" || key == "/Index" || key == "/Length" ||
                                key == "/Filter" || key == "/DecodeParms" || key == "/DL")) {
      continue;
    }
    if (!value.isIndirect() && value.isNull()) continue;
    model.trailer.set(name_bytes(key), convert_item(value, 1));
  }
  if (rewritten_security && !unkeyed) drop_crypt_filters(model);
  if (generations_differ) point_references_at_standing(model);
  return model;
}

// Opens the bytes with the file key itself, not a password.
std::unique_ptr<QPDF> open_qpdf_with_key(const uint8_t* data, size_t size, const std::string& key) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : key) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  auto qpdf = std::make_unique<QPDF>();
  qpdf->setLogger(silent_logger());
  qpdf->setSuppressWarnings(true);
  qpdf->setAttemptRecovery(true);
  qpdf->setPasswordIsHexKey(true);
  qpdf->processMemoryFile("document", reinterpret_cast<const char*>(data), size, hex.c_str());
  return qpdf;
}

// Whether the objects read right with the key they were opened with: the
// page tree holds pages, nothing needed a repair, and the first content
// stream with a filter among the first pages decodes.
bool reads_right(QPDF& qpdf) {
  try {
    std::vector<QPDFObjectHandle> pages = qpdf.getAllPages();
    if (pages.empty() || qpdf.anyWarnings()) return false;
    for (size_t i = 0; i < pages.size() && i < 8; ++i) {
      QPDFObjectHandle contents = pages[i].getKey("/Contents");
      std::vector<QPDFObjectHandle> streams =
          contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
      for (QPDFObjectHandle& stream : streams) {
        if (!stream.isStream() || stream.getDict().getKey("/Filter").isNull()) continue;
        (void)stream.getStreamData(qpdf_dl_generalized);
        return !qpdf.anyWarnings();
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The short-key reading (short_key.h) of a file qpdf refused every password
// for, where it is one.
std::optional<ShortKeyReading> short_key_of(const uint8_t* data, size_t size, const std::string* password) {
  try {
    // Any key opens the file far enough to read its trailer and encryption
    // dictionary, which are not encrypted.
    std::unique_ptr<QPDF> qpdf = open_qpdf_with_key(data, size, std::string(16, '\0'));
    QPDFObjectHandle trailer = qpdf->getTrailer();
    QPDFObjectHandle encrypt = trailer.getKey("/Encrypt");
    if (!encrypt.isDictionary()) return std::nullopt;
    Dictionary ids;
    if (QPDFObjectHandle id = trailer.getKey("/ID"); id.isArray()) ids.set("ID", convert(id, 0));
    std::vector<std::string> passwords{""};
    if (password && !password->empty()) passwords.push_back(*password);
    std::optional<ShortKeyReading> reading = short_key_reading(convert_dictionary(encrypt, 0), ids, passwords);
    if (reading && encrypt.isIndirect()) reading->state.encrypt_id = id_of(encrypt.getObjGen());
    return reading;
  } catch (...) {
    return std::nullopt;
  }
}

// A document qpdf opened, and the security state it is written with where
// that is not the one it was read with (a short-key reading).
struct OpenedQpdf {
  std::unique_ptr<QPDF> qpdf;
  std::optional<SecurityState> written_security;
};

// A file whose strings and streams stand in the clear (/StmF and /StrF
// Identity) but for those it encrypts apart, as a file whose attachments
// alone are encrypted: read without its password with any key, and written
// with what it encrypts held as it stands (SecurityState::key_unknown).
std::optional<OpenedQpdf> unkeyed_reading(const uint8_t* data, size_t size) {
  try {
    std::unique_ptr<QPDF> qpdf = open_qpdf_with_key(data, size, std::string(16, '\0'));
    int r = 0, p = 0, v = 0;
    QPDF::encryption_method_e stream = QPDF::e_none, string = QPDF::e_none, file = QPDF::e_none;
    if (!qpdf->isEncrypted(r, p, v, stream, string, file) || v < 4) return std::nullopt;
    if (stream != QPDF::e_none || string != QPDF::e_none) return std::nullopt;
    if (!qpdf->getTrailer().getKey("/Encrypt").getKey("/Filter").isNameAndEquals("/Standard")) return std::nullopt;
    std::optional<SecurityState> state = security_state(*qpdf);
    if (!state) return std::nullopt;
    state->file_key.clear();
    state->key_unknown = true;
    return OpenedQpdf{std::move(qpdf), std::move(state)};
  } catch (...) {
    return std::nullopt;
  }
}

// Opens with the empty password first, then the given one, then, where
// both were refused, by a short-key reading or a reading without the key.
OpenedQpdf open_with_password(const uint8_t* data, size_t size, const std::string* password) {
  std::exception_ptr refused;
  try {
    return {open_qpdf(data, size, ""), std::nullopt};
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() != qpdf_e_password) throw;
    refused = std::current_exception();
  }
  if (password && !password->empty()) {
    try {
      return {open_qpdf(data, size, *password), std::nullopt};
    } catch (const QPDFExc& e) {
      if (e.getErrorCode() != qpdf_e_password) throw;
      refused = std::current_exception();
    }
  }
  std::optional<ShortKeyReading> reading = short_key_of(data, size, password);
  if (!reading) {
    if (std::optional<OpenedQpdf> unkeyed = unkeyed_reading(data, size)) return std::move(*unkeyed);
    std::rethrow_exception(refused);
  }
  std::unique_ptr<QPDF> first;
  for (const std::string& key : reading->keys) {
    try {
      std::unique_ptr<QPDF> qpdf = open_qpdf_with_key(data, size, key);
      if (reads_right(*qpdf)) return {std::move(qpdf), std::move(reading->state)};
      if (!first) first = std::move(qpdf);
    } catch (...) {
    }
  }
  if (!first) std::rethrow_exception(refused);
  return {std::move(first), std::move(reading->state)};
}

}  // namespace

namespace {

// qpdf's handles as a store of the page tree's walk, by the rule other
// readers walk the tree by to find what a page inherits.
using QpdfKidsTree = KidsTree<QPDFObjectHandle, QPDFObjGen>;

// The same store by page_ids' rules.
struct QpdfPageTree : QpdfKidsTree {
  static std::pair<PageKid, Node> open(QPDFObjectHandle kid) {
    if (!kid.isIndirect()) return {PageKid::passed, {}};
    if (kid.isDictionary()) {
      QPDFObjectHandle type = kid.getKey("/Type");
      if (type.isNameAndEquals("/Pages")) return {PageKid::node, node(kid)};
      if (type.isName() && !type.isNameAndEquals("/Page")) return {PageKid::passed, {}};
    }
    return {PageKid::page, {}};
  }
};

// Walks the page tree's nodes (a kid is read only to learn whether it is a
// node); a node met twice is a damaged tree, answered as passing entries.
bool inner_page_nodes_pass_entries(QPDF& qpdf) {
  QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
  if (!root.isDictionary()) return true;
  // Stops (answering true) at the first node that passes entries or at damage.
  struct Visitor {
    static bool page(const QPDFObjectHandle&, const QpdfPageTree::Node&) { return true; }
    static bool passed(const QPDFObjectHandle&, PassedKid) { return false; }
    static bool enter(const QPDFObjectHandle* kid, const QpdfPageTree::Node& node) {
      if (!node.kids.isArray()) return false;
      if (kid) {
        for (const char* key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
          if (node.dict.hasKey(key)) return false;
        }
      }
      return true;
    }
    static bool leave(const QpdfPageTree::Node&) { return true; }
  } visitor;
  QpdfKidsTree tree;
  const std::optional<QPDFObjGen> root_id =
      root.isIndirect() ? std::optional<QPDFObjGen>(root.getObjGen()) : std::nullopt;
  return !walk_page_tree_nodes(tree, QpdfPageTree::node(root), root_id, visitor);
}

}  // namespace

namespace {

// The pages of the tree under the catalog's /Pages, by page_ids' rules (a
// kid that is no reference is skipped, a /Pages node is descended into once,
// a /Page, a kid without /Type or one that names nothing is a page, at most
// as many kids as the file has objects): the one walk of page_tree.h, over
// qpdf's handles.
// Past that many kids the walk goes on (each node is still walked once, so
// it ends) only to count the kids that name a page an earlier kid named.
struct TreeCount {
  size_t pages = 0;
  size_t distinct = 0;  // pages named for the first time
  size_t repeated = 0;  // kids naming a page named before
};

std::optional<TreeCount> count_tree_pages(QPDF& qpdf) {
  try {
    QPDFObjectHandle catalog = qpdf.getTrailer().getKey("/Root");
    if (!catalog.isDictionary()) return std::nullopt;
    QPDFObjectHandle root = catalog.getKey("/Pages");
    if (!root.isIndirect() || !root.isDictionary()) return TreeCount{};
    struct Visitor {
      size_t budget;
      TreeCount count;
      std::set<QPDFObjGen> named;
      bool examine() { return budget > 0 && (--budget, true); }
      bool page(const QPDFObjectHandle& kid, const QpdfPageTree::Node&) {
        if (examine()) ++count.pages;
        ++(named.insert(kid.getObjGen()).second ? count.distinct : count.repeated);
        return true;
      }
      bool passed(const QPDFObjectHandle&, PassedKid) {
        examine();
        return true;
      }
      bool enter(const QPDFObjectHandle* kid, const QpdfPageTree::Node&) {
        if (kid) examine();
        return true;
      }
      static bool leave(const QpdfPageTree::Node&) { return true; }
    } visitor{qpdf.getXRefTable().size(), {}, {}};
    QpdfPageTree tree;
    walk_page_tree_nodes(tree, QpdfPageTree::node(root), std::optional<QPDFObjGen>(root.getObjGen()), visitor);
    return visitor.count;
  } catch (...) {
    return std::nullopt;
  }
}

// Whether the cross-reference stands for the file as qpdf read it, without
// reading an object: qpdf met nothing to repair on the way, every object it
// places at an offset begins there as "N G obj", and every object it places
// in an object stream names one placed so.
bool cross_reference_stands(QPDF& qpdf, const uint8_t* data, size_t size) {
  if (qpdf.anyWarnings()) return false;
  const std::map<QPDFObjGen, QPDFXRefEntry>& xref = qpdf.getXRefTable();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [og, entry] : xref) {
    if (entry.getType() == 1) {
      const qpdf_offset_t offset = entry.getOffset();
      if (offset < 0 || !object_stands_at(text, static_cast<uint64_t>(offset), static_cast<uint64_t>(og.getObj()),
                                          static_cast<uint64_t>(og.getGen()))) {
        return false;
      }
    } else if (entry.getType() == 2) {
      // The object stream holding it is an object the file places itself.
      auto stream = xref.find(QPDFObjGen(entry.getObjStreamNumber(), 0));
      if (stream == xref.end() || stream->second.getType() != 1) return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// The number of objects packed in the object stream that holds the object
// the handle refers to, where one does; the handle is not resolved.
std::optional<long long> packed_with(QPDF& qpdf, QPDFObjectHandle handle) {
  if (!handle.isIndirect()) return std::nullopt;
  const std::map<QPDFObjGen, QPDFXRefEntry>& xref = qpdf.getXRefTable();
  auto entry = xref.find(handle.getObjGen());
  if (entry == xref.end() || entry->second.getType() != 2) return std::nullopt;
  QPDFObjectHandle holder = qpdf.getObject(entry->second.getObjStreamNumber(), 0);
  if (!holder.isStream()) return std::nullopt;
  QPDFObjectHandle count = holder.getDict().getKey("/N");
  if (!count.isInteger()) return std::nullopt;
  return count.getIntValue();
}

}  // namespace

QpdfProbe probe_with_qpdf(const uint8_t* data, size_t size, const std::string* password, bool walk_pages,
                          std::optional<size_t> packed_limit) {
  QpdfProbe probe;
  if (size == 0) return probe;
  try {
    OpenedQpdf opened = open_with_password(data, size, password);
    std::unique_ptr<QPDF>& qpdf = opened.qpdf;
    probe.opened = true;
    probe.short_key = opened.written_security.has_value() && !opened.written_security->key_unknown;
    if (packed_limit && !qpdf->isEncrypted() && !qpdf->anyWarnings()) {
      const std::optional<long long> packed = packed_with(*qpdf, qpdf->getTrailer().getKey("/Root"));
      if (packed && *packed > 0 && static_cast<unsigned long long>(*packed) > *packed_limit) {
        probe.catalog_not_read = true;
        return probe;
      }
    }
    QPDFObjectHandle root = qpdf->getRoot();
    // A file whose cross-reference stands is not read further than its
    // catalog here: the page count is the page tree's own /Count, and what
    // the tree reaches is parsed when something first needs it (walking the
    // tree through qpdf parses most objects of a large file). Otherwise
    // the tree is walked, and each page's entries are read, with the
    // objects it draws with and shows, far enough to meet the damage there
    // (a stream's data is not read).
    QPDFObjectHandle tree = root.getKey("/Pages");
    QPDFObjectHandle count = tree.getKey("/Count");
    QPDFObjectHandle root_kids = tree.getKey("/Kids");
    if (!walk_pages && cross_reference_stands(*qpdf, data, size) && count.isInteger() &&
        count_can_hold(count.getIntValue(), root_kids.isArray() ? size_t(root_kids.getArrayNItems()) : 0,
                       qpdf->getXRefTable().size())) {
      probe.page_count = static_cast<size_t>(count.getIntValue());
      probe.tree_pages = probe.page_count;
    } else {
      probe.pages_walked = true;
      const std::optional<TreeCount> counted = count_tree_pages(*qpdf);
      if (counted) probe.tree_pages = counted->pages;
      // Listing the pages would copy every page named again (qpdf makes a
      // new page object of each): not done for a tree the open refuses.
      if (counted && repeats_massively(counted->repeated, counted->distinct)) {
        probe.pages_repeated_massively = true;
        return probe;
      }
      try {
        probe.page_count = qpdf->getAllPages().size();
      } catch (...) {
        probe.page_list_refused = probe.tree_pages.has_value();
        throw;
      }
      auto touch = [](QPDFObjectHandle item) {
        if (item.isArray()) {
          for (int i = 0, n = item.getArrayNItems(); i < n; ++i) (void)item.getArrayItem(i).getTypeCode();
        }
      };
      for (QPDFObjectHandle page : qpdf->getAllPages()) {
        touch(page.getKey("/Contents"));
        (void)page.getKey("/Resources").getTypeCode();
        touch(page.getKey("/Annots"));
      }
    }
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    if (metadata.isStream()) {
      const bool filtered = !metadata.getDict().getKey("/Filter").isNull();
      bool encrypted_metadata = false;
      if (qpdf->isEncrypted()) {
        QPDFObjectHandle encrypt = qpdf->getTrailer().getKey("/Encrypt");
        QPDFObjectHandle flag = encrypt.isDictionary() ? encrypt.getKey("/EncryptMetadata") : QPDFObjectHandle();
        encrypted_metadata = !(flag.isBool() && !flag.getBoolValue());
      }
      probe.metadata_at_risk = filtered || encrypted_metadata;
    }
    for (const auto& [og, entry] : qpdf->getXRefTable()) {
      if (og.getGen() != 0) {
        probe.nonzero_generations = true;
        break;
      }
    }
    if (probe.pages_walked) probe.inner_page_nodes_pass_entries = inner_page_nodes_pass_entries(*qpdf);
    probe.repaired = qpdf->anyWarnings();
    if (probe.repaired) probe.inner_page_nodes_pass_entries = true;
  } catch (const QPDFExc& e) {
    probe.password_refused = !probe.opened && e.getErrorCode() == qpdf_e_password;
    probe.repaired = probe.opened;
  } catch (...) {
    probe.repaired = probe.opened;
  }
  return probe;
}

QpdfCheck check_with_qpdf(const uint8_t* data, size_t size, const std::string* password) {
  QpdfCheck check;
  if (size == 0) {
    check.error = "the file is empty";
    return check;
  }
  try {
    std::unique_ptr<QPDF> qpdf = open_with_password(data, size, password).qpdf;
    check.opened = true;
    // Parses every object the cross-reference names.
    (void)qpdf->getAllObjects();
    check.page_count = qpdf->getAllPages().size();
    for (const QPDFExc& warning : qpdf->getWarnings()) check.problems.push_back(warning.getMessageDetail());
  } catch (const std::exception& e) {
    if (!check.opened) {
      check.error = e.what();
    } else {
      check.problems.push_back(e.what());
    }
  }
  return check;
}

bool inner_page_nodes_pass_entries_with_qpdf(const uint8_t* data, size_t size, const std::string* password) {
  if (size == 0) return true;
  try {
    std::unique_ptr<QPDF> qpdf = open_with_password(data, size, password).qpdf;
    const bool pass = inner_page_nodes_pass_entries(*qpdf);
    return pass || qpdf->anyWarnings();
  } catch (...) {
    return true;
  }
}

std::map<ObjectId, Object> read_metadata_with_qpdf(const uint8_t* data, size_t size, const std::string* password,
                                                   const std::vector<ObjectId>& ids) {
  std::map<ObjectId, Object> streams;
  if (size == 0) return streams;
  try {
    std::unique_ptr<QPDF> qpdf = open_with_password(data, size, password).qpdf;
    QPDFObjectHandle metadata = qpdf->getRoot().getKey("/Metadata");
    if (metadata.isIndirect() && metadata.isStream()) streams.emplace(id_of(metadata.getObjGen()), convert(metadata, 0));
    for (const ObjectId& id : ids) {
      QPDFObjectHandle object = qpdf->getObject(static_cast<int>(id.number), id.generation);
      if (object.isStream() && object.getDict().getKey("/Type").isNameAndEquals("/Metadata")) {
        streams.emplace(id, convert(object, 0));
      }
    }
  } catch (...) {
    streams.clear();
  }
  return streams;
}

bool read_page_resources_with_qpdf(const uint8_t* data, size_t size, const std::string* password,
                                   const std::vector<ObjectId>& pages, ObjectModel& model) {
  if (size == 0) return false;
  try {
    std::unique_ptr<QPDF> qpdf = open_with_password(data, size, password).qpdf;
    auto add = [&](QPDFObjectHandle handle) {
      if (!handle.isIndirect()) return;
      const ObjectId id = id_of(handle.getObjGen());
      model.objects.insert_or_assign(id, convert(handle, 0));
      model.max_number = std::max(model.max_number, id.number);
    };
    std::set<QPDFObjGen> seen;
    for (const ObjectId& page : pages) {
      QPDFObjectHandle node = qpdf->getObject(static_cast<int>(page.number), page.generation);
      if (!node.isDictionary()) return false;
      for (; node.isDictionary() && seen.insert(node.getObjGen()).second; node = node.getKey("/Parent")) {
        add(node);
        QPDFObjectHandle resources = node.getKey("/Resources");
        if (!resources.isDictionary()) continue;
        add(resources);
        for (auto& [key, category] : resources.getDictAsMap()) add(category);
      }
    }
    return !qpdf->anyWarnings();
  } catch (...) {
    return false;
  }
}

bool read_with_qpdf(const uint8_t* data, size_t size, const std::string* password, ObjectModel& model,
                    std::string& error, bool* repaired, const WorkProgress* progress) {
  if (size == 0) {
    error = "document: empty file";
    return false;
  }
  try {
    OpenedQpdf opened = open_with_password(data, size, password);
    std::unique_ptr<QPDF>& qpdf = opened.qpdf;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    model = convert_document(*qpdf, file, std::move(opened.written_security), progress);
    if (repaired) *repaired = qpdf->anyWarnings();
    return true;
  } catch (const LoadError& e) {
    error = "document: " + e.text;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "document: unreadable";
  }
  return false;
}

std::optional<int> security_revision_with_qpdf(const uint8_t* data, size_t size) {
  try {
    // As for a short-key reading: any key reads the trailer and the
    // encryption dictionary, which are not encrypted.
    std::unique_ptr<QPDF> qpdf = open_qpdf_with_key(data, size, std::string(16, '\0'));
    QPDFObjectHandle encrypt = qpdf->getTrailer().getKey("/Encrypt");
    if (!encrypt.isDictionary() || !encrypt.getKey("/Filter").isNameAndEquals("/Standard")) return std::nullopt;
    QPDFObjectHandle r = encrypt.getKey("/R");
    if (!r.isInteger()) return std::nullopt;
    return r.getIntValueAsInt();
  } catch (...) {
    return std::nullopt;
  }
}

bool opens_with_qpdf(const uint8_t* data, size_t size, const std::string& password) {
  try {
    return open_qpdf(data, size, password) != nullptr;
  } catch (...) {
    return false;
  }
}

}  // namespace qv::model
