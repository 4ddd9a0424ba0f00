#include "pdf/convert/layout/page_layout.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/png_encode.h"
#include "pdf/model/text.h"
#include "pdf/text/page_geometry.h"
#include "base/utf8.h"

namespace qv::convert {

namespace {

bool layout_is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool layout_is_lower(char c) { return c >= 'a' && c <= 'z'; }

bool layout_ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Half points, rounding half away from zero.
float layout_round_half(float v) { return std::round(2.0f * v) / 2.0f; }

bool layout_same_style(const TextRun& a, const TextRun& b) {
  return a.size == b.size && a.bold == b.bold && a.italic == b.italic && a.raised == b.raised && a.font == b.font &&
         a.link == b.link;
}

// A gap this many times the text's size splits a line into pieces (cells).
constexpr float kPieceGap = 1.0f;

// The line being built.
struct OpenLine {
  std::vector<TextRun> runs;
  std::vector<LinePiece> pieces;
  std::vector<std::pair<float, uint64_t>> tally;  // rounded sizes in order of first appearance
  Area box;
  Area last;
  uint64_t bold_count = 0;
  uint64_t char_count = 0;
  bool pending_space = false;
  bool pending_hyphen = false;  // PDFium's U+0002: a hyphen that breaks a word at the line's end
  // PDFium ended the line here: it ends unless the next character stands
  // right beside the last one (PDFium breaks a line where a raised mark
  // such as the "²" of "km²" or a footnote's "1" steps off its baseline).
  bool pending_break = false;
  // The last character set on the line itself (not raised), and its size.
  Area base;
  float base_size = 0;
  // The way the characters step across the page: 0 not yet known, 1 left to
  // right, -1 right to left, 2 top to bottom.
  int dir = 0;
  char32_t last_code = 0;
};

// Whether a character continues the open line: beside its last character
// in the line's direction (left to right, right to left, or down a column of
// vertical writing). `gap` is the space before it along that direction.
bool layout_continues(OpenLine& open, const Area& b, char32_t code, float& gap) {
  bool continues = false;
  if (b == open.last) {
    // PDFium splits a ligature into its letters and gives each the whole
    // ligature's box: the letters after the first continue the word.
    continues = true;
  } else {
    const Area& lb = open.box;
    const Area& last = open.last;
    float m = std::min(lb.h, b.h);
    const float forward = b.x - (last.x + last.w);
    const float backward = last.x - (b.x + b.w);
    gap = forward;
    if (m > 0) {
      float overlap = (std::min(lb.y + lb.h, b.y + b.h) - std::max(lb.y, b.y)) / m;
      if (!(overlap > 0)) overlap = 0;
      const float slack = 0.6f * std::max(last.h, b.h);
      const float reach = 3.0f * std::max(lb.h, b.h);
      // A smaller character raised or lowered from the line (a superscript
      // such as the "²" of "km²", a footnote's mark) still belongs to it: it
      // would otherwise start a line of its own that takes the text after it.
      const bool level = overlap >= 0.5f || (overlap > 0 && b.h < 0.8f * lb.h);
      const bool ahead = forward > -slack && forward < reach;
      // Right-to-left text comes in reading order, each letter left of the
      // one before (a number inside it steps right again, within the line).
      const bool behind = backward > -slack && backward < reach && b.x + b.w / 2 < last.x + last.w / 2;
      const bool inside = b.x >= lb.x - slack && b.x + b.w <= lb.x + lb.w + slack;
      // Vertical writing: each character under the one before, in the
      // same column (CJK only, so that a column of figures stays apart).
      const float across = last.w > 0 && b.w > 0
                               ? (std::min(last.x + last.w, b.x + b.w) - std::max(last.x, b.x)) / std::min(last.w, b.w)
                               : 0.0f;
      const float down = b.y - (last.y + last.h);
      const bool under = across >= 0.5f && down > -slack && down < reach && b.y > last.y && is_cjk(code) &&
                         is_cjk(open.last_code);
      if (open.dir == 2 || (open.dir == 0 && !level && under)) {
        continues = under;
        gap = 0;
        if (continues) open.dir = 2;
      } else if (open.dir < 0) {
        continues = level && (behind || inside);
        gap = behind ? backward : 0.0f;
      } else if (open.dir == 0 && behind && b.x + b.w / 2 < last.x) {
        // Clearly left of the first letter (an accent set over it is not).
        continues = level;
        gap = backward;
        if (continues) open.dir = -1;
      } else {
        // A right-to-left word inside a left-to-right line steps back.
        continues = level && (ahead || behind);
        if (!ahead) gap = backward;
        if (continues && open.dir == 0 && b.x > last.x) open.dir = 1;
      }
    }
  }
  return continues;
}

// How a character is set: its style and the address it links to.
struct LayoutInk {
  float size = 0;
  uint8_t bold = 0;
  uint8_t italic = 0;
  const std::optional<std::string>* font = nullptr;
  const std::optional<std::string>* link = nullptr;
  uint8_t raised = 0;
};

void layout_push_run_char(std::vector<TextRun>& runs, char32_t code, const LayoutInk& ink) {
  if (!runs.empty() && code == U' ') {
    runs.back().text.push_back(code);
    return;
  }
  TextRun run{std::u32string(1, code), *ink.font, ink.size, ink.bold, ink.italic, *ink.link, ink.raised};
  if (!runs.empty() && layout_same_style(runs.back(), run)) {
    runs.back().text.push_back(code);
    return;
  }
  runs.push_back(std::move(run));
}

// A character of the line, into the line and into its last piece.
void layout_push_char(OpenLine& line, char32_t code, const LayoutInk& ink) {
  layout_push_run_char(line.runs, code, ink);
  if (line.pieces.empty()) return;
  auto& piece = line.pieces.back().runs;
  // A piece begins with its first letter, not the space before it.
  if (piece.empty() && code == U' ') return;
  layout_push_run_char(piece, code, ink);
}

// The most web links of a page that the text is matched against.
constexpr size_t kMaxPageWebLinks = 2000;

// The web or mail address whose link covers the middle of a character's box.
// (`links` holds web and mail links only.)
const std::optional<std::string>& layout_link_at(const std::vector<const LinkInfo*>& links, const Area& b) {
  static const std::optional<std::string> kNone;
  const float x = b.x + b.w / 2;
  const float y = b.y + b.h / 2;
  for (const LinkInfo* l : links) {
    if (x >= l->rect.x && x <= l->rect.x + l->rect.w && y >= l->rect.y && y <= l->rect.y + l->rect.h) return l->uri;
  }
  return kNone;
}

// Trailing white space off the last run, and runs left empty dropped.
void layout_trim_runs(std::vector<TextRun>& runs) {
  if (!runs.empty()) {
    std::u32string& last = runs.back().text;
    last.resize(trim_white_space_end(last).size());
  }
  std::erase_if(runs, [](const TextRun& r) { return r.text.empty(); });
}

// A character at most this share of the line's text size, its foot lifted
// this share of the text's height above the text's, is raised (a superscript).
constexpr float kRaisedSize = 0.8f;
constexpr float kRaisedLift = 0.2f;
constexpr long kMaxRaisedChars = 4;

// A superscript is a mark of a few characters: a longer stretch set smaller
// and higher than what came before it (the text after a large initial) is
// text of the line itself.
void layout_settle_raised(std::vector<TextRun>& runs) {
  for (TextRun& r : runs) {
    const auto marks = std::count_if(r.text.begin(), r.text.end(), [](char32_t c) { return !is_unicode_space(c); });
    if (r.raised && marks > kMaxRaisedChars) r.raised = 0;
  }
}

void layout_finish_line(std::optional<OpenLine>& open, std::vector<TextLine>& lines) {
  if (!open) return;
  OpenLine line = std::move(*open);
  open.reset();
  layout_trim_runs(line.runs);
  if (line.runs.empty()) return;
  for (LinePiece& piece : line.pieces) layout_trim_runs(piece.runs);
  layout_settle_raised(line.runs);
  for (LinePiece& piece : line.pieces) layout_settle_raised(piece.runs);
  std::erase_if(line.pieces, [](const LinePiece& p) { return p.runs.empty(); });
  float size = 10.0f;
  uint64_t best = 0;
  for (const auto& [s, count] : line.tally) {
    if (count >= best) {
      best = count;
      size = s;
    }
  }
  float bold = line.char_count > 0 ? static_cast<float>(line.bold_count) / static_cast<float>(line.char_count) : 0.0f;
  const bool rtl = line.dir < 0;
  // Pieces of a right-to-left line were found from the right: they are kept
  // left to right like every line's.
  if (rtl) std::reverse(line.pieces.begin(), line.pieces.end());
  lines.push_back(
      TextLine{std::move(line.runs), line.box, size, bold, line.pending_hyphen, std::move(line.pieces), rtl});
}

struct Paragraph {
  std::vector<TextRun> runs;
  Area box;
  uint64_t line_count = 0;
  float size = 0;
  TextLine last_line;
  float widest = 0;
  std::vector<Area> line_boxes;
};

bool layout_is_paragraph_end(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U':' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0x201D ||
         c == U'"';
}

bool layout_joins(const Paragraph& p, const TextLine& l) {
  // A bullet begins an item of its own.
  for (const TextRun& r : l.runs) {
    auto first = std::find_if(r.text.begin(), r.text.end(), [](char32_t c) { return !is_unicode_space(c); });
    if (first == r.text.end()) continue;
    if (is_bullet(*first)) return false;
    break;
  }
  // An entry of a table of contents ends at its page number.
  if (is_contents_entry(line_text(p.last_line.runs))) return false;
  if (p.widest * 0.6f > p.last_line.box.w) {
    const std::u32string whole = line_text(p.last_line.runs);
    const std::u32string_view text = trim_white_space_end(whole);
    if (!text.empty() && layout_is_paragraph_end(text.back())) return false;
  }
  if (!(std::fabs(l.size - p.size) <= 0.15f * std::max(p.size, 1.0f))) return false;
  if ((p.last_line.bold >= 0.5f) != (l.bold >= 0.5f)) return false;
  float dy = l.box.y - (p.last_line.box.y + p.last_line.box.h);
  if (!(-0.3f * p.size < dy && dy < 0.75f * p.size)) return false;
  if (l.rtl != p.last_line.rtl) return false;
  // Right-to-left lines are aligned on their right edge; a paragraph's last
  // line ends short on its left.
  const float edge = l.rtl ? (l.box.x + l.box.w) - (p.last_line.box.x + p.last_line.box.w) : l.box.x - p.last_line.box.x;
  if (!(std::fabs(edge) < 3.0f * p.size)) return false;
  return true;
}

bool layout_is_lowercase_letter(char32_t c) {
  if (c >= U'a' && c <= U'z') return true;
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

void layout_join(Paragraph& p, TextLine l) {
  std::u32string before = line_text(p.last_line.runs);
  std::u32string after = line_text(l.runs);
  char32_t prev = before.empty() ? U' ' : before.back();
  char32_t next = after.empty() ? U' ' : after.front();
  if (!p.runs.empty()) {
    std::u32string& tail = p.runs.back().text;
    if (p.last_line.hyphen_end) {
      // A word the hyphen broke: its halves join.
    } else if (prev == U'-' && layout_is_lowercase_letter(next)) {
      if (!tail.empty()) tail.pop_back();
    } else if (!(is_cjk(prev) && is_cjk(next))) {
      tail.push_back(U' ');
    }
  }
  for (const TextRun& r : l.runs) {
    if (!p.runs.empty() && layout_same_style(p.runs.back(), r)) {
      p.runs.back().text += r.text;
    } else {
      p.runs.push_back(r);
    }
  }
  p.box = union_rect(p.box, l.box);
  p.line_count += 1;
  p.widest = std::max(p.widest, l.box.w);
  p.line_boxes.push_back(l.box);
  p.last_line = std::move(l);
}

bool layout_is_centred(const Paragraph& p, float page_width) {
  const float w = page_width;
  for (const Area& b : p.line_boxes) {
    if (!(b.x > 0.18f * w)) return false;
    if (!(std::fabs(b.x + b.w / 2.0f - w / 2.0f) < 0.03f * w)) return false;
    if (!(std::fabs(b.x - (w - (b.x + b.w))) < 0.06f * w)) return false;
  }
  return true;
}

// Floats in their total order (as integers that compare the same way).
int32_t layout_total_order_key(float v) {
  int32_t bits = std::bit_cast<int32_t>(v);
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

}  // namespace

std::optional<std::string> clean_font_name(const std::string& raw) {
  std::string name = raw;
  size_t plus = name.find('+');
  if (plus == 6 && std::all_of(name.begin(), name.begin() + 6, layout_is_upper)) name.erase(0, 7);
  size_t cut = name.find_first_of(",-");
  if (cut != std::string::npos) name.resize(cut);
  while (layout_ends_with(name, "MT")) name.resize(name.size() - 2);
  while (layout_ends_with(name, "PS")) name.resize(name.size() - 2);
  std::string spaced;
  spaced.reserve(name.size() + 8);
  for (size_t i = 0; i < name.size(); ++i) {
    if (i > 0 && layout_is_upper(name[i]) && layout_is_lower(name[i - 1])) spaced.push_back(' ');
    spaced.push_back(name[i]);
  }
  std::u32string wide(trim_white_space(std::u32string_view(model::decode_utf8(spaced))));
  if (wide.empty()) return std::nullopt;
  return to_utf8(wide);
}

bool is_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool starts_right_to_left(std::u32string_view text) {
  for (char32_t c : text) {
    switch (u_charDirection(static_cast<UChar32>(c))) {
      case U_LEFT_TO_RIGHT:
        return false;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        return true;
      default:
        break;
    }
  }
  return false;
}

std::u32string line_text(const std::vector<TextRun>& runs) {
  std::u32string out;
  for (const TextRun& r : runs) out += r.text;
  return out;
}

// A character this close (times the text's size) after PDFium's line break
// stands beside the last one: the break was no end of a line.
constexpr float kBreakBesideGap = 0.25f;

std::vector<TextLine> layout_lines(const PageContent& content, const std::vector<std::optional<std::string>>& fonts) {
  static const std::optional<std::string> kNoFont;
  std::vector<TextLine> lines;
  std::optional<OpenLine> open;
  // Every character is looked up among the page's web links: a page with
  // more than any document sets on one (a hostile file's) keeps its first.
  std::vector<const LinkInfo*> web_links;
  for (const LinkInfo& l : content.links)
    if (l.uri && web_links.size() < kMaxPageWebLinks) web_links.push_back(&l);
  for (const StyledChar& c : content.chars) {
    const Area& b = c.box;
    const uint32_t code = c.code;
    if (code == 10 || code == 13) {
      if (open) open->pending_break = true;
      continue;
    }
    if (code == 2) {
      if (open) {
        open->pending_hyphen = true;
        // The hyphen's own box: what follows on the same line comes after it.
        if (b.w > 0 && b.h > 0) open->last = b;
      }
      continue;
    }
    if (!(b.w > 0) || !(b.h > 0) || (code >= 9 && code <= 13) || code == 32 || is_unicode_space(code)) {
      if (open) open->pending_space = true;
      continue;
    }
    if (code < 32 || (code >= 127 && code <= 159) || code == 0xFFFE || code == 0xFFFF) continue;
    const float s = layout_round_half(c.size > 0 ? c.size : b.h);
    const std::optional<std::string>& font = c.font < fonts.size() ? fonts[c.font] : kNoFont;

    float gap = 0;
    bool continues = open && layout_continues(*open, b, code, gap);
    if (continues && open->pending_break) {
      const float step = open->dir < 0 ? open->last.x - (b.x + b.w) : gap;
      continues = !open->pending_hyphen && !(b == open->last) && open->dir != 2 &&
                  std::fabs(step) <= kBreakBesideGap * s;
    }
    if (open) open->pending_break = false;
    if (!continues) {
      layout_finish_line(open, lines);
      open.emplace();
      open->box = b;
      open->last = b;
      open->pieces.push_back(LinePiece{{}, b});
      gap = b.x - (b.x + b.w);
    } else if (gap >= kPieceGap * s && !(b == open->last)) {
      open->pieces.push_back(LinePiece{{}, b});
    }
    OpenLine& line = *open;
    // Smaller than the line's text and lifted clear of its foot.
    const bool raised = continues && line.base_size > 0 && s <= kRaisedSize * line.base_size &&
                        b.y + b.h <= line.base.y + line.base.h - kRaisedLift * line.base.h;
    if (!raised) {
      line.base = b;
      line.base_size = s;
    }
    const LayoutInk ink{s, c.bold, c.italic, &font, &layout_link_at(web_links, b), raised ? uint8_t{1} : uint8_t{0}};
    if (line.pending_hyphen) {
      // The marked hyphen did not end the line after all: it is a hyphen.
      line.pending_hyphen = false;
      layout_push_char(line, U'-', ink);
    }
    bool ends_with_space = !line.runs.empty() && !line.runs.back().text.empty() && line.runs.back().text.back() == U' ';
    if (!ends_with_space && line.char_count > 0 && (gap > 0.2f * s || line.pending_space)) {
      layout_push_char(line, U' ', ink);
    }
    line.pending_space = false;
    layout_push_char(line, code, ink);
    line.box = union_rect(line.box, b);
    line.pieces.back().box = union_rect(line.pieces.back().box, b);
    line.last = b;
    line.last_code = code;
    auto it = std::find_if(line.tally.begin(), line.tally.end(), [&](const auto& e) { return e.first == s; });
    if (it != line.tally.end()) {
      it->second += 1;
    } else {
      line.tally.emplace_back(s, 1);
    }
    line.char_count += 1;
    if (c.bold) line.bold_count += 1;
  }
  layout_finish_line(open, lines);
  return lines;
}

Result<PageLayout> layout_page(PageContent content) {
  std::vector<std::optional<std::string>> fonts;
  fonts.reserve(content.fonts.size());
  for (const std::string& raw : content.fonts) fonts.push_back(clean_font_name(raw));

  std::vector<TextLine> lines = layout_lines(content, fonts);
  // The page's number first: a running head that carries it is then text
  // of one piece, never the first row of a table.
  std::optional<PageNumberPlace> page_number = take_page_number(lines, content.width, content.height);
  std::vector<TableBlock> tables = take_tables(lines, content.height);

  std::vector<Paragraph> paragraphs;
  for (TextLine& l : lines) {
    if (!paragraphs.empty() && layout_joins(paragraphs.back(), l)) {
      layout_join(paragraphs.back(), std::move(l));
      continue;
    }
    Paragraph p;
    p.runs = l.runs;
    p.box = l.box;
    p.line_count = 1;
    p.size = l.size;
    p.widest = l.box.w;
    p.line_boxes = {l.box};
    p.last_line = std::move(l);
    paragraphs.push_back(std::move(p));
  }

  std::vector<TextBlock> texts;
  texts.reserve(paragraphs.size());
  for (Paragraph& p : paragraphs) {
    if (p.last_line.hyphen_end && !p.runs.empty()) p.runs.back().text.push_back(U'-');
    uint8_t centred = layout_is_centred(p, content.width) ? 1 : 0;
    const uint8_t rtl = starts_right_to_left(line_text(p.runs)) ? 1 : 0;
    texts.push_back(TextBlock{std::move(p.runs), p.box, p.line_count, p.size, centred, rtl});
  }

  PageLayout layout;
  layout.width = content.width;
  layout.height = content.height;
  layout.page_number = page_number;

  // Images and tables stand between the paragraphs by where they begin.
  std::vector<LayoutBlock> placed;
  placed.reserve(content.images.size() + tables.size());
  for (PageImage& image : content.images) {
    auto png = encode_png(image.width, image.height, image.pixels, std::nullopt);
    if (!png) return std::unexpected(png.error());
    placed.emplace_back(ImageBlock{std::move(*png), image.box, image.width, image.height});
    image.pixels = {};
  }
  for (TableBlock& table : tables) placed.emplace_back(std::move(table));
  auto top_of = [](const LayoutBlock& b) {
    return std::visit([](const auto& block) { return block.box.y; }, b);
  };
  std::stable_sort(placed.begin(), placed.end(), [&](const LayoutBlock& a, const LayoutBlock& b) {
    return layout_total_order_key(top_of(a)) < layout_total_order_key(top_of(b));
  });

  std::vector<bool> emitted(placed.size(), false);
  for (TextBlock& t : texts) {
    for (size_t i = 0; i < placed.size(); ++i) {
      if (!emitted[i] && top_of(placed[i]) <= t.box.y) {
        emitted[i] = true;
        layout.blocks.push_back(std::move(placed[i]));
      }
    }
    layout.blocks.emplace_back(std::move(t));
  }
  for (size_t i = 0; i < placed.size(); ++i) {
    if (!emitted[i]) layout.blocks.push_back(std::move(placed[i]));
  }
  return layout;
}

}  // namespace qv::convert
