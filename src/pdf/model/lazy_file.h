#pragma once
// Single objects of a well-formed file, each read where its
// cross-reference entry puts it when something first asks for it: a look at
// a few thousand objects of a file of hundreds of thousands without
// reading the rest. The whole model (model_io.h) is read through qpdf,
// which repairs and decrypts, and reads every object of an object stream
// once it reads one. This reader repairs nothing: a file it cannot read
// exactly as its cross-reference says, or an encrypted one, is refused, and
// the caller reads the whole model instead.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/held_bytes.h"
#include "pdf/model/object_model.h"
#include "pdf/model/work_progress.h"

namespace qv::model {

// qpdf parses every object of an object stream once it reads one of them:
// past this many objects in one stream (tens of thousands take it seconds
// and hundreds of megabytes), what can be read object by object is.
inline constexpr size_t kManyPackedObjects = 1000;

class LazyFile {
 public:
  // Reads the cross-reference sections (tables and streams, following
  // /Prev) of `bytes`, which must outlive the reader. None for an encrypted
  // file, a hybrid one (/XRefStm), or one whose cross-reference does not
  // read. With a `keeper` that keeps `bytes` alive, the streams read point
  // into them instead of copying their data out.
  static std::optional<LazyFile> open(std::span<const uint8_t> bytes, std::shared_ptr<const void> keeper = nullptr);

  // The last trailer without its structural keys, as the model holds it.
  const Dictionary& trailer() const { return trailer_; }
  // The object with this id, read from the bytes (the caller keeps what it
  // needs: a reading keeps nothing but the last few object streams
  // decoded). None when the cross-reference has no such object (a
  // reference to it reads as null); also none, and failed() set, where the
  // object does not stand where the cross-reference puts it or does not
  // read. Without `data`, a stream is read with its dictionary alone; with
  // `stored`, a stream's data is also given as it lies in the bytes.
  std::optional<Object> read(ObjectId id, bool data = true, std::span<const uint8_t>* stored = nullptr);
  bool failed() const { return failed_; }
  // The generation of the number's entry, where the cross-reference has one
  // in use.
  std::optional<uint16_t> generation_of(uint32_t number) const;
  // The form of the file's last cross-reference section.
  XrefForm xref_form() const { return xref_form_; }
  // Whether every object the cross-reference places at an offset begins
  // there as "N G obj" with a body that reads as one value
  // (object_stands_at), and every object it places in an object stream
  // names a stream placed so: the cross-reference stands for the file.
  bool places_every_object() const;
  // Whether an object stands under a generation other than 0.
  bool has_nonzero_generation() const;
  // The highest number the cross-reference holds an object under.
  uint32_t highest_number() const;
  // Every object the cross-reference holds, taken into `out` (object
  // streams and cross-reference streams left out, as the whole model's
  // reader leaves them), each object stream decoded once. False where an
  // object does not read, a number stands under a generation other than 0,
  // a name holds a '#' or a NUL, or a dictionary read writes a key twice
  // (the whole model's reader settles those, and takes the last for damage
  // it repairs); also false, with nothing more read, when `progress` says
  // stop.
  bool read_all(ObjectModel& out, const WorkProgress* progress);
  // Every object the cross-reference holds in use, read as read_all reads
  // them (those stored whole first, then those packed, stream by stream, so
  // that each object stream is decoded once; object streams themselves are
  // read only for what they hold) and handed to `visit`, which may take it.
  // Streams are read with their dictionaries alone unless `data`. False where
  // an object does not read, `visit` answers false, or `progress` says stop.
  bool for_each_object(const std::function<bool(ObjectId, Object&)>& visit, bool data,
                       const WorkProgress* progress = nullptr);
  // Whether a dictionary read so far wrote a key twice.
  bool repeated_key() const { return repeated_key_; }
  // Whether a cross-reference section is written loosely, as qpdf warns of
  // and repairs: its offset (startxref's, a /Prev) points at white space or
  // a comment before it, an entry of its table is not written strictly
  // (XrefTable::strict), or its stream's data is not one row per number.
  bool loose_section() const { return loose_section_; }

 private:
  // Sixteen bytes: the widest field first, so that none is padded.
  struct Entry {
    uint64_t offset = 0;  // or the object stream's number
    uint32_t index = 0;
    uint16_t generation = 0;
    uint8_t type = 0;  // 1: at `offset`; 2: in object stream `offset`, at `index`
  };
  using NumberedEntry = std::pair<uint32_t, Entry>;
  struct PackedStream {
    std::vector<uint8_t> data;  // decoded
    std::vector<std::pair<uint32_t, size_t>> objects;  // number, offset in data
    // Each number's first place in `objects`, made when first needed.
    std::map<uint32_t, size_t> by_number;
  };
  bool read_sections(uint64_t at);
  bool read_table(size_t at);
  bool read_stream_section(size_t at);
  std::optional<Object> read_at(ObjectId id, uint64_t offset, bool count_length, bool data = true,
                                std::span<const uint8_t>* stored = nullptr);
  std::optional<Object> read_packed(ObjectId id, const Entry& entry);
  // The entry that stands for `number`: the newest section's. Null where
  // no section lists it.
  const Entry* entry_of(uint32_t number) const;
  // Room in the entries for `more` rows of a section about to be read.
  void make_room_for_entries(size_t more);
  // Orders the entries by number once every section is read, keeping for
  // each number the first one read (the newest section's).
  void settle_entries();

  std::span<const uint8_t> bytes_;
  std::shared_ptr<const void> keeper_;  // keeps bytes_ alive, where given
  // Every section's entries as one list ordered by number once all are read
  // (settle_entries; in reading order, newest section first, before): a
  // tree of them cost a node of four times an entry's room per object,
  // megabytes for a file of tens of thousands, for each reading of it.
  std::vector<NumberedEntry> entries_;
  bool entries_settled_ = false;
  Dictionary trailer_;
  bool have_trailer_ = false;
  Dictionary section_;  // the dictionary of the section read last
  // The object streams decoded last, newest first.
  std::vector<std::pair<uint32_t, std::shared_ptr<PackedStream>>> packed_;
  std::set<ObjectId> reading_;  // to refuse an object whose /Length leads back to it
  // The numbers of the cross-reference streams read as sections, typed or
  // not: never objects of the document.
  std::set<uint32_t> section_streams_;
  bool failed_ = false;
  bool repeated_key_ = false;  // a dictionary read wrote a key twice
  bool loose_section_ = false;
  XrefForm xref_form_ = XrefForm::table;
};

// Whether no name in `object` (keys and values, nested) holds a '#' or a
// NUL: one that escapes nothing or escapes a '#', or a NUL, which qpdf
// warns of and reads in its own way.
bool holds_plain_names(const Object& object, int depth = 0);

// A page of a page tree, with what it inherits from the nodes above it
// (kInheritablePageKeys) put on it where it has no entry of its own.
struct TreePage {
  ObjectId id;
  Dictionary dict;
};
struct PageTree {
  std::vector<TreePage> pages;  // in order
  std::optional<int64_t> count;  // the root's /Count, where it is an integer
  // Every node is typed /Pages with a /Count of the pages under it, and
  // every page is typed /Page with no /Kids: a tree that every reader walks
  // alike, page for page.
  bool regular = true;
  // A node below the root holds an entry its pages inherit (/Resources,
  // /MediaBox, /CropBox, /Rotate).
  bool inner_nodes_pass_entries = false;
};
// The catalog's page tree, walked in order. A dictionary typed /Page, or
// one with neither /Kids nor the type /Pages, is a page. None where the
// tree does not read: a loop, a kid that is not a reference to a
// dictionary, a node whose /Kids is no array, a root that is a page, a tree
// deeper than any real file's, or an object that does not read where the
// cross-reference puts it. Without `keep_dicts`, each page's dictionary is
// left empty (a walk that counts pages holds none of them).
std::optional<PageTree> read_page_tree(LazyFile& file, bool keep_dicts = true);

// The size (width, height) at which the page is shown: its MediaBox cut to
// its CropBox, turned by its /Rotate, as every reader computes it for
// plain entries. None unless they are plain: a MediaBox of four numbers
// with some area (the box may be a reference, its numbers not), a CropBox
// absent or of four numbers that overlaps it with some area, a /Rotate
// absent or a whole number of quarter turns.
std::optional<std::pair<float, float>> plain_page_size(LazyFile& file, const Dictionary& page);

// The objects the annotation, form and stamp listings read, from a well-formed,
// unencrypted file: the catalog, the page tree with each page's boxes and
// rotation, each page's /Annots and the annotations in it, and the
// interactive form's field tree, each with the objects their entries name a
// few steps on (not the pages, parents, actions and resources they point
// at); links and pop-ups, which the listings pass over, with their subtype
// alone; and the pages' content streams with their dictionaries alone (the
// stamp listing reads its marks there). None where the file does not read so: the caller reads the whole
// model.
std::optional<ObjectModel> read_listing_objects(std::span<const uint8_t> bytes);

// The whole model of a well-formed, unencrypted file, read straight from its
// bytes, with the file's tail, as read_pdf gives a file it did not repair:
// the same objects, trailer, version and cross-reference form, in a
// fraction of qpdf's time and memory (qpdf holds its own tree of every
// object beside the model until the end). The whole-model read of every
// file that reads so. None where LazyFile::open or read_all refuses the
// file, its tail does not read, or `progress` says stop: the caller reads
// it through read_pdf.
std::optional<ObjectModel> read_straight_file(std::span<const uint8_t> bytes, const WorkProgress* progress = nullptr,
                                              std::shared_ptr<const void> keeper = nullptr);
// The same from `file`, opened over `bytes`, which keeps what it read
// before (an object stream already decoded is not decoded again).
std::optional<ObjectModel> read_straight_file(LazyFile& file, std::span<const uint8_t> bytes,
                                              const WorkProgress* progress = nullptr);

// A model of a well-formed, unencrypted file that holds none of its objects
// and reads each from `bytes` when first asked for (ObjectModel::source),
// with the file's trailer, version, cross-reference form and tail, so that
// what an edit changed can be appended to the file as an update. None where
// LazyFile::open refuses the file or its tail does not read.
std::optional<ObjectModel> lazy_model(std::shared_ptr<const HeldBytes> bytes);

}  // namespace qv::model
