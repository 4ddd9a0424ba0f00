#pragma once
// Pages of several files joined into one new document by copying their
// objects: each file's pages with every object they reach (content,
// resources, annotations and what those name), renumbered after the ones
// taken before. Each file is read object by object where its
// cross-reference puts them (LazyFile), so a merge of large files costs
// about what reading their pages' objects once costs.
//
// What a merge keeps: the pages, their inherited boxes, resources and
// rotation, and their annotations; a link or an annotation's /P naming a
// page of its own file names that page's copy. The files' catalogs
// (outlines, names, the interactive form) are not carried over, nor is
// anything that reaches a page tree node or a catalog.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "pdf/model/model_io.h"
#include "pdf/model/object_model.h"

namespace qv::model {

class PageMerge {
 public:
  // `expected_size`: the files' bytes together, about what the merge
  // writes (room for them is taken at once).
  explicit PageMerge(size_t expected_size = 0);

  // Appends every page of the file `bytes` (which need not outlive the call).
  // False when the file is not a well-formed, unencrypted file read exactly
  // as its cross-reference says, its page tree does not read (a loop, a kid
  // that is not a dictionary, a count other than the pages found), or it has
  // no page: the merge is then spoilt, and the caller joins the files by
  // another road (one that repairs, decrypts or refuses them).
  bool append(std::span<const uint8_t> bytes);

  // Pages appended so far.
  uint32_t page_count() const { return static_cast<uint32_t>(kids_.items.size()); }

  // The new document's bytes (PDF 1.7, a cross-reference stream). The
  // merge is used up. The error is the writer's text.
  std::expected<std::vector<uint8_t>, std::string> write() &&;

 private:
  ObjectModel out_;     // all but the streams
  PackedFileStart start_;  // the streams, written as they are copied
  ObjectId pages_id_;
  Array kids_;
};

}  // namespace qv::model
