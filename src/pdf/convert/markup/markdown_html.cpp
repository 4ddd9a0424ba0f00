#include "pdf/convert/markup/markdown_html.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/base64.h"
#include "pdf/convert/layout/markup_rules.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/engine/work_budget.h"
#include "pdf/model/text.h"
#include "pdf/pdfium/handles.h"
#include "pdf/text/page_text.h"
#include "base/utf8.h"

namespace qv::convert {

namespace {

bool markdown_needs_escape(char32_t c) {
  switch (c) {
    case U'*':
    case U'<':
    case U'>':
    case U'[':
    case U']':
    case U'\\':
    case U'_':
    case U'`':
    case U'|':
      return true;
    default:
      return false;
  }
}

std::u32string markdown_escape_run(const std::u32string& text) {
  std::u32string e;
  e.reserve(text.size() + 4);
  for (char32_t c : text) {
    if (markdown_needs_escape(c)) e.push_back(U'\\');
    e.push_back(c);
  }
  std::u32string_view u = trim_white_space_start(e);
  const size_t start = e.size() - u.size();
  // Two bytes at least: the first two characters are then ASCII ("- ", "+ ").
  bool block_marker = !u.empty() && (u[0] == U'#' || (u.size() >= 2 && (u[0] == U'-' || u[0] == U'+') && u[1] == U' '));
  if (block_marker) e.insert(e.begin() + static_cast<std::ptrdiff_t>(start), U'\\');
  return e;
}

std::string markup_one_decimal(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
  return buf;
}

uint32_t markup_round_u32(float v) {
  float r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

// The text with its white space at either end kept outside the two tags.
std::u32string wrap_tags(std::u32string_view text, std::u32string_view open, std::u32string_view close) {
  const std::u32string_view inner = trim_white_space(text);
  if (inner.empty()) return std::u32string(text);
  const size_t start = static_cast<size_t>(inner.data() - text.data());
  return std::u32string(text.substr(0, start)) + std::u32string(open) + std::u32string(inner) + std::u32string(close) +
         std::u32string(text.substr(start + inner.size()));
}

// Runs in Markdown, escaped, bold (where `bold`) and italic, a linked
// stretch as a link to its address.
std::u32string markdown_runs(const std::vector<TextRun>& source, bool bold) {
  const LinkedRuns linked = link_spans(source);
  std::u32string t;
  for (const LinkSpan& span : linked.spans) {
    // Runs of one emphasis share their markers ("**Area (km<sup>2</sup>)**").
    std::u32string inner;
    for (size_t i = span.begin; i < span.end;) {
      const bool strong = linked.runs[i].bold && bold;
      const bool em = linked.runs[i].italic;
      std::u32string e;
      for (; i < span.end && (linked.runs[i].bold && bold) == strong && bool(linked.runs[i].italic) == em; ++i) {
        const TextRun& run = linked.runs[i];
        // Markdown has no superscript of its own: HTML's element stands in it.
        e += run.raised ? wrap_tags(markdown_escape_run(run.text), U"<sup>", U"</sup>") : markdown_escape_run(run.text);
      }
      if (strong) e = wrap_marker(e, U"**");
      if (em) e = wrap_marker(e, U"*");
      inner += e;
    }
    const std::optional<std::string> href = span.link ? link_href(*span.link) : std::nullopt;
    if (href) {
      t += U"[" + inner + U"](" + model::decode_utf8(*href) + U")";
    } else {
      t += inner;
    }
  }
  return t;
}

// A table's cell in Markdown: escaped (a '|' too), on one line.
std::u32string markdown_cell(const std::vector<TextRun>& runs) {
  std::u32string t = markdown_runs(runs, true);
  for (char32_t& c : t)
    if (c == U'\n' || c == U'\r') c = U' ';
  return std::u32string(trim_white_space(std::u32string_view(t)));
}

// Runs in HTML: escaped, bold (where `bold`), italic, raised ones as
// superscripts, others in their own size where it differs from the body's
// by a point (where `body` is above 0), a linked stretch as a link to its
// address.
std::string html_runs(const std::vector<TextRun>& source, bool bold, float body) {
  const LinkedRuns linked = link_spans(source);
  std::string out;
  for (const LinkSpan& span : linked.spans) {
    std::string inner;
    for (size_t i = span.begin; i < span.end; ++i) {
      const TextRun& run = linked.runs[i];
      std::string e = escape_markup(std::u32string_view(run.text));
      if (run.raised) {
        e = to_utf8(wrap_tags(model::decode_utf8(e), U"<sup>", U"</sup>"));
      } else if (body > 0 && std::fabs(run.size - body) >= 1.0f) {
        e = "<span style=\"font-size:" + markup_one_decimal(run.size) + "pt\">" + e + "</span>";
      }
      if (run.bold && bold) e = "<strong>" + e + "</strong>";
      if (run.italic) e = "<em>" + e + "</em>";
      inner += e;
    }
    const std::optional<std::string> href = span.link ? link_href(*span.link) : std::nullopt;
    if (href) {
      out += "<a href=\"" + escape_markup(std::string_view(*href)) + "\">" + inner + "</a>";
    } else {
      out += inner;
    }
  }
  return out;
}

// A pipe table whose first row is its header.
std::u32string markdown_table(const TableBlock& table) {
  std::u32string out;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    out += U"|";
    for (size_t c = 0; c < table.columns.size(); ++c) {
      out += U" ";
      if (c < table.rows[r].size()) out += markdown_cell(table.rows[r][c]);
      out += U" |";
    }
    out += U"\n";
    if (r == 0) {
      out += U"|";
      for (size_t c = 0; c < table.columns.size(); ++c) out += U" --- |";
      out += U"\n";
    }
  }
  return out + U"\n";
}

std::string html_table(const TableBlock& table) {
  std::string out = "<table>\n";
  for (const auto& row : table.rows) {
    out += "<tr>";
    for (size_t c = 0; c < table.columns.size(); ++c) {
      out += "<td>";
      if (c < row.size()) out += html_runs(row[c], true, 0);
      out += "</td>";
    }
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

}  // namespace

std::u32string wrap_marker(std::u32string_view text, std::u32string_view marker) {
  const std::u32string_view inner = trim_white_space(text);
  if (inner.empty()) return std::u32string(text);
  const size_t start = static_cast<size_t>(inner.data() - text.data());
  const size_t end = start + inner.size();
  std::u32string out(text.substr(0, start));
  out += marker;
  out += text.substr(start, end - start);
  out += marker;
  out += text.substr(end);
  return out;
}

MarkdownResult write_markdown(const std::vector<PageLayout>& layouts, float body, const std::string& folder) {
  MarkdownResult result;
  // The folder is one path segment of a relative link: every byte outside
  // the unreserved characters is percent-encoded ('#', '%', '?', '(' and ')'
  // would otherwise end or change the link).
  std::string link_folder;
  for (char ch : folder) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      link_folder.push_back(ch);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      link_folder += '%';
      link_folder += kHex[c >> 4];
      link_folder += kHex[c & 15];
    }
  }
  std::u32string out;
  for (size_t k = 0; k < layouts.size(); ++k) {
    if (k > 0) out += U"---\n\n";
    for (const LayoutBlock& block : layouts[k].blocks) {
      if (const auto* image = std::get_if<ImageBlock>(&block)) {
        char name[32];
        std::snprintf(name, sizeof name, "image-%03zu.png", result.images.size() + 1);
        std::string ref = "![](" + link_folder + "/" + name + ")\n\n";
        out += model::decode_utf8(ref);
        result.images.emplace_back(name, image->png);
        continue;
      }
      if (const auto* table = std::get_if<TableBlock>(&block)) {
        out += markdown_table(*table);
        continue;
      }
      const auto& text = std::get<TextBlock>(block);
      auto level = heading_level(text, body);
      if (level) {
        out.append(static_cast<size_t>(*level), U'#');
        out.push_back(U' ');
      }
      // A list's item with Markdown's own marker: "- " for a bullet, its
      // number for a numbered one; another marker stays in its text.
      const std::optional<ListItem> item = list_item_of(text, body);
      if (item && item->kind == ListItem::Kind::number) {
        out += model::decode_utf8(std::to_string(item->number) + ". ");
      } else if (item) {
        out += U"- ";
      }
      const std::vector<TextRun>& runs = item && item->kind != ListItem::Kind::other ? item->rest : text.runs;
      out += trim_white_space(markdown_runs(runs, !level));
      out += U"\n\n";
    }
  }
  result.text = to_utf8(trim_white_space_end(out));
  result.text.push_back('\n');
  return result;
}

std::string write_html(const std::vector<PageLayout>& layouts, float body, const std::string& title) {
  bool has_table = false;
  for (const PageLayout& layout : layouts)
    for (const LayoutBlock& block : layout.blocks) has_table = has_table || std::holds_alternative<TableBlock>(block);
  std::string out =
      "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
      "content=\"width=device-width, "
      "initial-scale=1\">\n<meta name=\"generator\" content=\"Quorvane PDF\">\n<title>" +
      escape_markup(std::string_view(title)) +
      "</title>\n<style>\nbody{margin:0;background:#f4f4f5;color:#1c1c1e;font-family:system-ui,-apple-system,'Segoe "
      "UI','Malgun Gothic','Apple SD Gothic Neo',sans-serif;font-size:" +
      markup_one_decimal(body) +
      "pt;line-height:1.5}\nsection{max-width:820px;margin:24px auto;padding:56px "
      "64px;background:#fff;box-sizing:border-box}\nh1,h2,h3{line-height:1.25;margin:0.8em 0 0.4em}\np{margin:0 0 "
      "0.8em}\nli{margin:0 0 0.3em}\nul.m{list-style:none;padding-left:1.5em}\nimg{max-width:100%;height:auto;display:block;margin:0.8em 0}\n.c{text-align:center}\n" +
      std::string(has_table ? "table{border-collapse:collapse;margin:0 0 0.8em}\ntd{border:1px solid "
                              "#c8c8cc;padding:2px 8px;vertical-align:top}\n"
                            : "") +
      "@media "
      "print{body{background:#fff}section{margin:0;padding:0;max-width:none;break-after:page}}\n</style>\n</head>\n"
      "<body>\n";
  std::string open_list;  // the list element open, "" for none
  for (const PageLayout& layout : layouts) {
    out += "<section>\n";
    for (const LayoutBlock& block : layout.blocks) {
      if (const auto* image = std::get_if<ImageBlock>(&block)) {
        uint32_t w = markup_round_u32(image->box.w) * 4u / 3u;
        uint32_t h = markup_round_u32(image->box.h) * 4u / 3u;
        out += "<img src=\"data:image/png;base64," + base64_encode(image->png) + "\" width=\"" + std::to_string(w) +
               "\" height=\"" + std::to_string(h) + "\" alt=\"\">\n";
        continue;
      }
      const auto* text_block = std::get_if<TextBlock>(&block);
      const std::optional<ListItem> item = text_block ? list_item_of(*text_block, body) : std::nullopt;
      // Items in a row make one list; anything else closes it.
      const std::string list = !item                                   ? ""
                               : item->kind == ListItem::Kind::number ? "ol"
                               : item->kind == ListItem::Kind::bullet ? "ul"
                                                                      : "ul class=\"m\"";
      if (list != open_list) {
        if (!open_list.empty()) out += "</" + open_list.substr(0, 2) + ">\n";
        if (!list.empty()) out += "<" + list + ">\n";
        open_list = list;
      }
      if (const auto* table = std::get_if<TableBlock>(&block)) {
        out += html_table(*table);
        continue;
      }
      const auto& text = *text_block;
      auto level = heading_level(text, body);
      // An item's number stays its own (a list may begin at 3); a marker
      // that is neither bullet nor number stays in the item's text.
      std::string tag = level ? "h" + std::to_string(*level) : item ? "li" : "p";
      if (item && item->kind == ListItem::Kind::number) tag += " value=\"" + std::to_string(item->number) + "\"";
      const std::vector<TextRun>& runs = item && item->kind != ListItem::Kind::other ? item->rest : text.runs;
      const std::string inner = html_runs(runs, !level, level ? 0.0f : body);
      std::u32string wide = model::decode_utf8(inner);
      out += "<" + tag + (text.rtl ? " dir=\"rtl\"" : "") + (text.centred ? " class=\"c\"" : "") + ">" +
             to_utf8(trim_white_space(wide)) + "</" + tag.substr(0, tag.find(' ')) + ">\n";
    }
    if (!open_list.empty()) out += "</" + open_list.substr(0, 2) + ">\n";
    open_list.clear();
    out += "</section>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

// The text of a page turned by /Rotate, read with the turn undone (as the
// layout of the other kinds reads it): PDFium orders a turned page's lines
// as they run across the view.
Result<PageTextPtr> export_unturned_page_text(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return page_text(ctx, doc, page);
  // One load, within the page's work budget like every load of a
  // document's page, gives the turn and, for a page not turned, its text:
  // loading a page parses all its content, which costs more than reading
  // the text of it.
  auto loaded = load_page_for_reading(**found, page);
  if (!loaded) return std::unexpected(loaded.error());
  const pdfium::Api& a = pdfium::api();
  const int turns = a.FPDFPage_GetRotation(loaded->get());
  if (!turns) return page_text(ctx, doc, page, loaded->get());
  a.FPDFPage_SetRotation(loaded->get(), 0);
  auto text = load_page_text(loaded->get());
  a.FPDFPage_SetRotation(loaded->get(), turns);
  if (!text) return std::unexpected(text.error());
  return std::make_shared<const PageText>(std::move(*text));
}

Result<std::string> export_page_text_job(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto text = export_unturned_page_text(ctx, doc, page);
  if (!text) return std::unexpected(text.error());
  std::string out;
  out.reserve((*text)->chars.size());
  for (uint32_t c : (*text)->chars) {
    // U+0002 is PDFium's mark of a hyphen that breaks a word across lines:
    // the word's halves join. Other control characters (a font's glyph
    // codes that map to none, as in files whose fonts lack a usable
    // /ToUnicode) mean nothing in a text file: only tabs and line feeds stay.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control && c != '\t' && c != '\n') continue;
    append_utf8(out, c);
  }
  return out;
}

}  // namespace qv::convert
