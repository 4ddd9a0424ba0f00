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
#include "pdf/fonts/shaping.h"
#include "pdf/fonts/text_lines.h"
#include "pdf/fonts/type0.h"
#include "pdf/images/page_resources.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/resource_name.h"
#include "pdf/model/stream_compress.h"
#include "pdf/model/text.h"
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

// Text that needs bidirectional ordering or shaping, or holds characters
// beyond the Basic Multilingual Plane, is written into the page content
// through the object model: PDFium's text objects take characters, not the
// positioned glyphs that shaping gives, and no character above U+FFFF. The lines go into one new
// content stream after the page's own (wrapped in q ... Q), with the faces
// embedded once, holding every glyph the lines draw.
Status add_shaped_text(model::ObjectModel& m, uint32_t page, const NewText& spec, float size,
                       const PdfiumColor& color, const std::vector<std::string>& lines,
                       const std::vector<Matrix>& placements) {
  const std::vector<model::ObjectId> pages = model::page_ids(m);
  if (page >= pages.size()) return fail("PAGE_OUT_OF_RANGE");
  const model::ObjectId page_id = pages[page];
  struct Face {
    SharedFont font;
    std::set<char32_t> chars;
    std::vector<ShapedRun> shaped;
    std::string name;
  };
  std::map<const LoadedFont*, Face> faces;
  std::vector<std::vector<ShapedRun>> shaped_lines(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (add_text_is_blank(lines[i])) continue;
    auto runs = font_runs_for_text(spec.font, lines[i]);
    if (!runs) return std::unexpected(runs.error());
    for (const FontRun& run : *runs) {
      Face& face = faces[run.font.get()];
      face.font = run.font;
      for (char32_t c : model::decode_utf8(run.text)) face.chars.insert(c);
    }
    shaped_lines[i] = shape_font_runs(*runs);
    for (const ShapedRun& run : shaped_lines[i]) faces[run.font.get()].shaped.push_back(run);
  }
  for (auto& [key, face] : faces) {
    const std::vector<char32_t> chars(face.chars.begin(), face.chars.end());
    const std::vector<GlyphText> extra = shaping_extra_glyphs(face.font, chars, face.shaped);
    auto id = embed_type0_font(m, *face.font, chars, extra);
    if (!id) return std::unexpected(id.error());
    face.name = model::unique_resource_name("QvT");
    if (auto set = set_page_resource(m, page_id, "Font", face.name, model::Object::reference(*id)); !set) return set;
  }

  auto channel = [](unsigned v) { return model::format_pdf_number(static_cast<float>(v) / 255.0f); };
  std::string text = "q\n" + channel(color.r) + " " + channel(color.g) + " " + channel(color.b) + " rg\n";
  const std::string size_text = model::format_pdf_number_fine(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (shaped_lines[i].empty()) continue;
    text += "BT\n";
    for (float v : placements[i]) text += model::format_pdf_number_fine(v) + " ";
    text += "Tm\n";
    for (const ShapedRun& run : shaped_lines[i]) {
      text += "/" + faces[run.font.get()].name + " " + size_text + " Tf\n";
      if (run.actual_text) text += actual_text_open(run.text) + "\n";
      text += shaped_run_operators(run, size) + "\n";
      if (run.actual_text) text += "EMC\n";
    }
    text += "ET\n";
  }
  text += "Q\n";

  auto ids = model::page_content_ids(m, page_id);
  if (!ids) return std::unexpected(ids.error());
  const model::ObjectId open = m.add_object(model::Object(model::new_stream(model::Dictionary{}, {'q', '\n'})));
  const model::ObjectId close = m.add_object(model::Object(model::new_stream(model::Dictionary{}, {'Q', '\n'})));
  model::Stream added = model::new_stream(model::Dictionary{}, std::vector<uint8_t>(text.begin(), text.end()));
  model::compress_stream(added);
  const model::ObjectId added_id = m.add_object(model::Object(std::move(added)));
  std::vector<model::ObjectId> contents{open};
  contents.insert(contents.end(), ids->begin(), ids->end());
  contents.push_back(close);
  contents.push_back(added_id);
  return model::set_page_contents(m, page_id, contents);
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

  // PDFium's text objects take neither positioned glyphs nor characters
  // beyond the Basic Multilingual Plane (emoji and the like): such text is
  // written as glyphs through the object model.
  bool astral = false;
  for (char32_t c : model::decode_utf8(spec.text)) astral = astral || c > 0xFFFF;
  if (astral || text_needs_shaping(spec.text)) {
    const std::vector<std::string> lines = drawable_lines(spec.text);
    auto placements = add_text_line_placements(**found, page, spec, size, lines);
    if (!placements) return std::unexpected(placements.error());
    auto edited = commit_object_model_edit(ctx, doc, "add_text", [&](model::ObjectModel& m) -> Status {
      return add_shaped_text(m, page, spec, size, *color, lines, *placements);
    });
    return with_model_edit_codes(std::move(edited), kRewriteCodes);
  }

  return commit_pdfium_edit(ctx, doc, "add_text", [&](Document& d) -> Status {
    note_content_regenerated(d, page);
    auto inverse = page_view_inverse(d, page);
    if (!inverse) return std::unexpected(inverse.error());
    const std::vector<std::string> lines = drawable_lines(spec.text);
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
