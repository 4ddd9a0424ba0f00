#pragma once
// The pages of a compare report as lists of drawing instructions: summary
// pages that list every change as one row, and one detail page per page pair
// with changes, showing both pages side by side with the changes outlined.
// All positions are in points from the top-left corner of an A4 landscape
// page (842 × 595); for text, y is the baseline.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/compare/records.h"

namespace qv {

inline constexpr float kReportPageWidth = 842.0f;
inline constexpr float kReportPageHeight = 595.0f;

struct ReportColor {
  float r = 0, g = 0, b = 0;
  bool operator==(const ReportColor&) const = default;
};

inline constexpr ReportColor kReportInk{0.11f, 0.11f, 0.12f};
inline constexpr ReportColor kReportMuted{0.42f, 0.42f, 0.45f};
inline constexpr ReportColor kReportGreen{0.1f, 0.6f, 0.3f};
inline constexpr ReportColor kReportRed{0.86f, 0.15f, 0.2f};
inline constexpr ReportColor kReportOrange{0.95f, 0.55f, 0.05f};
inline constexpr ReportColor kReportFrame{0.8f, 0.8f, 0.82f};

struct ReportText {
  std::string text;
  float x = 0, y = 0, size = 0;
  ReportColor color;
};
struct ReportPicture {
  size_t image = 0;  // index into the report's pictures
  float x = 0, y = 0, w = 0, h = 0;
};
struct ReportBox {
  float x = 0, y = 0, w = 0, h = 0;
  ReportColor color;
  bool filled = false;  // else stroked with line width 1.2
};
using ReportItem = std::variant<ReportText, ReportPicture, ReportBox>;
using ReportPage = std::vector<ReportItem>;

// A page picture: JPEG bytes and their pixel size, and the page's size in points.
struct ReportPageImage {
  std::vector<uint8_t> jpeg;
  uint32_t width = 0;
  uint32_t height = 0;
  float page_width = 0;
  float page_height = 0;
};

// "-" for an absent page; otherwise the template with every "{n}" replaced
// by the 1-based page number.
std::string report_page_label(std::string_view page_template, std::optional<uint32_t> page);
// The words joined by single spaces, cut to `limit` characters followed by "…".
std::string shorten_text(std::string_view text, size_t limit);
// The row marker colour of a change kind.
ReportColor report_kind_color(std::string_view kind);

// The summary pages: the header lines, then one row per change.
std::vector<ReportPage> summary_pages(const std::vector<Change>& changes, const ReportLabels& labels);

// The (pageA, pageB) of every change that has both, ascending, without repeats.
std::vector<std::pair<uint32_t, uint32_t>> detail_pairs(const std::vector<Change>& changes);

// The detail page of one pair; the pictures are the report's pictures
// image_a and image_b.
ReportPage detail_page(std::pair<uint32_t, uint32_t> pair, const std::vector<Change>& changes,
                       const ReportLabels& labels, size_t image_a, const ReportPageImage& a, size_t image_b,
                       const ReportPageImage& b);

}  // namespace qv
