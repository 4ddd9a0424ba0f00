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
  return out;
}

}  // namespace qv::pdfium
