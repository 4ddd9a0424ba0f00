/*
 * Maps export kinds to their names and back through one switch, and turns optional image settings
 * into values within fixed limits, with a default when none is given.
 */
#include "pdf/convert/export_options.h"

#include <algorithm>

namespace qv::convert {

std::string_view export_kind_name(ExportKind kind) {
  switch (kind) {
    case ExportKind::Png:
      return "png";
    case ExportKind::Jpg:
      return "jpg";
    case ExportKind::Webp:
      return "webp";
    case ExportKind::Txt:
      return "txt";
    case ExportKind::Docx:
      return "docx";
    case ExportKind::Md:
      return "md";
    case ExportKind::Html:
      return "html";
  }
  return "png";
}

std::optional<ExportKind> export_kind_from_name(std::string_view name) {
  // Compares against export_kind_name itself, so the two directions can't disagree. Matching is
  // exact: "PNG" or "jpeg" gives nullopt.
  for (ExportKind kind : kExportKinds) {
    if (export_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

uint32_t resolve_export_dpi(std::optional<uint32_t> dpi) {
  if (!dpi) return kDefaultExportDpi;
  return std::min<uint32_t>(std::max<uint32_t>(*dpi, 36), 1200);
}

uint8_t resolve_export_quality(std::optional<uint8_t> quality) {
  if (!quality) return kDefaultJpegQuality;
  return std::min<uint8_t>(std::max<uint8_t>(*quality, 30), 100);
}

}  // namespace qv::convert
