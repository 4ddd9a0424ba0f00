/*
 * Rewrites the number after the trailer's /Size when it differs from the size the cross-reference
 * table lists. It follows startxref to the table and edits the bytes in place; when a step cannot
 * be read, the file stays as it was.
 */
#include <string>

#include "pdf/model/file_text.h"
#include "pdf/model/model_io.h"
#include "pdf/model/repair.h"
#include "pdf/model/xref_table.h"

namespace qv::model {

void correct_trailer_size(std::vector<uint8_t>& file) {
  const std::string_view text = as_text(file);
  const auto startxref = find_startxref(file);
  if (!startxref || !startxref->offset || *startxref->offset >= startxref->at) return;
  const size_t end = startxref->at;
  const std::optional<XrefTable> table = read_xref_table(text.substr(0, end), size_t(*startxref->offset));
  if (!table) return;
  const uint64_t listed = table->listed_size;
  const size_t key = text.substr(0, end).rfind("/Size");
  // A /Size found before the trailer dictionary belongs to something else.
  if (key == std::string_view::npos || key < table->dictionary_at) return;
  size_t value_at = key + 5;
  size_t begin = value_at;
  while (begin < text.size() && is_white_space(static_cast<unsigned char>(text[begin]))) ++begin;
  auto size = read_integer(text, value_at);
  if (!size || listed == 0 || *size == listed) return;
  const std::string written = std::to_string(listed);
  // The text view points into the file's bytes, so it is not used from here on.
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(begin), file.begin() + static_cast<std::ptrdiff_t>(value_at));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(begin), written.begin(), written.end());
}

}  // namespace qv::model
