#pragma once
// Turning PDF bytes into an object model and back. The loader is qpdf (it
// repairs damaged files and decrypts); the writer is our own, so that every
// object keeps its number and generation through every edit.
//
// Two pairs of twins differ only in their error codes: load_object_model /
// write_object_model ("PDF_REWRITE_FAILED") and parse_object_model /
// save_object_model ("PDF_PARSE_FAILED" / "SAVE_FAILED").

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pdf/model/object_model.h"
#include "pdf/model/work_progress.h"

namespace qv::model {

// Reads a document. An encrypted file is decrypted while it is read: the
// empty password is tried first (as user or owner password), then the given
// one (an empty text counts as none); a given password that opens the file
// in neither role fails. The security state is kept in the model, so that
// writing encrypts the document again the same way. The error is the
// loader's text.
// With `progress`, the objects read are reported and a cancel stops it.
// With a `keeper` that keeps `bytes` alive, the model's streams may point
// into them instead of holding copies (StreamData).
std::expected<ObjectModel, std::string> read_pdf(std::span<const uint8_t> bytes,
                                                 const std::optional<std::string>& password,
                                                 const WorkProgress* progress = nullptr,
                                                 std::shared_ptr<const void> keeper = nullptr);

struct WriteOptions {
  // Pack every object that is not a stream (nor of another generation, nor
  // the catalog of a linearised file) into compressed object streams of at
  // most 100 objects, numbered on from the highest object number, with a
  // cross-reference stream; null objects (what an edit removed) are left
  // out. A model with a security state is written without them: object
  // streams are never encrypted here.
  bool object_streams = false;
  // Deflate each object stream once at zlib's default level, as a save does
  // (a file as small as qpdf writes it, in a fraction of the time), instead
  // of once at its highest level, as the optimiser does.
  bool quick_compression = false;
  // With quick_compression: deflate at zlib's fastest level instead.
  bool fastest_compression = false;
  // Deflate each stream that has no filter (the XMP metadata aside) at
  // zlib's default level, as a complete save by PDFium or qpdf does, and
  // undo the general-purpose filters over a stream's other filters
  // (ASCII85 over Flate, say), each where that makes the stream shorter.
  // Not for an encrypted model.
  bool compress_streams = false;
  // Write only the objects reached from the trailer: what edits left behind
  // (a deleted page, content a redaction replaced) is not carried into a
  // complete save.
  bool reachable_only = false;
  // Write to be small: no space between tokens where a delimiter already
  // separates them. A packed file is always written so.
  bool compact = false;
};

// Objects the writer (without object streams) leaves out: a rewritten file is
// never linearised, so the linearisation dictionary (/Linearized without a
// /Type) goes, and so do dictionaries and streams typed /ObjStm or /XRef,
// which the new cross-reference replaces.
bool left_out_by_writer(const Object& object);

// The version a file of `version` written with a cross-reference of `form`
// declares in its header: a cross-reference stream needs 1.5, and a lower
// version is raised to it.
std::string_view written_version(std::string_view version, XrefForm form);

// Writes a complete file: every object under its own number and generation,
// streams as they are held, encrypted with the model's security state when
// it has one. A cross-reference stream raises a version below 1.5 to 1.5.
// The error is the writer's text.
// With `progress`, the objects written are reported and a cancel stops it
// ("cancelled").
std::expected<std::vector<uint8_t>, std::string> write_pdf(const ObjectModel& model, const WriteOptions& options = {},
                                                           const WorkProgress* progress = nullptr);

// A packed file written in two steps, for a document assembled from many
// large streams (a merge): each stream is written as soon as it is read, so
// that none waits in a model, and write_packed_after then writes the
// model's objects after them as write_pdf with object streams does.
struct PackedFileStart {
  // The header of a file of `version` (1.5 at least); room for
  // `expected_size` bytes.
  PackedFileStart(std::string_view version, size_t expected_size);
  // Writes a stream as object `number`, generation 0, its dictionary as a
  // packed file writes it, deflated where it has no filter as a complete
  // save does (compress_streams; `model` resolves what its dictionary names).
  void add_stream(uint32_t number, const Stream& stream, const ObjectModel& model);

  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint32_t, uint64_t>> objects;  // number, offset
};
// The whole file: `start`, then the model's objects (which use none of its
// numbers) packed, then the cross-reference stream. Never encrypted.
std::expected<std::vector<uint8_t>, std::string> write_packed_after(PackedFileStart start, const ObjectModel& model,
                                                                    const WriteOptions& options = {});

// The tail of a well-formed file: its last "startxref" offset and the
// /Size of the cross-reference section found there. None when either cannot
// be read.
std::optional<FileTail> read_file_tail(std::span<const uint8_t> bytes);

// The incremental update that brings the file `before` stands for (its
// `file_tail`) to the content of `after`: the objects added or changed, the
// ones removed as null objects (which `after` then holds too), and a
// cross-reference section of the file's own form pointing back to the
// file's. On success `after.file_tail` describes the file with the update
// appended. None when the change cannot be written so
// (no tail, encryption, another version or cross-reference form, objects the
// full writer would leave out or hoist, or an update larger than a quarter
// of the file): the whole file must then be written. Two models over one
// file (ObjectModel::source) are compared by what `after` holds of its own;
// none where the file did not read as asked.
std::optional<std::vector<uint8_t>> write_pdf_update(const ObjectModel& before, ObjectModel& after);

// The one choice of what PDFium reads after an object-model edit made
// `after` from the content `before` stood for (null when no model stood for
// the content's bytes, which end at `content_size`): an update with what
// changed, appended to those bytes, where one can be written
// (write_pdf_update); otherwise the whole file written anew (encrypted again
// when it was). `after.file_tail` then describes the file PDFium reads. The
// error is the writer's text; a model that holds only what an edit touched
// (ObjectModel::source) is never written whole, and answers an error where
// no update serves.
struct EditedFile {
  std::vector<uint8_t> bytes;
  bool update = false;  // to append to the content's bytes; else a whole file
};
std::expected<EditedFile, std::string> bytes_after_edit(const ObjectModel* before, uint64_t content_size,
                                                        ObjectModel& after);

// The file a save writes of `after` (pack_into_object_streams), written for
// an edit that rewrites the whole document, so that the save writes those
// bytes as they stand: `after` is made the model of them as bytes_after_edit
// makes it of what it writes (a cross-reference stream, the version the
// header declares, the file's tail), so that the next edit appends its
// update to them. The error is the packer's; `after` is then unchanged.
std::expected<std::vector<uint8_t>, std::string> packed_after_edit(ObjectModel& after);

// A file's last "startxref": where the keyword stands, and the offset it
// names. The keyword is looked for in the whole file, so that bytes of any
// length after it (junk past %%EOF, a cut update) are stepped over; the
// offset is read after any PDF white space, and is none when no number below
// 2^40 follows. None when the file holds no "startxref".
struct StartXref {
  size_t at = 0;
  std::optional<uint64_t> offset;
};
std::optional<StartXref> find_startxref(std::span<const uint8_t> bytes);
// The offset of find_startxref; none when there is no keyword or no number.
std::optional<uint64_t> read_startxref(std::span<const uint8_t> bytes);

// The objects of an incremental update another writer appended at offset
// `start` of a well-formed file whose last cross-reference section is at
// `prev` (PDFium's: plain "N G obj … endobj"
// objects, then a cross-reference table or an uncompressed cross-reference
// stream), read on their own without the file, and the update's trailer
// without its structural keys. References to objects the update does not
// hold stay references to the file's. None when the update is not of that
// form or does not read cleanly: an entry freed or packed in an object
// stream, one that points at anything but its own object, anything the
// loader must repair, encryption, a /Prev other than `prev`, a /Size not
// above every entry, /XRefStm.
struct AppendedObjects {
  std::map<ObjectId, Object> objects;
  Dictionary trailer;
  uint32_t size = 0;  // the update's /Size
};
std::optional<AppendedObjects> read_appended_objects(std::span<const uint8_t> update, uint64_t start, uint64_t prev);

// PDFium's incremental save writes every object it has loaded, and
// regenerating a page's content walks the whole document (for objects that
// pages share), so the update a content edit leaves holds the whole file
// again. This writes that update (`update`, appended at offset `start`)
// again with only the objects an edit of the content of `pages` (indices in
// the page tree's order) can have changed: each page's dictionary, the
// page-tree nodes above it (whose inherited entries the page uses), and
// every object of the update these reach, other than the rest of the page
// tree. The objects keep PDFium's bytes; the cross-reference section keeps
// its form and its trailer. None when nothing would be left out, or the
// update is not of the form read_appended_objects reads, or is encrypted,
// or a page cannot be found through the update's own objects.
// `page_numbers`, where given, receives the object number of each page of
// `pages` once they have been found, also when nothing is left out.
std::optional<std::vector<uint8_t>> narrow_page_update(std::span<const uint8_t> update, uint64_t start,
                                                       std::span<const uint32_t> pages,
                                                       std::vector<uint32_t>* page_numbers = nullptr);

// The same update with the objects `replaced` names written as the texts it
// gives ("N G obj … endobj"), in their places; every other object and the
// cross-reference section keep their form. None when the update is not of
// the form narrow_page_update reads or does not hold each replaced number.
std::optional<std::vector<uint8_t>> replace_update_objects(std::span<const uint8_t> update, uint64_t start,
                                                           const std::map<uint32_t, std::string>& replaced);

// `after`, a later version of the object `before` another writer rewrote,
// with the numbers that kept their value written as `before` read them:
// reals (and integers PDFium made of reals) at the same place in the same
// dictionaries and arrays of equal length.
void keep_number_texts(const Object& before, Object& after);

// Puts the update's objects into `model`, the content of the file the update
// is appended to, and its trailer in place of the model's: the model then
// holds what a whole read of the file with the update holds. It no longer
// stands for bytes an update of ours may be appended to (`file_tail` is
// cleared). False, with the model untouched, when the model holds a number
// the update's /Size leaves out, or when an object of the update takes, or
// a reference in it names, a number held under another generation: PDFium,
// which does not weigh generations, would follow such references where the
// model holds nothing.
bool apply_appended_objects(ObjectModel& model, AppendedObjects appended);

// The tail of the file that ends with `update`, another writer's update
// appended at offset `start` whose cross-reference section gives /Size
// `size`: where that section stands. None unless the section is of the form
// `form` (an update of ours, appended after it in that form, must follow on
// from a section of the same kind) and the update ends the file with it.
std::optional<FileTail> appended_update_tail(std::span<const uint8_t> update, uint64_t start, uint32_t size,
                                             XrefForm form);

// Numbers the model's new objects above every number its file gives out,
// among them those of the file's object streams and cross-reference stream,
// which the model does not hold: an update appended to the file then reuses
// none of them (write_pdf_update declines one that would).
void reserve_file_numbers(ObjectModel& model);

// "PDF_REWRITE_FAILED" with the object model's text.
Result<ObjectModel> load_object_model(std::span<const uint8_t> bytes, const std::optional<std::string>& password);
// The same, reporting the objects read; a cancel stops it.
Result<ObjectModel> load_object_model(std::span<const uint8_t> bytes, const std::optional<std::string>& password,
                                      const WorkProgress& progress);
// "PDF_REWRITE_FAILED" with the object model's text. The model keeps its
// security state: writing it again encrypts again.
Result<std::vector<uint8_t>> write_object_model(ObjectModel& model);


// An empty document: no objects, an empty trailer, version "1.7", written
// with a cross-reference stream. New objects are numbered from 1.
ObjectModel new_pdf_object_model();

}  // namespace qv::model
