/*
 * Reads the top level of a document's outline into titles and page indices. top_level_outline
 * walks the siblings, and for each one skip_level first counts the subtree below it. Both draw on
 * a single budget passed by reference, which is what ends the walk when entries link back to each
 * other. A title or target that cannot be read leaves that field empty and keeps the entry.
 */
#include "pdf/pages/outline_top.h"

#include "pdf/engine/context.h"
#include "pdf/pages/split_names.h"

namespace qv {

namespace {

constexpr int kOutlineBudget = 20'000;
constexpr int kOutlineDepth = 32;
constexpr unsigned long kGoToAction = 1;

// Counts (without reading) one level and its subtrees against the budget.
void skip_level(FPDF_DOCUMENT doc, FPDF_BOOKMARK entry, int depth, int& budget) {
  const pdfium::Api& a = pdfium::api();
  while (entry && budget > 0) {
    --budget;
    // Entries at the depth limit are counted but not descended into, which also bounds the
    // recursion.
    if (depth < kOutlineDepth) skip_level(doc, a.FPDFBookmark_GetFirstChild(doc, entry), depth + 1, budget);
    entry = a.FPDFBookmark_GetNextSibling(doc, entry);
  }
}

// UTF-16LE to UTF-8; nothing for an invalid sequence.
std::optional<std::string> utf16le_to_utf8(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> units;
  // Low byte first; an odd byte at the end is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(bytes[i] | (uint32_t(bytes[i + 1]) << 8));
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::u32string text;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      text.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      text.push_back(u);
    }
  }
  return utf32_to_utf8(text);
}

std::string bookmark_title(FPDF_BOOKMARK entry) {
  const pdfium::Api& a = pdfium::api();
  // The first call only asks for the length in bytes, terminator included; the second fills the
  // buffer. The terminator is stripped during conversion.
  unsigned long length = a.FPDFBookmark_GetTitle(entry, nullptr, 0);
  if (length == 0) return {};
  std::vector<uint8_t> buffer(length);
  a.FPDFBookmark_GetTitle(entry, buffer.data(), length);
  auto text = utf16le_to_utf8(buffer);
  return text ? trim_white_space(*text) : std::string();
}

std::optional<uint32_t> bookmark_page(FPDF_DOCUMENT doc, FPDF_BOOKMARK entry) {
  const pdfium::Api& a = pdfium::api();
  FPDF_DEST dest = a.FPDFBookmark_GetDest(doc, entry);
  // An entry may name its target directly or through an action; only a go-to action leads to a
  // page in this document.
  if (!dest) {
    FPDF_ACTION action = a.FPDFBookmark_GetAction(entry);
    if (!action || a.FPDFAction_GetType(action) != kGoToAction) return std::nullopt;
    dest = a.FPDFAction_GetDest(doc, action);
    if (!dest) return std::nullopt;
  }
  int index = a.FPDFDest_GetDestPageIndex(doc, dest);
  if (index < 0) return std::nullopt;
  return static_cast<uint32_t>(index);
}

}  // namespace

Result<std::vector<OutlineEntry>> top_level_outline(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  FPDF_DOCUMENT pdf = (*found)->pdf.get();
  const pdfium::Api& a = pdfium::api();
  int budget = kOutlineBudget;
  std::vector<OutlineEntry> entries;
  FPDF_BOOKMARK entry = a.FPDFBookmark_GetFirstChild(pdf, nullptr);
  while (entry && budget > 0) {
    --budget;
    // An entry whose subtree uses up the budget is still added; the loop ends after it.
    skip_level(pdf, a.FPDFBookmark_GetFirstChild(pdf, entry), 1, budget);
    entries.push_back(OutlineEntry{bookmark_title(entry), bookmark_page(pdf, entry)});
    entry = a.FPDFBookmark_GetNextSibling(pdf, entry);
  }
  return entries;
}

}  // namespace qv
