#pragma once
// New documents made by copying pages' objects: pages of several files
// joined into one (a merge), or one file's pages parted into several (a
// split). Each page is copied with every object it reaches (content,
// resources, annotations and what those name), renumbered in the new
// document. A file is read object by object where its cross-reference puts
// them (LazyFile), so a merge or a split of a large file costs about what
// reading its pages' objects costs.
//
// What a copy keeps: the pages, their inherited boxes, resources and
// rotation, and their annotations; a link or an annotation's /P naming a
// page copied into the same document names that page's copy, one naming
// any other page names nothing. Of the files' catalogs, the named
// destinations, outlines and page labels are carried over (file_parts.h);
// the rest (the interactive form, attached files) is not, nor is anything
// that reaches a page tree node or a catalog.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/model/file_parts.h"
#include "pdf/model/lazy_file.h"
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
  // The file's bookmarks hang under an entry titled `title` (when not empty).
  bool append(std::span<const uint8_t> bytes, std::string title = {});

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
  std::vector<FileParts> files_;  // each file's named destinations, outline and labels
  std::vector<PageRun> runs_;
};

using ReadObjects = std::unordered_map<uint64_t, Object>;

// One file's pages written into new documents, some pages each.
class PageSplit {
 public:
  // None where the file is not one a merge copies pages from
  // (PageMerge::append), or its page tree is not regular (read_page_tree):
  // the caller parts it by another road. `bytes` must outlive the split.
  static std::optional<PageSplit> open(std::span<const uint8_t> bytes);

  // Pages of the file, as its page tree holds them.
  uint32_t page_count() const { return static_cast<uint32_t>(pages_.size()); }

  // A new document (PDF 1.7, a cross-reference stream) of the listed pages
  // (0-based, below page_count()), in that order. An error where an object
  // they reach does not stand where the file's cross-reference puts it:
  // failed() then tells the caller to part the file by another road, for
  // these pages and all after. Otherwise the error is the writer's text.
  std::expected<std::vector<uint8_t>, std::string> write(std::span<const uint32_t> pages);
  bool failed() const { return broken_ || file_.failed(); }

 private:
  PageSplit(LazyFile file, std::vector<TreePage> pages, size_t file_size);

  LazyFile file_;
  std::vector<TreePage> pages_;  // as the tree gives them, inherited entries put on each
  // The objects other than streams read for the documents before, by
  // number and generation: the pages of one file share fonts and resources.
  ReadObjects read_;
  size_t file_size_ = 0;
  bool broken_ = false;
};

}  // namespace qv::model
