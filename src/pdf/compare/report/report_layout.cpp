/*
 * Works out where everything in a compare report goes and returns it as lists of text, picture and
 * box items, without drawing anything. The summary flows rows down as many pages as needed, while
 * a detail page has two fixed slots, A on the left and B on the right. The pairs to detail are
 * derived from the same changes that the outlines are later picked from by page numbers. Items are
 * meant to be drawn in list order, so later ones lie on top.
 */
#include "pdf/compare/report/report_layout.h"

#include <algorithm>

#include "pdf/model/text.h"

namespace qv {

namespace {

// Baselines run from the first row to the last in steps of 15. The first page has room for 28 rows
// (145 to 550), a following page, which has no header, for 34 (52 to 547).
constexpr float kSummaryFirstRow = 145.0f;
constexpr float kSummaryRowStep = 15.0f;
constexpr float kSummaryLastRow = 555.0f;
constexpr float kSummaryTopRow = 52.0f;
constexpr float kRowSize = 9.5f;
constexpr float kPictureTop = 52.0f;
// The slots are 371 wide: A covers 40 to 411 and B 431 to 802, which leaves 20 points between them
// and 40 at either edge of the 842 point page.
constexpr float kPictureWidth = 371.0f;
constexpr float kPictureHeight = 499.0f;
constexpr float kSlotA = 40.0f;
constexpr float kSlotB = 431.0f;

std::string report_kind_label(const ReportLabels& labels, const std::string& kind) {
  auto it = labels.kinds.find(kind);
  return it == labels.kinds.end() ? kind : it->second;
}

// A "visual" change or an unknown kind has no text to show and gives an empty string, for which
// the summary adds no detail item.
std::string report_row_detail(const Change& change) {
  if (change.kind == "changed") return shorten_text(change.text_a, 60) + "  →  " + shorten_text(change.text_b, 60);
  if (change.kind == "deleted" || change.kind == "pageDeleted") return shorten_text(change.text_a, 120);
  if (change.kind == "added" || change.kind == "pageAdded") return shorten_text(change.text_b, 120);
  return {};
}

void report_outline_page(ReportPage& page, float slot_x, const ReportPageImage& image, size_t index,
                         std::pair<uint32_t, uint32_t> pair, const std::vector<Change>& changes, bool side_a) {
  const float w = image.page_width, h = image.page_height;
  // The smaller factor makes the whole page fit its slot undistorted. For a 595 × 842 page the
  // factors are 0.624 and 0.593; 0.593 wins and the picture is about 353 × 499.
  const float s = std::min(kPictureWidth / w, kPictureHeight / h);
  page.push_back(ReportPicture{index, slot_x, kPictureTop, w * s, h * s});
  page.push_back(ReportBox{slot_x, kPictureTop, w * s, h * s, kReportFrame, false});
  for (const Change& change : changes) {
    // An absent page never equals a number, so a change with only one side is skipped here.
    if (change.page_a != pair.first || change.page_b != pair.second) continue;
    const ReportColor color = change.kind == "visual" ? kReportOrange : side_a ? kReportRed : kReportGreen;
    for (const Area& r : side_a ? change.rects_a : change.rects_b) {
      // Area coordinates are scaled like the picture and moved into the slot; the box then grows
      // by 1 point on every side, so that its line runs around the words and not through them.
      page.push_back(
          ReportBox{r.x * s + slot_x - 1, r.y * s + kPictureTop - 1, r.w * s + 2, r.h * s + 2, color, false});
    }
  }
}

}  // namespace

std::string report_page_label(std::string_view page_template, std::optional<uint32_t> page) {
  if (!page) return "-";
  // Widened before adding 1, so the largest page index does not wrap to 0.
  const std::string number = std::to_string(uint64_t(*page) + 1);
  std::string out;
  size_t i = 0;
  while (i < page_template.size()) {
    // Near the end of the template fewer than 3 characters are compared, which cannot match, so a
    // cut-off "{n" is copied as it stands.
    if (page_template.compare(i, 3, "{n}") == 0) {
      out += number;
      i += 3;
    } else {
      out.push_back(page_template[i++]);
    }
  }
  return out;
}

// Counts code points, not bytes, so a cut never splits a UTF-8 sequence. Spaces at either end
// vanish, and the joining spaces count towards the limit: "ab  cd" with limit 3 gives "ab " and
// the ellipsis, with limit 5 it stays "ab cd".
std::string shorten_text(std::string_view text, size_t limit) {
  std::u32string words;
  std::u32string word;
  for (char32_t c : model::decode_utf8(text)) {
    if (model::is_unicode_space(c)) {
      if (!word.empty()) {
        if (!words.empty()) words.push_back(U' ');
        words += word;
        word.clear();
      }
    } else {
      word.push_back(c);
    }
  }
  // The last word has no space after it to trigger the join above.
  if (!word.empty()) {
    if (!words.empty()) words.push_back(U' ');
    words += word;
  }
  std::string out;
  const bool cut = words.size() > limit;
  for (size_t i = 0; i < words.size() && i < limit; ++i) model::append_utf8(out, words[i]);
  if (cut) out += "…";
  return out;
}

ReportColor report_kind_color(std::string_view kind) {
  if (kind == "added" || kind == "pageAdded") return kReportGreen;
  if (kind == "deleted" || kind == "pageDeleted") return kReportRed;
  if (kind == "visual") return kReportOrange;
  return kReportInk;
}

std::vector<ReportPage> summary_pages(const std::vector<Change>& changes, const ReportLabels& labels) {
  std::vector<ReportPage> pages(1);
  ReportPage* page = &pages.back();
  page->push_back(ReportText{labels.title, 40, 58, 18, kReportInk});
  page->push_back(ReportText{labels.original + "  " + labels.name_a, 40, 84, 10.5f, kReportMuted});
  page->push_back(ReportText{labels.revised + "  " + labels.name_b, 40, 99, 10.5f, kReportMuted});
  page->push_back(ReportText{labels.summary, 40, 121, 12, kReportInk});
  float y = kSummaryFirstRow;
  for (const Change& change : changes) {
    // Checked before a row is placed, so no empty page follows a last row that just fits.
    if (y > kSummaryLastRow) {
      pages.emplace_back();
      // Adding a page may move the vector's elements, so the pointer has to be taken anew.
      page = &pages.back();
      y = kSummaryTopRow;
    }
    // The marker spans y - 7 to y - 1 and so sits just above the row's baseline.
    page->push_back(ReportBox{40, y - 7, 6, 6, report_kind_color(change.kind), true});
    const std::string where =
        report_page_label(labels.page, change.page_a) + " → " + report_page_label(labels.page, change.page_b);
    page->push_back(ReportText{report_kind_label(labels, change.kind) + "  " + where, 52, y, kRowSize, kReportMuted});
    std::string detail = report_row_detail(change);
    if (!detail.empty()) page->push_back(ReportText{std::move(detail), 240, y, kRowSize, kReportInk});
    y += kSummaryRowStep;
  }
  return pages;
}

std::vector<std::pair<uint32_t, uint32_t>> detail_pairs(const std::vector<Change>& changes) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const Change& change : changes) {
    // An added or deleted page names an anchor page on the other side only to
    // sort its row: pictures of those two unrelated pages would compare nothing.
    if (change.kind == "pageAdded" || change.kind == "pageDeleted") continue;
    if (change.page_a && change.page_b) pairs.emplace_back(*change.page_a, *change.page_b);
  }
  // std::unique drops only neighbouring repeats, so the sort has to come first: (2,2), (1,1),
  // (2,2) becomes (1,1), (2,2).
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

ReportPage detail_page(std::pair<uint32_t, uint32_t> pair, const std::vector<Change>& changes,
                       const ReportLabels& labels, size_t image_a, const ReportPageImage& a, size_t image_b,
                       const ReportPageImage& b) {
  ReportPage page;
  page.push_back(
      ReportText{labels.original + "  " + report_page_label(labels.page, pair.first), kSlotA, 40, 11, kReportInk});
  page.push_back(
      ReportText{labels.revised + "  " + report_page_label(labels.page, pair.second), kSlotB, 40, 11, kReportInk});
  report_outline_page(page, kSlotA, a, image_a, pair, changes, true);
  report_outline_page(page, kSlotB, b, image_b, pair, changes, false);
  return page;
}

}  // namespace qv
