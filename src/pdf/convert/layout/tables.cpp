// Tables and page numbers found among a page's lines. A PDF has no tables,
// only text placed in rows and columns: rows are the lines that share a
// height on the page, their cells the pieces that gaps wider than the text's
// size part, and a table the run of such rows whose cells fall into the same
// columns. Two columns of running text also share heights, so cells must be
// short (tables hold words and figures, not prose), and a list whose items
// stand apart from their bullets or numbers is no table either.

#include <algorithm>
#include <cmath>
#include <numeric>

#include <unicode/uchar.h>

#include "pdf/convert/layout/page_layout.h"
#include "pdf/text/page_geometry.h"
#include "base/utf8.h"

namespace qv::convert {

namespace {

// Rows further apart than this many line heights end a table.
constexpr float kRowGapLines = 2.0f;
// A lone line closer than this many line heights under a row continues its cell.
constexpr float kWrapGapLines = 0.5f;
// The longest average cell (characters) that still reads as a table.
constexpr size_t kMaxAverageCell = 40;
// Cells this long on average whose text runs on from row to row are lines of
// columns of running text.
constexpr size_t kProseCell = 25;

// Lines that share a height on the page, their pieces left to right.
struct Band {
  std::vector<size_t> lines;
  std::vector<const LinePiece*> cells;
  Area box;
  float height = 0;  // the tallest line's
  bool flat = true;  // every line runs across the page, none down it
};

float overlap(float a0, float a1, float b0, float b1) { return std::min(a1, b1) - std::max(a0, b0); }

std::vector<Band> bands_of(const std::vector<TextLine>& lines) {
  std::vector<size_t> order(lines.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lines[a].box.y < lines[b].box.y; });
  std::vector<Band> bands;
  for (size_t i : order) {
    const Area& b = lines[i].box;
    if (!bands.empty()) {
      Band& last = bands.back();
      float m = std::min(last.height, b.h);
      if (m > 0 && overlap(last.box.y, last.box.y + last.box.h, b.y, b.y + b.h) >= 0.5f * m) {
        last.lines.push_back(i);
        last.box = union_rect(last.box, b);
        last.height = std::max(last.height, b.h);
        continue;
      }
    }
    bands.push_back(Band{{i}, {}, b, b.h});
  }
  for (Band& band : bands) {
    for (size_t i : band.lines) {
      for (const LinePiece& p : lines[i].pieces) band.cells.push_back(&p);
      band.flat = band.flat && !(lines[i].box.h > 2.0f * std::max(lines[i].size, 1.0f));
    }
    std::stable_sort(band.cells.begin(), band.cells.end(),
                     [](const LinePiece* a, const LinePiece* b) { return a->box.x < b->box.x; });
  }
  return bands;
}

struct Column {
  float x0, x1;
};

// The column a cell falls in: the one it overlaps most, when it overlaps no
// other by more than a third of its own width; -1 for none, -2 for a cell
// across columns.
int column_of(const std::vector<Column>& columns, const Area& cell) {
  int best = -1;
  float most = 0;
  int overlapping = 0;
  for (size_t c = 0; c < columns.size(); ++c) {
    float o = overlap(columns[c].x0, columns[c].x1, cell.x, cell.x + cell.w);
    if (o > std::max(1.0f, cell.w / 3.0f)) ++overlapping;
    if (o > most) {
      most = o;
      best = static_cast<int>(c);
    }
  }
  if (overlapping > 1) return -2;
  return best;
}

size_t char_count(const std::vector<TextRun>& runs) {
  size_t n = 0;
  for (const TextRun& r : runs) n += r.text.size();
  return n;
}

void append_cell(std::vector<TextRun>& cell, const std::vector<TextRun>& runs) {
  if (!cell.empty() && !runs.empty()) cell.back().text.push_back(U' ');
  for (const TextRun& r : runs) {
    if (!cell.empty() && cell.back().size == r.size && cell.back().bold == r.bold && cell.back().italic == r.italic &&
        cell.back().font == r.font && cell.back().link == r.link && cell.back().raised == r.raised) {
      cell.back().text += r.text;
    } else {
      cell.push_back(r);
    }
  }
}

struct Grown {
  TableBlock table;
  size_t end = 0;  // the band after the table's last
};

// The table that begins at band `first`, as far as its rows go; a band
// marked `running` ends it.
Grown grow_table(const std::vector<Band>& bands, const std::vector<bool>& running, size_t first) {
  Grown g;
  std::vector<Column> columns;
  for (const LinePiece* p : bands[first].cells) columns.push_back({p->box.x, p->box.x + p->box.w});
  auto& rows = g.table.rows;
  rows.emplace_back();
  for (const LinePiece* p : bands[first].cells) rows.back().push_back(p->runs);
  g.table.box = bands[first].box;
  size_t j = first + 1;
  for (; j < bands.size(); ++j) {
    if (running[j]) break;
    const Band& band = bands[j];
    const Band& before = bands[j - 1];
    const float h = std::max(before.height, band.height);
    const float dy = band.box.y - (before.box.y + before.box.h);
    if (dy > kRowGapLines * h) break;
    std::vector<int> placed;
    for (const LinePiece* p : band.cells) placed.push_back(column_of(columns, p->box));
    if (std::any_of(placed.begin(), placed.end(), [](int c) { return c == -2; })) break;
    // Two cells in one column: not a row of this table.
    std::vector<int> sorted;
    for (int c : placed)
      if (c >= 0) sorted.push_back(c);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) break;
    if (band.cells.size() == 1) {
      // A lone line tight under a row is the rest of a cell that wrapped.
      if (placed[0] < 0 || !(dy < kWrapGapLines * h)) break;
      append_cell(rows.back()[static_cast<size_t>(placed[0])], band.cells[0]->runs);
      g.table.box = union_rect(g.table.box, band.box);
      continue;
    }
    // A cell where no column was yet starts one, when it lies between them.
    bool fits = true;
    for (size_t k = 0; k < band.cells.size(); ++k) {
      if (placed[k] >= 0) continue;
      const Area& b = band.cells[k]->box;
      auto at = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.x0 > b.x; });
      if (at != columns.begin() && std::prev(at)->x1 > b.x) {
        fits = false;
        break;
      }
      size_t index = static_cast<size_t>(at - columns.begin());
      columns.insert(at, Column{b.x, b.x + b.w});
      for (auto& row : rows) row.insert(row.begin() + static_cast<std::ptrdiff_t>(index), std::vector<TextRun>{});
      for (int& c : placed)
        if (c >= static_cast<int>(index)) ++c;
      placed[k] = static_cast<int>(index);
    }
    if (!fits) break;
    rows.emplace_back(columns.size());
    for (size_t k = 0; k < band.cells.size(); ++k) {
      auto c = static_cast<size_t>(placed[k]);
      columns[c].x0 = std::min(columns[c].x0, band.cells[k]->box.x);
      columns[c].x1 = std::max(columns[c].x1, band.cells[k]->box.x + band.cells[k]->box.w);
      append_cell(rows.back()[c], band.cells[k]->runs);
    }
    g.table.box = union_rect(g.table.box, band.box);
  }
  g.end = j;
  for (size_t c = 0; c < columns.size(); ++c) {
    float right = c + 1 < columns.size() ? columns[c + 1].x0 : columns[c].x1;
    g.table.columns.push_back(std::max(1.0f, right - columns[c].x0));
  }
  return g;
}

std::u32string cell_text(const std::vector<TextRun>& cell) {
  std::u32string t = line_text(cell);
  t.resize(trim_white_space_end(t).size());
  return t;
}

// Whether a column's text runs on from one cell into the one under it, as
// the lines of a paragraph do: the first does not end a sentence and the
// next begins with a small letter.
bool runs_on(const std::u32string& above, const std::u32string& below) {
  if (above.empty() || below.empty()) return false;
  const char32_t end = above.back();
  if (end == U'.' || end == U':' || end == U';' || end == U'!' || end == U'?') return false;
  return u_islower(static_cast<UChar32>(below.front()));
}

// A first column whose every cell begins with a list's marker (two at least)
// makes the rows a list whose items are set apart from their markers, not a
// table (a marker's cell may have taken a wrapped line of its item too).
bool is_list(const TableBlock& t) {
  size_t markers = 0;
  for (const auto& row : t.rows) {
    if (row.empty() || row.front().empty()) continue;
    const std::u32string text = cell_text(row.front());
    size_t begin = 0;
    while (begin < text.size() && is_unicode_space(text[begin])) ++begin;
    size_t end = begin;
    while (end < text.size() && !is_unicode_space(text[end])) ++end;
    if (!is_list_marker(std::u32string_view(text).substr(begin, end - begin))) return false;
    ++markers;
  }
  return markers >= 2;
}

// A relation sign of mathematics: what a displayed formula's rows hold.
bool is_relation(char32_t c) {
  switch (c) {
    case U'=': case 0x2192: case 0x21D2: case 0x21D4: case 0x21A6: case 0x2208: case 0x2209: case 0x220B:
    case 0x221D: case 0x223C: case 0x2243: case 0x2245: case 0x2248: case 0x2260: case 0x2261: case 0x2264:
    case 0x2265: case 0x226A: case 0x226B: case 0x2282: case 0x2283: case 0x2286: case 0x2287: case 0x27F6:
    case 0x27F9: case 0x27FA:
      return true;
    default:
      return false;
  }
}

// An equation's number as formulas carry them at the right: "(3)", "(1.2)",
// "(2.4a)", "(A.1)".
bool is_equation_number(std::u32string_view t) {
  if (t.size() < 3 || t.size() > 12 || t.front() != U'(' || t.back() != U')') return false;
  t = t.substr(1, t.size() - 2);
  bool digit = false;
  for (char32_t c : t) {
    if (c >= U'0' && c <= U'9') {
      digit = true;
    } else if (!(c == U'.' || c == U'-' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))) {
      return false;
    }
  }
  return digit;
}

// The most pieces a displayed formula's row is set in.
constexpr size_t kMaxFormulaPieces = 6;

// A displayed formula set in pieces (its sides and signs aligned, its number
// at the right margin) lines up as rows and columns do, but is none: more
// than half its rows hold a relation sign, or every cell of its last column
// is an equation's number; and it is set in a few pieces only.
bool is_formula(const TableBlock& t) {
  // A table of characters (a font's code chart) holds relation signs too,
  // in more columns than a formula has pieces.
  if (t.columns.size() > kMaxFormulaPieces) return false;
  size_t relations = 0, numbered = 0, last_cells = 0;
  for (const auto& row : t.rows) {
    bool relation = false;
    for (const auto& cell : row) {
      const std::u32string text = cell_text(cell);
      relation = relation || std::any_of(text.begin(), text.end(), is_relation);
    }
    if (relation) ++relations;
    if (!row.empty() && !row.back().empty()) {
      ++last_cells;
      if (is_equation_number(trim_white_space(std::u32string_view(cell_text(row.back()))))) ++numbered;
    }
  }
  return 2 * relations > t.rows.size() || (last_cells > 0 && numbered == last_cells);
}

bool reads_as_table(const TableBlock& t) {
  if (t.rows.size() < 2 || t.columns.size() < 2) return false;
  if (is_list(t)) return false;
  if (is_formula(t)) return false;
  // A table of contents' entries are lines of their own, each with its leader.
  for (const auto& row : t.rows)
    for (const auto& cell : row)
      if (has_leader(cell_text(cell))) return false;
  size_t chars = 0, cells = 0, pairs = 0, flowing = 0;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    for (size_t c = 0; c < t.rows[r].size(); ++c) {
      const auto& cell = t.rows[r][c];
      if (cell.empty()) continue;
      chars += char_count(cell);
      ++cells;
      if (r + 1 < t.rows.size() && c < t.rows[r + 1].size() && !t.rows[r + 1][c].empty()) {
        ++pairs;
        if (runs_on(cell_text(cell), cell_text(t.rows[r + 1][c]))) ++flowing;
      }
    }
  }
  if (cells == 0) return false;
  const size_t average = chars / cells;
  if (average > kMaxAverageCell) return false;
  // Columns of running text: longer lines that run on from row to row.
  if (average >= kProseCell && pairs > 0 && 2 * flowing >= pairs) return false;
  return true;
}

// A roman numeral as front matter is numbered ("vii", "XIV"), written the
// standard way and in one letter case, so that words such as "mild" are not.
bool is_roman(std::u32string_view t) {
  if (t.empty() || t.size() > 8) return false;
  const bool upper = t.front() >= U'A' && t.front() <= U'Z';
  std::string lower;
  for (char32_t c : t) {
    if (upper != (c >= U'A' && c <= U'Z')) return false;
    lower.push_back(static_cast<char>(upper ? c + 32 : c));
  }
  static constexpr std::pair<int, const char*> kDigits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                             {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                             {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                             {1, "i"}};
  auto value_of = [](char c) {
    switch (c) {
      case 'i': return 1;
      case 'v': return 5;
      case 'x': return 10;
      case 'l': return 50;
      case 'c': return 100;
      case 'd': return 500;
      case 'm': return 1000;
      default: return 0;
    }
  };
  int value = 0;
  for (size_t i = 0; i < lower.size(); ++i) {
    int v = value_of(lower[i]);
    if (!v) return false;
    int next = i + 1 < lower.size() ? value_of(lower[i + 1]) : 0;
    value += v < next ? -v : v;
  }
  if (value <= 0) return false;
  std::string written;
  for (auto [v, digits] : kDigits) {
    while (value >= v) {
      written += digits;
      value -= v;
    }
  }
  return written == lower;
}

bool is_digits(std::u32string_view t) {
  return !t.empty() && t.size() <= 5 && std::all_of(t.begin(), t.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

bool is_dash(char32_t c) { return c == U'-' || c == 0x2013 || c == 0x2014; }

bool starts_with_word(std::u32string_view t, std::u32string_view word) {
  if (t.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char32_t c = t[i];
    if (c >= U'A' && c <= U'Z') c += 32;
    if (c != word[i]) return false;
  }
  return true;
}

// The share of the page's height at its top and foot where running heads,
// running feet and page numbers stand (LaTeX sets a foot's number some 14%
// up from the page's edge).
constexpr float kRunningMargin = 0.16f;
// A running head or foot stands this many line heights at least from the
// text beside it (a table's rows stand closer).
constexpr float kRunningGapLines = 1.25f;

// Whether band `i`, the first or the last of the page, is a running head or
// foot: lines across the page within its margin there, standing apart from
// the band beside them.
bool is_running(const std::vector<Band>& bands, size_t i, float page_height) {
  if (!(page_height > 0)) return false;
  // A page of one row has no text for a head to stand apart from, and a
  // column of vertical writing is no head.
  if (bands.size() < 2 || !bands[i].flat) return false;
  const Band& band = bands[i];
  const bool top = i == 0;
  const float edge = top ? band.box.y : page_height - (band.box.y + band.box.h);
  if (!(edge <= kRunningMargin * page_height)) return false;
  const Band& next = top ? bands[1] : bands[i - 1];
  const float gap = top ? next.box.y - (band.box.y + band.box.h) : band.box.y - (next.box.y + next.box.h);
  return gap >= kRunningGapLines * std::max(band.height, next.height);
}

// The line of `lines` that holds a piece.
std::pair<size_t, size_t> piece_place(const std::vector<TextLine>& lines, const Band& band, const LinePiece* piece) {
  for (size_t l : band.lines)
    for (size_t k = 0; k < lines[l].pieces.size(); ++k)
      if (&lines[l].pieces[k] == piece) return {l, k};
  return {lines.size(), 0};
}

// A line without one of its pieces: its text the others' in reading order,
// a space between each two.
void drop_piece(TextLine& line, size_t k) {
  line.pieces.erase(line.pieces.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<TextRun> runs;
  Area box{};
  for (size_t n = 0; n < line.pieces.size(); ++n) {
    const LinePiece& p = line.pieces[line.rtl ? line.pieces.size() - 1 - n : n];
    if (!runs.empty()) runs.back().text.push_back(U' ');
    runs.insert(runs.end(), p.runs.begin(), p.runs.end());
    box = union_rect(box, p.box);
  }
  line.runs = std::move(runs);
  line.box = box;
}

}  // namespace

std::optional<PageNumberPlace> take_page_number(std::vector<TextLine>& lines, float width, float height) {
  if (lines.empty() || !(height > 0)) return std::nullopt;
  const std::vector<Band> bands = bands_of(lines);
  // The foot first: where most pages carry their number.
  for (size_t i : {bands.size() - 1, size_t{0}}) {
    const Band& band = bands[i];
    const bool top = i == 0 && (bands.size() > 1 || band.box.y < height - (band.box.y + band.box.h));
    const float edge = top ? band.box.y : height - (band.box.y + band.box.h);
    if (!(edge <= kRunningMargin * height)) continue;
    // The number alone on its row, or at one end of a running head or foot.
    std::optional<std::pair<size_t, size_t>> found;
    Area box{};
    if (band.lines.size() == 1 && is_page_number_text(line_text(lines[band.lines[0]].runs))) {
      found = {band.lines[0], lines[band.lines[0]].pieces.size()};
      box = lines[band.lines[0]].box;
    } else if (band.cells.size() >= 2 && is_running(bands, i, height)) {
      for (const LinePiece* end : {band.cells.front(), band.cells.back()}) {
        if (is_page_number_text(line_text(end->runs))) {
          found = piece_place(lines, band, end);
          box = end->box;
          break;
        }
      }
    }
    if (!found || found->first >= lines.size()) continue;
    PageNumberPlace place;
    place.top = top;
    const float middle = box.x + box.w / 2;
    place.align = middle < 0.35f * width   ? PageNumberPlace::Align::left
                  : middle > 0.65f * width ? PageNumberPlace::Align::right
                                           : PageNumberPlace::Align::centre;
    TextLine& line = lines[found->first];
    if (found->second >= line.pieces.size() || line.pieces.size() == 1) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found->first));
    } else {
      drop_piece(line, found->second);
    }
    return place;
  }
  return std::nullopt;
}

std::vector<TableBlock> take_tables(std::vector<TextLine>& lines, float page_height) {
  std::vector<TableBlock> tables;
  const std::vector<Band> bands = bands_of(lines);
  std::vector<bool> running(bands.size(), false);
  if (!bands.empty()) {
    running.front() = is_running(bands, 0, page_height);
    running.back() = running.back() || is_running(bands, bands.size() - 1, page_height);
  }
  std::vector<bool> taken(lines.size(), false);
  for (size_t i = 0; i < bands.size();) {
    if (bands[i].cells.size() < 2 || running[i]) {
      ++i;
      continue;
    }
    Grown g = grow_table(bands, running, i);
    if (!reads_as_table(g.table)) {
      ++i;
      continue;
    }
    for (size_t b = i; b < g.end; ++b)
      for (size_t l : bands[b].lines) taken[l] = true;
    tables.push_back(std::move(g.table));
    i = g.end;
  }
  if (!tables.empty()) {
    std::vector<TextLine> kept;
    for (size_t l = 0; l < lines.size(); ++l)
      if (!taken[l]) kept.push_back(std::move(lines[l]));
    lines = std::move(kept);
  }
  return tables;
}

bool has_leader(std::u32string_view text) {
  int dots = 0;
  for (char32_t c : text) {
    if (c == U'.' || c == 0x2024) {
      ++dots;
    } else if (c == 0x2026) {
      dots += 3;
    } else if (!(c == U' ' || c == 0xA0) || dots == 0) {
      dots = 0;
    }
    if (dots >= 4) return true;
  }
  return false;
}

bool is_contents_entry(std::u32string_view text) {
  std::u32string_view t = trim_white_space(text);
  size_t end = t.size();
  while (end > 0 && !is_unicode_space(t[end - 1]) && t[end - 1] != U'.') --end;
  std::u32string_view number = t.substr(end);
  return (is_digits(number) || is_roman(number)) && has_leader(t.substr(0, end));
}

bool is_bullet(char32_t c) {
  switch (c) {
    case 0x00B7: case 0x2022: case 0x2023: case 0x2043: case 0x2219: case 0x25A0: case 0x25AA: case 0x25B8:
    case 0x25BA: case 0x25CF: case 0x25E6: case 0x2713: case 0x2714: case 0x27A2: case 0xF0A7: case 0xF0B7:
      return true;
    default:
      return false;
  }
}

bool is_list_marker(std::u32string_view t) {
  if (t.size() == 1) return is_bullet(t.front()) || is_dash(t.front()) || t.front() == U'*';
  if (t.size() < 2 || t.size() > 6) return false;
  if (t.front() == U'(') {
    if (t.back() != U')') return false;
    t = t.substr(1, t.size() - 2);
  } else if (t.back() == U'.' || t.back() == U')') {
    t.remove_suffix(1);
  } else {
    return false;
  }
  if (t.empty()) return false;
  const bool number = std::all_of(t.begin(), t.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
  const bool letter = t.size() == 1 && ((t.front() >= U'a' && t.front() <= U'z') || (t.front() >= U'A' && t.front() <= U'Z'));
  return number || letter || is_roman(t);
}

bool is_page_number_text(std::u32string_view text) {
  std::u32string_view t = trim_white_space(text);
  for (std::u32string_view word : {std::u32string_view(U"page"), std::u32string_view(U"p.")}) {
    if (starts_with_word(t, word)) {
      t = trim_white_space(t.substr(word.size()));
      break;
    }
  }
  // "- 7 -" and "— 7 —".
  if (t.size() >= 2 && is_dash(t.front()) && is_dash(t.back())) t = trim_white_space(t.substr(1, t.size() - 2));
  size_t end = 0;
  while (end < t.size() && !is_unicode_space(t[end]) && t[end] != U'/') ++end;
  std::u32string_view number = t.substr(0, end);
  if (!is_digits(number) && !is_roman(number)) return false;
  std::u32string_view rest = trim_white_space(t.substr(end));
  if (rest.empty()) return true;
  // "7 of 20", "7/20".
  if (rest.front() == U'/') return is_digits(trim_white_space(rest.substr(1)));
  if (starts_with_word(rest, U"of")) return is_digits(trim_white_space(rest.substr(2)));
  return false;
}

}  // namespace qv::convert
