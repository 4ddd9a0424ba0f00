#pragma once
// PDF file bytes held as shared, immutable pieces that read as one file: a
// file as it was opened followed by the incremental updates written after
// it. Copies share the pieces, so many versions of one document cost only
// their differences, and PDFium reads a document straight from its pieces.
// The file as opened may be a private copy mapped from disk
// (base/held_bytes.h): its reads here tell it how much of it was read.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/held_bytes.h"

namespace qv::pdfium {

class FileBytes {
 public:
  using Piece = std::shared_ptr<const HeldBytes>;

  FileBytes() = default;
  FileBytes(std::vector<uint8_t> bytes);  // one piece (implicit: any byte vector is a file)
  // One piece held with others (a saved form kept beside the content).
  explicit FileBytes(Piece piece);

  // These bytes followed by `suffix` (the pieces are shared, not copied).
  FileBytes then(std::vector<uint8_t> suffix) const;

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<Piece>& pieces() const { return pieces_; }

  // Copies `out.size()` bytes from `offset`; false when they are not all there.
  bool read(uint64_t offset, std::span<uint8_t> out) const;
  // Whether `bytes` begins with exactly these bytes.
  bool is_prefix_of(std::span<const uint8_t> bytes) const;
  // One contiguous copy.
  std::vector<uint8_t> join() const;
  // The file as one piece: the single piece itself when there is one, else
  // a joined copy; none when there are no bytes.
  Piece whole() const;

 private:
  std::vector<Piece> pieces_;
  std::vector<uint64_t> starts_;  // offset of each piece
  uint64_t size_ = 0;
};

}  // namespace qv::pdfium
