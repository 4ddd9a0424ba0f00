#pragma once
// What pdf_export_start is asked to produce: the kind of output, the
// resolution and quality of the image kinds, and the pages.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::convert {

// In this order; the image kinds are exactly those below Txt.
enum class ExportKind : uint8_t { Png = 0, Jpg = 1, Webp = 2, Txt = 3, Docx = 4, Md = 5, Html = 6 };

inline constexpr ExportKind kExportKinds[] = {ExportKind::Png,  ExportKind::Jpg, ExportKind::Webp, ExportKind::Txt,
                                              ExportKind::Docx, ExportKind::Md,  ExportKind::Html};

// The kind's name as the front end writes it; also the output's extension.
std::string_view export_kind_name(ExportKind kind);
inline std::string_view export_kind_extension(ExportKind kind) { return export_kind_name(kind); }
std::optional<ExportKind> export_kind_from_name(std::string_view name);
inline bool is_image_kind(ExportKind kind) { return static_cast<uint8_t>(kind) < 3; }

struct ExportOptions {
  ExportKind kind = ExportKind::Png;
  std::optional<uint32_t> dpi;
  std::optional<uint8_t> quality;
  std::optional<std::vector<uint32_t>> pages;
};

inline constexpr uint32_t kDefaultExportDpi = 150;
inline constexpr uint8_t kDefaultJpegQuality = 90;

// 150 when absent; otherwise raised to 36, then lowered to 1200.
uint32_t resolve_export_dpi(std::optional<uint32_t> dpi);
// 90 when absent; otherwise raised to 30, then lowered to 100.
uint8_t resolve_export_quality(std::optional<uint8_t> quality);

}  // namespace qv::convert
