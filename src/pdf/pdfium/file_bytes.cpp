/*
 * Keeps a file as a list of shared pieces with the offset at which each starts. Empty pieces are
 * never stored, so the offsets strictly rise and a binary search finds the piece for any position.
 * Appending makes a new object and leaves the old one as it was.
 */
#include "pdf/pdfium/file_bytes.h"

#include <algorithm>
#include <cstring>

#include "base/fresh_memory.h"

namespace qv::pdfium {

FileBytes::FileBytes(std::vector<uint8_t> bytes)
    : FileBytes(bytes.empty() ? nullptr : std::make_shared<const HeldBytes>(std::move(bytes))) {}

FileBytes::FileBytes(Piece piece) {
  if (!piece || piece->empty()) return;
  size_ = piece->size();
  starts_.push_back(0);
  pieces_.push_back(std::move(piece));
}

FileBytes FileBytes::then(std::vector<uint8_t> suffix) const {
  FileBytes out = *this;
  if (suffix.empty()) return out;
  // The new piece starts at the old size, so this comes before size_ grows.
  out.starts_.push_back(out.size_);
  out.size_ += suffix.size();
  out.pieces_.push_back(std::make_shared<const HeldBytes>(std::move(suffix)));
  return out;
}

bool FileBytes::read(uint64_t offset, std::span<uint8_t> out) const {
  // Subtracting rather than adding offset and length cannot overflow. An empty read at the very
  // end passes, and the loop below then touches no piece.
  if (offset > size_ || out.size() > size_ - offset) return false;
  // The piece holding `offset`: the last one starting at or before it.
  size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
  size_t done = 0;
  while (done < out.size()) {
    const auto& piece = *pieces_[i];
    if (piece.mapped()) note_held_bytes_read(out.size() - done);
    // With pieces at 0 and 100, reading 20 bytes from 90 takes 10 from the first at 90, then 10
    // from the second at 0.
    const uint64_t within = offset + done - starts_[i];
    const size_t n = std::min<uint64_t>(piece.size() - within, out.size() - done);
    std::memcpy(out.data() + done, piece.data() + within, n);
    done += n;
    ++i;
  }
  return true;
}

bool FileBytes::is_prefix_of(std::span<const uint8_t> bytes) const {
  if (bytes.size() < size_) return false;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const auto& piece = *pieces_[i];
    // The size check above keeps each comparison inside `bytes`.
    if (std::memcmp(piece.data(), bytes.data() + starts_[i], piece.size()) != 0) return false;
  }
  return true;
}

std::vector<uint8_t> FileBytes::join() const {
  std::vector<uint8_t> out;
  out.reserve(size_);
  // A large file's copy, faulted in by one call (in huge pages) rather than
  // one trap per 4 KiB page as the copy first writes it.
  fault_in_for_writing(out.data(), size_);
  for (const auto& piece : pieces_) out.insert(out.end(), piece->begin(), piece->end());
  return out;
}

// With one piece the caller shares ownership of it. With several, each call makes a new joined
// copy.
FileBytes::Piece FileBytes::whole() const {
  if (pieces_.empty()) return nullptr;
  if (pieces_.size() == 1) return pieces_.front();
  return std::make_shared<const HeldBytes>(join());
}

}  // namespace qv::pdfium
