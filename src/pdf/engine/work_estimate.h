#pragma once
// Estimates of the work PDFium would do for a document, made before PDFium
// sees it: the operators it parses to load a page (form XObjects counted
// once for every time they are drawn, however deeply nested or cyclic) and
// the field dictionaries its interactive form visits. The structure is read
// lazily through qpdf, so a normal page costs one pass over its own content
// and the forms it draws, each form scanned once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/held_bytes.h"

namespace qv {

// Nesting that an estimate follows, at least as deep as PDFium goes: a form
// that draws itself is counted once per level down to here.
inline constexpr int kMaxExpansionDepth = 64;
// The work of drawing one form XObject, over the operators of its content:
// PDFium builds a form object with its own parser for every use.
inline constexpr uint64_t kFormDrawWork = 100;
// Decoded content longer than this makes a page's work unbounded.
inline constexpr uint64_t kMaxScannedContent = 128ull << 20;
// The most bytes a page may have PDFium decode (its content, its forms for
// every use, its images and font programs once): a few hundred kilobytes of
// Flate can stand for gigabytes. Measuring stops past it.
inline constexpr uint64_t kMaxPageDecodedBytes = 256ull << 20;

class WorkEstimate {
 public:
  // Which reader reads the file's objects.
  enum class Reader {
    // Our single-object reader for a file that reads straight (its objects
    // where its cross-reference puts them, not encrypted), qpdf for any
    // other, and for the rest of the estimate once an object turns out not
    // to stand where the file says.
    straight_where_it_can,
    qpdf,
  };
  // Reads the document's cross-reference data (not its content) from
  // `bytes`, which it keeps. Fails with qpdf's text.
  static std::expected<std::unique_ptr<WorkEstimate>, std::string> open(
      std::shared_ptr<const HeldBytes> bytes, const std::optional<std::string>& password,
      Reader reader = Reader::straight_where_it_can);
  ~WorkEstimate();
  WorkEstimate(const WorkEstimate&) = delete;
  WorkEstimate& operator=(const WorkEstimate&) = delete;

  // Pages as PDFium counts them: the page tree's own /Count where it is a
  // plausible one, else the pages a walk of the tree meets (0 when the page
  // tree cannot be read).
  size_t page_count();
  // How many pages the walk of the page tree has met so far: a page is found
  // by walking the tree in order as far as that page, as PDFium finds it,
  // so the first page reads only the nodes on its way.
  size_t pages_met() const;
  // How many times the file has been read: at open, and again each time a
  // few hundred more pages have been estimated, letting go of the objects
  // read for the pages before.
  size_t readings() const;
  // Whether the file's objects are read by our own reader (else by qpdf).
  bool reads_straight() const;
  // Work of loading and drawing page `index`: one unit per content operator
  // of the page, of each form it draws (for every time it is drawn), of the
  // tiling patterns, soft-mask groups and Type 3 glyph procedures it uses
  // (once each) and of its annotations' normal appearances, kFormDrawWork
  // per such stream drawn.
  // Saturates at UINT64_MAX; an index past the end answers 0.
  uint64_t page_work(size_t index);
  // Bytes decoded to load and draw page `index`: its content, each form's
  // content for every time it is drawn, and each image (its samples as
  // declared, its masks) and embedded font program it draws, once. Past
  // kMaxPageDecodedBytes it answers some larger figure (UINT64_MAX for
  // content past kMaxScannedContent); an index past the end answers 0.
  uint64_t page_decoded_bytes(size_t index);
  // The verdict page_work(index) <= max_work && page_decoded_bytes(index)
  // <= max_bytes, for max_bytes up to kMaxPageDecodedBytes, reached without
  // decoding the font programs whose bounds (decoded_length_bound) already
  // keep the page within max_bytes.
  bool page_within(size_t index, uint64_t max_work, uint64_t max_bytes);
  // Images and font programs measured so far, each once however many pages
  // draw it.
  size_t streams_measured() const;
  // Field dictionaries visited by a walk of the interactive form's field
  // tree that enters every kid it lists, each counted once for every path
  // that reaches it. Saturates at UINT64_MAX; 0 without a form.
  uint64_t field_tree_size();

  struct Impl;

 private:
  explicit WorkEstimate(std::unique_ptr<Impl> impl);
  // Asks the reader in use, and asks again through qpdf where the file did
  // not read straight.
  template <class Answer>
  auto answer(Answer ask);
  std::unique_ptr<Impl> impl_;
  // What a switch to qpdf reads (none once it cannot happen).
  std::shared_ptr<const HeldBytes> bytes_;
  std::optional<std::string> password_;
};

}  // namespace qv
