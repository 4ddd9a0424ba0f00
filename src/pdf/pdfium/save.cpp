#include "pdf/pdfium/save.h"

#include <cstring>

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

}  // namespace

std::expected<std::vector<uint8_t>, Error> save_to_bytes(FPDF_DOCUMENT doc, unsigned long flags,
                                                         std::optional<int> version) {
  std::vector<uint8_t> out;
  Sink sink{{1, &write_block}, &out};
  const Api& a = api();
  FPDF_BOOL ok = version ? a.FPDF_SaveWithVersion(doc, &sink.write, flags, *version)
                         : a.FPDF_SaveAsCopy(doc, &sink.write, flags);
  if (!ok || sink.overflow) return std::unexpected(call_failed("FPDF_SaveAsCopy"));
  return out;
}

}  // namespace qv::pdfium
