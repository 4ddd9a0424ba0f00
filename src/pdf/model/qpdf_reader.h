#pragma once
// The one place that talks to qpdf (C++17, see qpdf_reader.cpp).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdf/model/object_model.h"
#include "pdf/model/work_progress.h"

namespace qv::model {

// Reads the bytes into `model` (see read_pdf); on failure answers false and
// leaves the loader's text in `error`. `repaired` tells whether the file
// needed any repair to be read.
// With `progress`, objects read are reported and a cancel stops the read
// (the error is then "cancelled").
bool read_with_qpdf(const uint8_t* data, size_t size, const std::string* password, ObjectModel& model,
                    std::string& error, bool* repaired = nullptr, const WorkProgress* progress = nullptr);

// What qpdf finds when it reads only a document's structure (trailer and
// catalog; the page tree and page dictionaries too where the
// cross-reference does not stand for the file): quick enough for every open.
struct QpdfProbe {
  bool opened = false;    // qpdf read the file (with the password, if one is needed)
  bool password_refused = false;  // qpdf could not open it for want of the right password
  bool repaired = false;  // qpdf had to repair what it read: the file is damaged
  size_t page_count = 0;
  // The pages the page tree reaches, walked as page_ids walks it (each
  // /Pages node once, so a tree that loops still ends); none when the
  // catalog cannot be read. Unlike page_count, a tree qpdf refuses (a loop)
  // still gives the pages it reaches.
  std::optional<size_t> tree_pages;
  // qpdf read the catalog but refused to list the pages (a tree that loops):
  // other strict readers refuse such a file too.
  bool page_list_refused = false;
  // The catalog's /Metadata is a stream that a writer which decodes it
  // without re-encoding or re-encrypting would spoil: it has a filter, or
  // the file encrypts its metadata.
  bool metadata_at_risk = false;
  // The page tree was walked (page_count counts its pages; otherwise it is
  // the tree's own /Count): only where the cross-reference did not stand
  // for the file.
  bool pages_walked = false;
  // See inner_page_nodes_pass_entries_with_qpdf, where the pages were
  // walked or the file was repaired; none when not known.
  std::optional<bool> inner_page_nodes_pass_entries;
  // An object stands under a generation other than 0.
  bool nonzero_generations = false;
  // Read by a short-key reading (short_key.h): written anew, every reader
  // reads it alike.
  bool short_key = false;
  // The catalog was not read: it is packed among more objects than the
  // caller's limit (see probe_with_qpdf). Only `opened` is set besides.
  bool catalog_not_read = false;
  // The walked tree names pages it named before massively
  // (repeats_massively); the walk stopped there, page_count is not set.
  bool pages_repeated_massively = false;
};

// A page tree that names a page object it named before is damaged. Other
// readers show a page named a few times as that many pages (qpdf copies it),
// and so does the open; one whose kids name pages again more than this many
// times, and more often than they name pages for the first time, is refused:
// hundreds of thousands of copies of one page cost minutes to read and
// write, and other readers refuse or stall on such a file.
inline constexpr size_t kMaxRepeatedPageKids = 1000;
inline bool repeats_massively(size_t repeated, size_t distinct) {
  return repeated > kMaxRepeatedPageKids && repeated > distinct;
}

// Whether a root /Count can be the number of pages of its tree as it
// stands, so that the page tree's walk may wait: no fewer than the root's
// own kids (each is a page or a node of pages) and no more than the file
// has objects (each page is one: more are pages named over and over).
inline bool count_can_hold(int64_t count, size_t root_kids, size_t objects) {
  return count >= 0 && uint64_t(count) >= root_kids && uint64_t(count) <= objects;
}
// `walk_pages` walks the page tree whatever the cross-reference is like.
// qpdf reads every object of an object stream once it reads one: where
// `packed_limit` is given and the catalog of an unencrypted file that qpdf
// opens without a warning is packed in an object stream of more objects
// than that, nothing beyond the cross-reference is read and the probe says
// so (catalog_not_read), whether or not `walk_pages` asks for a walk.
QpdfProbe probe_with_qpdf(const uint8_t* data, size_t size, const std::string* password, bool walk_pages = false,
                          std::optional<size_t> packed_limit = std::nullopt);

// Whether a /Pages node below the root of the page tree holds an entry its
// pages inherit (/Resources, /MediaBox, /CropBox, /Rotate), so that a page
// moved out from under it would show something else. Also true when the
// tree cannot be read without a repair, or at all: only a clean answer of
// false lets a caller move pages between nodes as they stand.
bool inner_page_nodes_pass_entries_with_qpdf(const uint8_t* data, size_t size, const std::string* password);

// Puts into `model` what the resources of each of `pages` are read from:
// the page dictionary, the page-tree nodes above it, and the indirect
// resource dictionaries and their indirect entries (the categories) of
// each; nothing else of the file is read. False when a page is not a
// dictionary or the file needed a repair to be read so far.
bool read_page_resources_with_qpdf(const uint8_t* data, size_t size, const std::string* password,
                                   const std::vector<ObjectId>& pages, ObjectModel& model);

// What qpdf finds when it reads a whole file: every object parsed and the
// page tree walked; stream data is not decoded.
struct QpdfCheck {
  bool opened = false;
  std::string error;  // why the file could not be read at all
  size_t page_count = 0;
  // What qpdf warned of while reading, each without its place in the file
  // (offsets differ between two writings of one document).
  std::vector<std::string> problems;
};
QpdfCheck check_with_qpdf(const uint8_t* data, size_t size, const std::string* password);

// The revision (/R) of the standard security handler the file is encrypted
// with, read without a password; none for a file not so encrypted or that
// qpdf cannot read.
std::optional<int> security_revision_with_qpdf(const uint8_t* data, size_t size);

// Whether qpdf opens the file with exactly these password bytes, as its
// user or owner password.
bool opens_with_qpdf(const uint8_t* data, size_t size, const std::string& password);

// The XMP metadata streams of the file as the model holds them (decrypted,
// still encoded), by object id: the catalog's /Metadata when it is an
// indirect stream, and each object of `ids` that is a stream typed
// /Metadata. Nothing when the file cannot be read.
std::map<ObjectId, Object> read_metadata_with_qpdf(const uint8_t* data, size_t size, const std::string* password,
                                                   const std::vector<ObjectId>& ids);

}  // namespace qv::model
