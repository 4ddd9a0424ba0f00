#include "pdf/pdfium/save.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "pdf/pdfium/library.h"

namespace qv::pdfium {

namespace {

// FPDF_FILEWRITE must be the first member: PDFium hands the callback the
// address of that member, which is then also the address of the sink.
struct Sink {
  FPDF_FILEWRITE write;
  std::vector<uint8_t>* out;
  bool overflow = false;
};

int write_block(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  auto* sink = reinterpret_cast<Sink*>(self);
  try {
    const auto* bytes = static_cast<const uint8_t*>(data);
    sink->out->insert(sink->out->end(), bytes, bytes + size);
    return 1;
  } catch (...) {
    sink->overflow = true;
    return 0;
  }
}

// PDFium writes "%PDF-1." and the last digit of the version it read: a
// PDF 2.0 file would come out as 1.0. The header keeps its length, so the
// major digit is put right in place.
void restore_major_version(std::vector<uint8_t>& out, int file_version) {
  if (file_version < 20 || file_version > 99 || out.size() < 8) return;
  if (std::memcmp(out.data(), "%PDF-", 5) != 0 || out[6] != '.') return;
  out[5] = static_cast<uint8_t>('0' + file_version / 10);
  out[7] = static_cast<uint8_t>('0' + file_version % 10);
}

std::optional<uint64_t> read_number(const std::vector<uint8_t>& out, size_t& at) {
  while (at < out.size() && (out[at] == ' ' || out[at] == '\r' || out[at] == '\n')) ++at;
  if (at >= out.size() || out[at] < '0' || out[at] > '9') return std::nullopt;
  uint64_t value = 0;
  while (at < out.size() && out[at] >= '0' && out[at] <= '9') {
    value = value * 10 + uint64_t(out[at++] - '0');
    if (value > (1ULL << 40)) return std::nullopt;
  }
  return value;
}

size_t find_last(const std::vector<uint8_t>& out, std::string_view what, size_t before) {
  if (before < what.size()) return std::string_view::npos;
  std::string_view view(reinterpret_cast<const char*>(out.data()), before);
  return view.rfind(what);
}

// PDFium keeps the /Size of the file it read, also when the object and
// cross-reference streams that held its highest numbers are not written
// again: the trailer then claims objects the table does not list. /Size is
// set to one more than the highest number the table lists. The trailer
// follows the table, so nothing it points to moves.
void correct_trailer_size(std::vector<uint8_t>& out) {
  size_t startxref = find_last(out, "startxref", out.size());
  if (startxref == std::string_view::npos) return;
  size_t at = startxref + 9;
  auto xref = read_number(out, at);
  if (!xref || *xref + 4 > startxref || std::memcmp(out.data() + *xref, "xref", 4) != 0) return;
  at = *xref + 4;
  uint64_t listed = 0;
  for (;;) {
    size_t mark = at;
    auto first = read_number(out, at);
    if (!first) {
      at = mark;
      break;
    }
    auto count = read_number(out, at);
    if (!count) return;
    while (at < out.size() && (out[at] == ' ' || out[at] == '\r' || out[at] == '\n')) ++at;
    if (*count > 0) listed = std::max(listed, *first + *count);
    at += *count * 20;  // entries of exactly 20 bytes
    if (at > startxref) return;
  }
  size_t trailer = find_last(out, "trailer", startxref);
  if (trailer == std::string_view::npos || trailer < at) return;
  size_t key = find_last(out, "/Size", startxref);
  if (key == std::string_view::npos || key < trailer) return;
  size_t value_at = key + 5;
  size_t begin = value_at;
  while (begin < out.size() && out[begin] == ' ') ++begin;
  auto size = read_number(out, value_at);
  if (!size || listed == 0 || *size == listed) return;
  std::string text = std::to_string(listed);
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(begin), out.begin() + static_cast<std::ptrdiff_t>(value_at));
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(begin), text.begin(), text.end());
}

}  // namespace

std::expected<std::vector<uint8_t>, Error> save_to_bytes(FPDF_DOCUMENT doc, unsigned long flags,
                                                         std::optional<int> version) {
  std::vector<uint8_t> out;
  Sink sink{{1, &write_block}, &out};
  const Api& a = api();
  int file_version = 0;
  if (!a.FPDF_GetFileVersion(doc, &file_version)) file_version = 0;
  FPDF_BOOL ok = version ? a.FPDF_SaveWithVersion(doc, &sink.write, flags, *version)
                         : a.FPDF_SaveAsCopy(doc, &sink.write, flags);
  if (!ok || sink.overflow) return std::unexpected(call_failed("FPDF_SaveAsCopy"));
  if (!version) restore_major_version(out, file_version);
  if (!(flags & kIncremental)) correct_trailer_size(out);
  return out;
}

}  // namespace qv::pdfium
