#include "pdf/content/add_text.h"

#include <algorithm>
#include <map>
#include <set>

#include "pdf/content/page_objects.h"
#include "pdf/content/text_objects.h"
#include "pdf/content/transform.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"
#include "pdf/fonts/text_lines.h"
#include "pdf/model/text.h"
#include "pdf/pdfium/library.h"
#include "base/utf8.h"

namespace qv {

namespace {

bool add_text_is_blank(std::string_view text) {
  const std::u32string chars = model::decode_utf8(text);
  return trim_white_space(chars).empty();
}

// Where each line's baseline starts and how it is turned: text space of the
// line as a matrix in page space (one unit right as displayed, one unit up).
Result<std::vector<Matrix>> add_text_line_placements(const Document& d, uint32_t page, const NewText& spec,
                                                         float size, const std::vector<std::string>& lines) {
  auto inverse = page_view_inverse(d, page);
  if (!inverse) return std::unexpected(inverse.error());
  std::vector<Matrix> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    float ascent = 0.8f * size;
    if (!add_text_is_blank(lines[i])) {
      auto runs = font_runs_for_text(spec.font, lines[i]);
      if (!runs) return std::unexpected(runs.error());
      if (!runs->empty()) {
        ascent = static_cast<float>(runs->front().font->ascender) * size /
                 static_cast<float>(runs->front().font->units_per_em);
      }
    }
    const float baseline = static_cast<float>(i) * size * 1.25f + (ascent + spec.y);
    // One point to the right as displayed maps to (a, b), one point up to
    // (-c, -d): taken from the matrix itself, without rounding.
    const auto o = map_point(*inverse, spec.x, baseline);
    const Matrix& n = *inverse;
    out.push_back(Matrix{n[0], n[1], -n[2], -n[3], o[0], o[1]});
  }
  return out;
}

// The advance of the text at the size, over the fonts that draw it.
Result<float> add_text_width(FontFamily family, std::string_view text, float size) {
  auto runs = font_runs_for_text(family, text);
  if (!runs) return std::unexpected(runs.error());
  float width = 0;
  for (const FontRun& run : *runs) width += measure_run_width(*run.font, run.text, size);
  return width;
}

// The lines of the text, broken again where they would run past the page's
// right edge as displayed: at the last space before the edge. A word wider
// than the room has a line of its own.
Result<std::vector<std::string>> add_text_page_lines(const Document& d, uint32_t page, const NewText& spec,
                                                     float size) {
  auto loaded = load_document_page(d, page);
  if (!loaded) return std::unexpected(loaded.error());
  const float room = pdfium::api().FPDF_GetPageWidthF(loaded->get()) - spec.x;
  std::vector<std::string> out;
  for (const std::string& line : drawable_lines(spec.text)) {
    auto whole = add_text_is_blank(line) ? Result<float>(0.0f) : add_text_width(spec.font, line, size);
    if (!whole) return std::unexpected(whole.error());
    if (*whole <= room) {
      out.push_back(line);
      continue;
    }
    auto space = add_text_width(spec.font, " ", size);
    if (!space) return std::unexpected(space.error());
    std::string current;
    float used = 0;
    bool started = false;
    size_t from = 0;
    while (from <= line.size()) {
      size_t end = line.find(' ', from);
      if (end == std::string::npos) end = line.size();
      const std::string word = line.substr(from, end - from);
      auto width = word.empty() ? Result<float>(0.0f) : add_text_width(spec.font, word, size);
      if (!width) return std::unexpected(width.error());
      if (!started) {
        current = word;
        used = *width;
        started = true;
      } else if (used + *space + *width <= room || word.empty()) {
        current += " " + word;
        used += *space + *width;
      } else {
        out.push_back(current);
        current = word;
        used = *width;
      }
      from = end + 1;
    }
    out.push_back(current);
  }
  return out;
}

}  // namespace

Result<DocState> add_text_object(EngineContext& ctx, uint32_t doc, uint32_t page, const NewText& spec) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  if (add_text_is_blank(spec.text)) return fail("EMPTY_TEXT");
  const float size = std::min(400.0f, std::max(2.0f, spec.size));
  auto color = pdfium_color_from_text(spec.color);
  if (!color) return std::unexpected(color.error());

  // Text does not run past the page's right edge: it wraps there. Text
  // that cannot be measured (a character no font has) is left as it is,
  // for the drawing below to refuse the way every failed edit is refused.
  auto wrapped = add_text_page_lines(**found, page, spec, size);
  const std::vector<std::string> lines = wrapped ? std::move(*wrapped) : drawable_lines(spec.text);

  // Such text is written as glyphs through the object model.
  if (text_needs_glyph_runs(spec.text)) {
    auto placements = add_text_line_placements(**found, page, spec, size, lines);
    if (!placements) return std::unexpected(placements.error());
    auto edited = commit_object_model_edit(ctx, doc, "add_text", [&](model::ObjectModel& m) -> Status {
      return draw_shaped_text(m, page, spec.font, size, *color, lines, *placements);
    });
    return with_model_edit_codes(std::move(edited), kRewriteCodes);
  }

  return commit_pdfium_edit(ctx, doc, "add_text", [&](Document& d) -> Status {
    note_content_regenerated(d, page);
    auto inverse = page_view_inverse(d, page);
    if (!inverse) return std::unexpected(inverse.error());
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (add_text_is_blank(line)) continue;  // blank lines keep their space
      auto runs = font_runs_for_text(spec.font, line);
      if (!runs) return std::unexpected(runs.error());
      const float ascent = runs->empty() ? 0.8f * size
                                         : static_cast<float>(runs->front().font->ascender) * size /
                                               static_cast<float>(runs->front().font->units_per_em);
      const float baseline = static_cast<float>(i) * size * 1.25f + (ascent + spec.y);
      // One point to the right as displayed maps to (a, b), one point up to
      // (-c, -d): taken from the matrix itself, without rounding.
      const auto o = map_point(*inverse, spec.x, baseline);
      const Matrix& n = *inverse;
      const Matrix placement{n[0], n[1], -n[2], -n[3], o[0], o[1]};
      if (auto drawn = insert_text_objects(d, page, std::nullopt, line, spec.font, size, *color, placement); !drawn) {
        return drawn;
      }
    }
    return {};
  });
}

}  // namespace qv
