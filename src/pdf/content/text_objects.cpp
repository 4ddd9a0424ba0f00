#include "pdf/content/text_objects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "pdf/content/page_objects.h"
#include "pdf/fonts/drawn_line.h"
#include "pdf/images/page_resources.h"
#include "pdf/model/content.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/page_content.h"
#include "pdf/model/resource_name.h"
#include "pdf/model/stream_compress.h"
#include "pdf/engine/work_budget.h"
#include "pdf/fonts/subset.h"
#include "pdf/fonts/text_lines.h"
#include "pdf/model/text.h"
#include "base/color.h"
#include "base/utf8.h"

namespace qv {

Result<PdfiumColor> pdfium_color_from_text(std::string_view text) {
  auto rgb = parse_color(text);
  if (!rgb) return std::unexpected(rgb.error());
  auto byte = [](float c) {
    const float v = std::round(c * 255.0f);
    return static_cast<unsigned int>(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  return PdfiumColor{byte((*rgb)[0]), byte((*rgb)[1]), byte((*rgb)[2]), 255};
}

std::expected<void, pdfium::Error> set_object_fill_color(FPDF_PAGEOBJECT object, const PdfiumColor& color) {
  if (!pdfium::api().FPDFPageObj_SetFillColor(object, color.r, color.g, color.b, color.a)) {
    return std::unexpected(pdfium::call_failed("FPDFPageObj_SetFillColor"));
  }
  return {};
}

bool text_chars_in_set(std::string_view text, const std::set<char32_t>& chars) {
  for (char32_t c : model::decode_utf8(text)) {
    if (is_unicode_space(c)) continue;
    if (chars.count(c) == 0) return false;
  }
  return true;
}

std::optional<bool> object_text_matches(FPDF_PAGE page, FPDF_PAGEOBJECT object, std::string_view text) {
  if (object == nullptr) return std::nullopt;
  pdfium::TextPage text_page = load_object_text_page(page);
  const std::u32string read = model::decode_utf8(text_object_text(text_page.get(), object));
  const std::u32string wanted = model::decode_utf8(text);
  return trim_white_space(read) == trim_white_space(wanted);
}

Status insert_text_objects(const Document& doc, uint32_t page, std::optional<uint32_t> insertion_index,
                           std::string_view text, FontFamily family, float font_size, const PdfiumColor& color,
                           const Matrix& matrix) {
  // PDFium's text objects keep characters beyond the Basic Multilingual
  // Plane (emoji and the like) neither drawable nor extractable: refuse
  // them rather than leave an empty box.
  for (char32_t c : model::decode_utf8(text)) {
    if (c > 0xFFFF) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      return fail(app_error_with_message("FONT_MISSING_GLYPHS", code));
    }
  }
  auto runs = font_runs_for_text(family, drawable_line(text));
  if (!runs) return std::unexpected(runs.error());
  const pdfium::Api& a = pdfium::api();
  const auto& [ma, mb, mc, md, me, mf] = matrix;
  float dx = 0;
  uint32_t i = 0;
  for (const FontRun& run : *runs) {
    const std::vector<char32_t> chars = model::sorted_unique_chars(run.text);
    // PDFium names the font after its program: the program carries the
    // subset's tagged name, so that readers know the font for a subset.
    auto subset = subset_truetype_font(run.font->data, run.font->face_index, chars, {},
                                       subset_font_name(chars, run.font->postscript_name));
    if (!subset) return std::unexpected(subset.error());
    pdfium::Font font(a.FPDFText_LoadFont(doc.pdf.get(), subset->data(), static_cast<uint32_t>(subset->size()),
                                          pdfium::kFontTrueType, 1));
    if (!font) return std::unexpected(pdfium_last_error());
    pdfium::PageObject object(a.FPDFPageObj_CreateTextObj(doc.pdf.get(), font.get(), font_size));
    if (!object) return std::unexpected(pdfium_last_error());
    const std::vector<FPDF_WCHAR> utf16 = utf16_for_pdfium(run.text);
    if (!a.FPDFText_SetText(object.get(), utf16.data())) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFText_SetText")));
    }
    if (auto filled = set_object_fill_color(object.get(), color); !filled) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", filled.error()));
    }
    a.FPDFPageObj_Transform(object.get(), ma, mb, mc, md, ma * dx + me, mb * dx + mf);
    const float width = measure_run_width(*run.font, run.text, font_size);

    auto loaded_or = load_document_page(doc, page);
    if (!loaded_or) return std::unexpected(loaded_or.error());
    pdfium::Page loaded = std::move(*loaded_or);
    bool inserted = true;
    if (insertion_index) {
      const uint64_t place = uint64_t(*insertion_index) + i;
      const int count = a.FPDFPage_CountObjects(loaded.get());
      if (count >= 0 && place <= static_cast<uint64_t>(count)) {
        inserted = a.FPDFPage_InsertObjectAtIndex(loaded.get(), object.get(), static_cast<size_t>(place)) != 0;
      } else {
        a.FPDFPage_InsertObject(loaded.get(), object.get());
      }
    } else {
      a.FPDFPage_InsertObject(loaded.get(), object.get());
    }
    if (!inserted) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFPage_InsertObjectAtIndex")));
    }
    (void)object.release();  // the page owns it now
    if (!a.FPDFPage_GenerateContent(loaded.get())) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFPage_GenerateContent")));
    }
    dx += width;
    ++i;
  }
  return {};
}

bool text_needs_glyph_runs(std::string_view text) {
  for (char32_t c : model::decode_utf8(text)) {
    if (c > 0xFFFF) return true;
  }
  return text_needs_shaping(text);
}

namespace {

// The lines as operators wrapped in q ... Q, every face embedded once as a
// Type 0 subset with the glyphs the lines draw and named in the page's
// resources.
Result<std::string> shaped_text_operators(model::ObjectModel& m, model::ObjectId page_id, FontFamily family,
                                          float size, const PdfiumColor& color, const std::vector<std::string>& lines,
                                          const std::vector<Matrix>& placements) {
  FaceUses faces;
  std::vector<DrawnLine> drawn_lines(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (trim_white_space(model::decode_utf8(lines[i])).empty()) continue;
    auto runs = font_runs_for_text(family, lines[i]);
    if (!runs) return std::unexpected(runs.error());
    drawn_lines[i] = DrawnLine(std::move(*runs), Shaping::always);
    faces.add(drawn_lines[i]);
  }
  std::map<FontFaceKey, std::string> names;
  for (const auto& [key, use] : faces.uses()) {
    auto id = embed_face_use(m, use);
    if (!id) return std::unexpected(id.error());
    const std::string name = model::unique_resource_name("QvT");
    if (auto set = set_page_resource(m, page_id, "Font", name, model::Object::reference(*id)); !set) {
      return std::unexpected(set.error());
    }
    names.emplace(key, name);
  }

  auto channel = [](unsigned v) { return model::format_pdf_number(static_cast<float>(v) / 255.0f); };
  std::string text = "q\n" + channel(color.r) + " " + channel(color.g) + " " + channel(color.b) + " rg\n";
  const std::string size_text = model::format_pdf_number_fine(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (drawn_lines[i].empty()) continue;
    text += "BT\n";
    for (float v : placements[i]) text += model::format_pdf_number_fine(v) + " ";
    text += "Tm\n";
    for (const DrawnRun& run : drawn_lines[i].drawn(size)) {
      text += "/" + names.at(face_key(*run.font)) + " " + size_text + " Tf\n";
      text += run.operators + "\n";
    }
    text += "ET\n";
  }
  text += "Q\n";
  return text;
}

// Operators that leave the graphics state as they found it, outside a text
// object too: painting, marked content, text objects and what they show,
// and the fill and stroke colours (the drawn text sets its own). Any other
// operator outside q ... Q changes what later operators draw with.
bool leaves_state(std::string_view op) {
  static const std::set<std::string_view> kind = {
      "q",  "Q",  "BMC", "BDC", "EMC", "MP", "DP", "BT", "ET", "Tj", "TJ", "'",  "Td", "TD", "Tm", "T*",
      "m",  "l",  "c",   "v",   "y",   "h",  "re", "S",  "s",  "f",  "F",  "f*", "B",  "B*", "b",  "b*",
      "n",  "Do", "sh",  "BI",  "BX",  "EX", "d0", "d1", "g",  "G",  "rg", "RG", "k",  "K",  "cs", "CS",
      "sc", "SC", "scn", "SCN"};
  return kind.count(op) != 0;
}

// Whether the page's graphics state parameters `name` (an ExtGState) leave
// filled text as it is drawn on a page of its own: full opacity, the normal
// blend mode, no soft mask and no font of their own. What they set of lines,
// overprint and rendering concerns strokes and printing alone.
bool state_keeps_filled_text(const model::ObjectModel& m, model::ObjectId page_id, const model::Name* name) {
  if (name == nullptr) return false;
  const std::optional<model::Object> resources = model::inherited_page_entry(m, page_id, "Resources");
  const model::Dictionary* dict = resources ? model::dereference(m, *resources).as_dict() : nullptr;
  const model::Dictionary* states = dict ? model::get_dictionary(m, *dict, "ExtGState") : nullptr;
  const model::Dictionary* state = states ? model::get_dictionary(m, *states, name->bytes) : nullptr;
  if (state == nullptr) return false;
  static const std::set<std::string_view> strokes_and_printing = {"Type", "LW", "LC", "LJ", "ML", "D", "RI", "OP",
                                                                  "op", "OPM", "FL", "SA", "SM", "CA", "TK"};
  for (const auto& [key, value] : *state) {
    if (strokes_and_printing.count(key)) continue;
    const model::Object& v = model::dereference(m, value);
    if (key == "ca" && model::number_value(m, v) == 1.0f) continue;
    if (key == "BM" && v.as_name() && (v.as_name()->bytes == "Normal" || v.as_name()->bytes == "Compatible")) continue;
    if (key == "SMask" && v.as_name() && v.as_name()->bytes == "None") continue;
    if (key == "AIS" && v.as_bool() && !*v.as_bool()) continue;
    return false;
  }
  return true;
}

// Whether an operator that comes before the drawn text, outside any text
// object, leaves filled text drawn as on a page of its own: those that leave
// the state alone, and those that set only how lines are stroked.
bool keeps_filled_text(const model::ObjectModel& m, model::ObjectId page_id, const model::Operation& o) {
  static const std::set<std::string_view> lines_only = {"w", "J", "j", "M", "d", "ri", "i"};
  if (leaves_state(o.op) || lines_only.count(o.op)) return true;
  return o.op == "gs" && !o.operands.empty() && state_keeps_filled_text(m, page_id, o.operands[0].as_name());
}

// The first and last operation of the marked-content sequence `mark` where
// text drawn in its place would be drawn as on a page of its own: outside
// any text object, with nothing in force before it that changes how filled
// text is drawn (what changes it undone by Q), and where the sequence itself
// leaves the state as it found it, so that what follows draws alike
// without it.
std::optional<std::pair<size_t, size_t>> standalone_marked_span(const model::ObjectModel& m, model::ObjectId page_id,
                                                                const std::vector<model::Operation>& ops,
                                                                std::string_view mark) {
  auto is_mark = [&](const model::Operation& o) {
    return (o.op == "BMC" || o.op == "BDC") && !o.operands.empty() && o.operands[0].as_name() &&
           o.operands[0].as_name()->bytes == mark;
  };
  std::vector<bool> changed{false};  // per q level: filled text drawn otherwise in it
  int text_objects = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string& op = ops[i].op;
    if (is_mark(ops[i])) {
      if (text_objects != 0 || std::find(changed.begin(), changed.end(), true) != changed.end()) return std::nullopt;
      std::vector<bool> inner{false};
      int sequences = 0, inner_text = 0;
      for (size_t j = i; j < ops.size(); ++j) {
        const std::string& o = ops[j].op;
        if (o == "BMC" || o == "BDC") ++sequences;
        if (o == "EMC" && --sequences == 0) {
          if (inner.size() != 1 || inner_text != 0 || inner[0]) return std::nullopt;
          return std::pair{i, j};
        }
        if (o == "q") inner.push_back(false);
        if (o == "Q") {
          if (inner.size() == 1) return std::nullopt;
          inner.pop_back();
        }
        if (o == "BT") ++inner_text;
        if (o == "ET") --inner_text;
        if (!leaves_state(o)) inner.back() = true;
      }
      return std::nullopt;
    }
    if (op == "q") changed.push_back(false);
    if (op == "Q") {
      if (changed.size() == 1) return std::nullopt;
      changed.pop_back();
    }
    if (op == "BT") ++text_objects;
    if (op == "ET") --text_objects;
    if (text_objects == 0 && !keeps_filled_text(m, page_id, ops[i])) changed.back() = true;
    if (text_objects != 0 && !leaves_state(op)) changed.back() = true;
  }
  return std::nullopt;
}

}  // namespace

// The lines go into one new content stream after the page's own (wrapped in
// q ... Q).
Status draw_shaped_text(model::ObjectModel& m, uint32_t page, FontFamily family, float size,
                       const PdfiumColor& color, const std::vector<std::string>& lines,
                       const std::vector<Matrix>& placements) {
  const std::vector<model::ObjectId> pages = model::page_ids(m);
  if (page >= pages.size()) return fail("PAGE_OUT_OF_RANGE");
  const model::ObjectId page_id = pages[page];
  auto text = shaped_text_operators(m, page_id, family, size, color, lines, placements);
  if (!text) return std::unexpected(text.error());

  auto ids = model::page_content_ids(m, page_id);
  if (!ids) return std::unexpected(ids.error());
  const model::ObjectId open = m.add_object(model::Object(model::new_stream(model::Dictionary{}, {'q', '\n'})));
  const model::ObjectId close = m.add_object(model::Object(model::new_stream(model::Dictionary{}, {'Q', '\n'})));
  model::Stream added = model::new_stream(model::Dictionary{}, std::vector<uint8_t>(text->begin(), text->end()));
  model::compress_stream(added);
  const model::ObjectId added_id = m.add_object(model::Object(std::move(added)));
  std::vector<model::ObjectId> contents{open};
  contents.insert(contents.end(), ids->begin(), ids->end());
  contents.push_back(close);
  contents.push_back(added_id);
  return model::set_page_contents(m, page_id, contents);
}

// The page's content is written anew as one stream: the marked sequence
// may sit anywhere in any of its streams.
Result<bool> draw_shaped_text_in_place(model::ObjectModel& m, uint32_t page, std::string_view mark,
                                       FontFamily family, float size, const PdfiumColor& color,
                                       const std::vector<std::string>& lines, const std::vector<Matrix>& placements) {
  const std::vector<model::ObjectId> pages = model::page_ids(m);
  if (page >= pages.size()) return fail("PAGE_OUT_OF_RANGE");
  const model::ObjectId page_id = pages[page];
  auto content = model::read_page_content(m, page_id);
  if (!content) return std::unexpected(content.error());
  std::vector<model::OperationSpan> spans;
  auto parsed = model::parse_content(content->bytes, spans);
  if (!parsed || !content->complete) return false;
  const auto place = standalone_marked_span(m, page_id, parsed->operations, mark);
  if (!place) return false;
  auto text = shaped_text_operators(m, page_id, family, size, color, lines, placements);
  if (!text) return std::unexpected(text.error());
  const std::vector<uint8_t>& bytes = content->bytes;
  std::vector<uint8_t> joined(bytes.begin(), bytes.begin() + static_cast<long>(spans[place->first].begin));
  joined.push_back('\n');
  joined.insert(joined.end(), text->begin(), text->end());
  joined.insert(joined.end(), bytes.begin() + static_cast<long>(spans[place->second].end), bytes.end());
  model::Stream stream = model::new_stream(model::Dictionary{}, std::move(joined));
  model::compress_stream(stream);
  const model::ObjectId id = m.add_object(model::Object(std::move(stream)));
  if (auto set = model::set_page_contents(m, page_id, {id}); !set) return std::unexpected(set.error());
  return true;
}

}  // namespace qv
