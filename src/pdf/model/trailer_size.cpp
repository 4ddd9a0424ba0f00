#include <algorithm>
#include <cstring>
#include <string>

#include "pdf/model/file_text.h"
#include "pdf/model/model_io.h"
#include "pdf/model/repair.h"

namespace qv::model {

void correct_trailer_size(std::vector<uint8_t>& file) {
  const std::string_view text = as_text(file);
  const auto startxref = find_startxref(file);
  if (!startxref || !startxref->offset) return;
  const size_t end = startxref->at;
  const uint64_t xref = *startxref->offset;
  if (xref + 4 > end || text.substr(xref, 4) != "xref") return;
  // The subsections: "first count" and then count entries of exactly 20 bytes.
  size_t at = xref + 4;
  uint64_t listed = 0;
  for (;;) {
    const size_t mark = at;
    auto first = read_integer(text, at);
    if (!first) {
      at = mark;
      break;
    }
    auto count = read_integer(text, at);
    if (!count) return;
    while (at < text.size() && is_white_space(text[at])) ++at;
    if (*count > 0) listed = std::max(listed, *first + *count);
    at += *count * 20;
    if (at > end) return;
  }
  const size_t trailer = text.substr(0, end).rfind("trailer");
  if (trailer == std::string_view::npos || trailer < at) return;
  const size_t key = text.substr(0, end).rfind("/Size");
  if (key == std::string_view::npos || key < trailer) return;
  size_t value_at = key + 5;
  size_t begin = value_at;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  auto size = read_integer(text, value_at);
  if (!size || listed == 0 || *size == listed) return;
  const std::string written = std::to_string(listed);
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(begin), file.begin() + static_cast<std::ptrdiff_t>(value_at));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(begin), written.begin(), written.end());
}

}  // namespace qv::model
