#pragma once
// The thin layer every editing subsystem uses on the object model: following
// references without failing, typed reads that give none instead of failing,
// attributes inherited through /Parent, the page list and a page's /Annots
// and /Contents, numbers set into dictionaries, and object-id texts.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv::model {

// --- Resolving -------------------------------------------------------------

// Follows references to the object they name. A reference that dangles, or
// a chain that cannot be followed to its end (a cycle), gives the object
// that was passed in, unchanged. The result refers into the model or to the
// argument.
const Object& dereference(const ObjectModel& model, const Object& object);
// The same as dereference.
const Object& resolve_reference(const ObjectModel& model, const Object& object);
// The id of a reference; none for any other object. Nothing is resolved.
std::optional<ObjectId> reference_id(const Object& object);

// --- Typed reads of dictionary entries (none of them fails) ---------------

// The entry resolved; null only when the key is absent.
const Object* get_resolved(const ObjectModel& model, const Dictionary& dict, std::string_view key);
// Whether the dictionary's own /Type (not followed through a reference) is
// this name.
bool has_type(const Dictionary& dict, std::string_view type);
// The resolved entry when it is a dictionary (a stream does not count).
const Dictionary* get_dictionary(const ObjectModel& model, const Dictionary& dict, std::string_view key);
// The resolved entry when it is a name, as UTF-8 text (invalid sequences
// replaced by U+FFFD).
std::optional<std::string> get_name(const ObjectModel& model, const Dictionary& dict, std::string_view key);
// The resolved entry as f32 when it is an integer or a real.
std::optional<float> get_number(const ObjectModel& model, const Dictionary& dict, std::string_view key);
// number_array of the entry; empty when the key is absent.
std::vector<float> get_number_array(const ObjectModel& model, const Dictionary& dict, std::string_view key);
// The object resolved, as f32 when it is an integer or a real.
std::optional<float> number_value(const ObjectModel& model, const Object& object);
// The object resolved; when it is an array, its items that resolve to
// numbers, as f32, in order; otherwise empty.
std::vector<float> number_array(const ObjectModel& model, const Object& object);

// --- Inherited attributes ------------------------------------------------------

// The entries a page takes from the page-tree nodes above it when it has
// none of its own.
inline constexpr std::string_view kInheritablePageKeys[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

// The key's value, resolved, on the dictionary or the nearest ancestor reached
// through /Parent (direct or referenced); at most 64 dictionaries.
const Object* inherited_entry(const ObjectModel& model, const Dictionary& dict, std::string_view key);
// A copy of the key's value as stored (a reference stays a reference) on the
// page or the nearest ancestor reached through /Parent references; at most 65
// dictionaries (the page and 64 ancestors). None when not found, when an
// object on the way is not a dictionary, or when a /Parent is missing or is
// not a reference.
std::optional<Object> inherited_page_entry(const ObjectModel& model, ObjectId page, std::string_view key);
// Puts on the page a copy of each inheritable entry it takes from above, so
// that it no longer depends on the nodes it hangs under.
void put_inherited_entries(ObjectModel& model, ObjectId page);

// --- Pages -----------------------------------------------------------------

// The page objects in page order, from a depth-first walk of the page tree
// under the catalog's /Pages reference. A broken tree gives fewer pages,
// never an error; each /Pages node is walked once, so a tree that loops
// back on itself gives each of its pages once, and the walk examines at most
// as many kids as the document has objects.
std::vector<ObjectId> page_ids(const ObjectModel& model);

// The entries of a name tree (leaf key "Names") or a number tree ("Nums"),
// in order: each key resolved, beside its value as it stands. A node met
// again, or more than 32 levels down, is passed by; `nodes`, when given,
// gathers the nodes that are objects of their own.
std::vector<std::pair<Object, Object>> tree_entries(const ObjectModel& model, const Object& root,
                                                    std::string_view leaf_key, std::set<ObjectId>* nodes = nullptr);
// The same walk, with the number of kids it passed over that are neither
// pages nor /Pages nodes (direct objects, dictionaries of other types).
struct PageTreeWalk {
  std::vector<ObjectId> pages;
  size_t skipped = 0;
  // Every node is typed /Pages with a /Count of the pages under it, every
  // page is typed /Page with no /Kids and is met once, and no kid was
  // passed over: a tree every reader walks alike, page for page (as
  // read_page_tree tells of a file read object by object).
  bool regular = true;
};
PageTreeWalk walk_page_tree(const ObjectModel& model);
// Whether page_ids lists `page`, found by climbing its /Parent entries to
// the catalog's /Pages, each node typed /Pages and listing the one below
// in its /Kids: an edit that touches one page reads the few nodes above it,
// not every page of a file of thousands. False where the climb does not
// lead there (the page may still stand in a damaged tree: the caller then
// walks the whole tree).
bool page_in_tree(const ObjectModel& model, ObjectId page);
// A copy of the items of the page's /Annots array (followed when it is a
// reference); empty when there is none.
std::vector<Object> page_annots(const ObjectModel& model, ObjectId page);
// Sets /Annots to a direct array of the items, or removes it for an empty
// list. "PDF_EDIT_FAILED" when the page is not a dictionary.
Status set_page_annots(ObjectModel& model, ObjectId page, std::vector<Object> annots);
// The page's content streams in drawing order. A stream stored directly in
// the page is copied into a new object first. "PDF_REWRITE_FAILED" when the
// page is not a dictionary or a referenced /Contents object is missing.
Result<std::vector<ObjectId>> page_content_ids(ObjectModel& model, ObjectId page);
// Sets /Contents to a direct array of references. "PDF_REWRITE_FAILED" when
// the page is not a dictionary.
Status set_page_contents(ObjectModel& model, ObjectId page, const std::vector<ObjectId>& ids);
// The stream's content decoded through its filters; the stored bytes when it
// has no /Filter; empty when decoding fails.
std::vector<uint8_t> decoded_stream_content(const Stream& stream);

// --- Writing numbers ---------------------------------------------------------

void set_integer(Dictionary& dict, std::string key, int32_t value);
void set_real(Dictionary& dict, std::string key, float value);
// Sets each pair in order (a later name replaces an earlier one).
void extend_dictionary(Dictionary& dict, std::vector<std::pair<std::string, Object>> entries);

// --- Object-id text --------------------------------------------------------------

// "12 0" and the like: the first word an object number (optional '+', digits,
// at most 4294967295), the second a generation (at most 65535; 0 when missing
// or not such a number), further words ignored. "ANNOTATION_NOT_FOUND" when
// the first word is missing or not a number.
Result<ObjectId> parse_u32(std::string_view text);
// The name the forms subsystem gives the same reader.
inline Result<ObjectId> parse_object_id(std::string_view text) { return parse_u32(text); }

// The object-model texts of the failures above.
std::string missing_object_text(ObjectId id);
std::string wrong_type_text(std::string_view expected, const Object& found);

}  // namespace qv::model
