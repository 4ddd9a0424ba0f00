/*
 * Keeps a folder of PNG images with an index.json beside them and answers each successful change
 * with a fresh listing. A save decodes and checks the image before it takes the process-wide lock,
 * then reads the index, picks a free id, writes the image and last the index. A removal goes the
 * other way round: the index first, then the image. Reading is forgiving, since a broken index
 * counts as empty and an entry without a readable image is skipped. The reading functions take no
 * lock, which lets both changing calls build their answer while they still hold it.
 */
#include "pdf/annotate/signatures.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "pdf/annotate/base64.h"
#include "pdf/annotate/image.h"
#include "base/files.h"
#include "base/json.h"

namespace qv::signatures {

namespace fs = std::filesystem;

namespace {

// Saves and removals of this process read, change and replace the index one
// at a time, so that neither loses the other's change.
std::mutex& signature_store_mutex() {
  // Built on first use, which the language makes thread-safe. The mutex is not recursive, so
  // nothing called under it may lock it again, and it does not hold back a second process.
  static std::mutex mu;
  return mu;
}

// The id goes into the path unchecked: callers pass one that is_valid_signature_id accepted or one
// they have just built from "s" and digits.
fs::path signature_image_path(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".png"); }

// None means that the file could not be opened or read; an empty file gives an empty vector
// instead.
std::optional<std::vector<uint8_t>> signature_read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Takes a record in two forms: an object with the five keys, where further keys are ignored, or an
// array of exactly five values in the same order, such as ["s1700000000000", "initials", 300, 120,
// 1700000000000]. The kind may be any string here; only save_signature restricts it.
std::optional<Entry> signature_entry_of(const Json& v) {
  const Json* fields[5] = {};
  if (v.is_object()) {
    static const char* keys[5] = {"id", "kind", "width", "height", "createdAt"};
    for (size_t i = 0; i < 5; ++i) {
      auto it = v.find(keys[i]);
      if (it == v.end()) return std::nullopt;
      fields[i] = &*it;
    }
  } else if (v.is_array() && v.size() == 5) {
    for (size_t i = 0; i < 5; ++i) fields[i] = &v[i];
  } else {
    return std::nullopt;
  }
  if (!fields[0]->is_string() || !fields[1]->is_string()) return std::nullopt;
  auto width = json_unsigned<uint32_t>(*fields[2]);
  auto height = json_unsigned<uint32_t>(*fields[3]);
  auto created = json_unsigned<uint64_t>(*fields[4]);
  if (!width || !height || !created) return std::nullopt;
  return Entry{fields[0]->get<std::string>(), fields[1]->get<std::string>(), *width, *height, *created};
}

uint64_t signature_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

Status signature_create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(app_error_from_io("SAVE_FAILED", ec));
  return {};
}

void signature_delete_image(const fs::path& dir, std::string_view id) {
  // Only ids of the store's own form name files: a hand-edited index must
  // not lead outside the folder.
  if (!is_valid_signature_id(id)) return;
  std::error_code ec;
  // The error code is dropped on purpose of the call form: a missing or locked image does not make
  // the surrounding save or removal fail.
  fs::remove(signature_image_path(dir, id), ec);
}

}  // namespace

bool is_valid_signature_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<Entry> read_signature_index(const fs::path& dir) {
  auto bytes = signature_read_file(dir / "index.json");
  if (!bytes) return {};
  auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                           DuplicateKeys::refused);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<Entry> entries;
  for (const Json& item : *parsed) {
    auto entry = signature_entry_of(item);
    // A single bad record empties the whole result; the good ones before it are not returned.
    if (!entry) return {};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string signature_index_text(const std::vector<Entry>& entries) {
  Json array = Json::array();
  for (const auto& e : entries) {
    Json object = Json::object();
    object["id"] = e.id;
    object["kind"] = e.kind;
    object["width"] = e.width;
    object["height"] = e.height;
    object["createdAt"] = e.created_at;
    array.push_back(std::move(object));
  }
  return array.dump(2);
}

Status write_signature_index(const fs::path& dir, const std::vector<Entry>& entries) {
  if (auto made = signature_create_dir(dir); !made) return made;
  std::string text;
  try {
    // An exception from building the text becomes a status here, because callers test only the
    // returned value.
    text = signature_index_text(entries);
  } catch (const std::exception& e) {
    return fail(app_error("SAVE_FAILED", e.what()));
  }
  return write_file_atomic(dir / "index.json",
                           std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<SignatureEntry> list_signatures(const fs::path& dir) {
  std::vector<SignatureEntry> out;
  for (auto& entry : read_signature_index(dir)) {
    // Skipped entries stay in index.json, as listing never rewrites it.
    if (!is_valid_signature_id(entry.id)) continue;
    auto bytes = signature_read_file(signature_image_path(dir, entry.id));
    if (!bytes) continue;
    out.push_back(SignatureEntry{std::move(entry.id), std::move(entry.kind), entry.width, entry.height,
                                 entry.created_at, "data:image/png;base64," + base64_encode(*bytes)});
  }
  return out;
}


Result<std::vector<SignatureEntry>> save_signature(const fs::path& dir, std::string_view kind, std::string_view png) {
  if (kind != "signature" && kind != "initials") return fail("INVALID_SIGNATURE");
  auto decoded = base64_decode(data_url_payload(png));
  if (!decoded) return fail("INVALID_SIGNATURE");
  const std::vector<uint8_t>& bytes = *decoded;
  // The size limit applies to the decoded bytes, not to the longer base64 text.
  if (bytes.size() < 4 || bytes.size() > kMaxSignatureBytes || !is_png_signature(bytes))
    return fail("INVALID_SIGNATURE");
  auto size = probe_image_size(bytes);
  if (!size) return std::unexpected(size.error());

  // Held until the answer is built, so the listing shows this save and no other half-done change
  // of this process.
  std::lock_guard lock(signature_store_mutex());
  std::vector<Entry> entries = read_signature_index(dir);
  // Two saves within one millisecond would share an id and the second image
  // would replace the first: the later one takes the next free millisecond.
  uint64_t created_at = signature_now_ms();
  // An id is free when neither the index nor the folder has it, so an image that no entry names is
  // not overwritten either. With s1700000000000 taken and the next one free, both the id and
  // createdAt end in 001.
  for (;;) {
    const std::string id = "s" + std::to_string(created_at);
    bool taken = false;
    for (const auto& e : entries) taken = taken || e.id == id;
    std::error_code ec;
    if (!taken && !fs::exists(signature_image_path(dir, id), ec)) break;
    ++created_at;
  }
  const std::string id = "s" + std::to_string(created_at);

  if (auto made = signature_create_dir(dir); !made) return std::unexpected(made.error());
  // The image comes before the index, so the new entry is never recorded without its file.
  if (auto written = write_file_atomic(signature_image_path(dir, id), bytes); !written) {
    return std::unexpected(written.error());
  }
  // New entries go to the front, which makes back() the oldest one. With 24 stored, the insert
  // gives 25 and the loop drops one; a longer index is cut down to 24 in the same way.
  entries.insert(entries.begin(), Entry{id, std::string(kind), size->width, size->height, created_at});
  while (entries.size() > kMaxSignatures) {
    signature_delete_image(dir, entries.back().id);
    entries.pop_back();
  }
  if (auto written = write_signature_index(dir, entries); !written) return std::unexpected(written.error());
  return list_signatures(dir);
}

Result<std::vector<SignatureEntry>> remove_signature(const fs::path& dir, std::string_view id) {
  if (!is_valid_signature_id(id)) return fail("INVALID_SIGNATURE");
  std::lock_guard lock(signature_store_mutex());
  std::vector<Entry> entries = read_signature_index(dir);
  // An unknown id is no error: the index is written back with the same entries, and an image of
  // that name is still deleted.
  std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
  if (auto written = write_signature_index(dir, entries); !written) return std::unexpected(written.error());
  // Only after the index was replaced: if that write fails, the entry keeps its image.
  signature_delete_image(dir, id);
  return list_signatures(dir);
}

Json signature_list_to_json(const std::vector<SignatureEntry>& list) {
  Json out = Json::array();
  for (const auto& e : list) {
    Json object = Json::object();
    object["id"] = e.id;
    object["kind"] = e.kind;
    object["width"] = e.width;
    object["height"] = e.height;
    object["createdAt"] = e.created_at;
    object["dataUrl"] = e.data_url;
    out.push_back(std::move(object));
  }
  return out;
}

}  // namespace qv::signatures
