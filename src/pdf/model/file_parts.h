#pragma once
// What a document holds beside its pages that names them: its named
// destinations (the catalog's /Names /Dests tree and the older /Dests
// dictionary), its outline and its page labels. Joining files (a merge,
// pages of files inserted into a document) keeps them: the destination
// names are merged, a name already taken by an earlier file renamed (and
// every link and bookmark of that file that uses it follows), each file's
// bookmarks hang under one entry named after it (or stand as they were),
// and each run of a file's pages keeps its labels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pdf/model/object_copy.h"
#include "pdf/model/object_model.h"

namespace qv::model {

// The catalog entries parts are read from, as they stand in one document:
// /Names' /Dests tree, /Dests, /Outlines and /PageLabels (null where absent).
struct PartRoots {
  Object dest_tree;
  Object dest_dict;
  Object outlines;
  Object labels;
  bool empty() const { return dest_tree.is_null() && dest_dict.is_null() && outlines.is_null() && labels.is_null(); }
};
// The roots of the catalog `catalog`, references read through `read`.
PartRoots part_roots(const Dictionary& catalog, const ObjectReader& read);

// One file's parts, as they stand in the joined document.
struct FileParts {
  std::vector<std::pair<std::string, Object>> tree_dests;  // in the tree's order
  std::vector<std::pair<std::string, Object>> dict_dests;
  std::vector<ObjectId> outline;                  // top-level entries, in order
  std::vector<std::pair<int64_t, Object>> labels;  // (first page in the file, label dictionary), by page
  std::vector<ObjectId> pages;                    // the file's pages in the joined document, in its order
  // Where set, the file's bookmarks hang under one entry of this title
  // pointing at its first page; else they stand at the top level.
  std::string title;
  bool has_parts() const { return !tree_dests.empty() || !dict_dests.empty() || !outline.empty() || !labels.empty(); }
};

// The parts `roots` name in `out` (copied there already), taken out of it:
// the nodes of the trees and the outline's root are removed; destinations,
// label dictionaries and outline entries stay where they are.
FileParts take_file_parts(ObjectModel& out, const PartRoots& roots);

// Copies the parts of `input` into `out`, whose pages `out_pages` are
// copies of `input`'s pages, in order. None when the page counts differ or
// the copy does not read.
std::optional<FileParts> copy_file_parts(const ObjectModel& input, ObjectModel& out,
                                         std::span<const ObjectId> out_pages);

// A run of one file's pages in the joined document.
struct PageRun {
  size_t file = 0;       // index into the files
  uint32_t first = 0;    // the run's first page, counted in the file
  uint32_t out_first = 0;  // where it stands in the joined document
  uint32_t count = 0;
};

// Sets the joined document's /Names /Dests, /Dests, /Outlines and
// /PageLabels in `catalog` from the files' parts (earlier files keep their
// names), replacing what it held; the files' runs in document order. Where
// some file has labels, a file without them labels its runs with the
// decimal numbers readers show for them.
void join_file_parts(ObjectModel& out, Dictionary& catalog, std::vector<FileParts>& files,
                     std::span<const PageRun> runs);

// The files joined into a document another writer made (PDFium's import):
// `inserted` files' pages stand in `joined` from `out_first` on; where
// `original_pages` is given, the document's own pages (that many) stand
// around them, as one run before the first inserted page and one after the
// last. None when nothing needs carrying or the files do not read: the
// joined bytes then stand as they are.
struct InsertedFile {
  std::span<const uint8_t> bytes;
  uint32_t out_first = 0;
  std::string title;
};
std::optional<std::vector<uint8_t>> carry_file_parts(std::span<const uint8_t> joined,
                                                     const std::optional<std::string>& joined_password,
                                                     std::span<const InsertedFile> inserted,
                                                     const std::optional<std::string>& password,
                                                     std::optional<uint32_t> original_pages);

}  // namespace qv::model
