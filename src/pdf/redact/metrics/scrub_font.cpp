/*
 * Measures a PDF font for the scrub: the width of each code, ascent and descent, the bytes per
 * code, and whether its text can be measured at all. measure_font picks the Type 3, Type 0 or
 * simple path by the font's Subtype; each fills the widths along with the unit_scale that brings
 * them to text space. index_widths then copies the low codes into a flat table, so it has to run
 * once widths and default are final. split_char_codes cuts a string into codes by the font's
 * code_bytes, and ScrubFontCache keeps finished fonts behind a mutex.
 */
#include "pdf/redact/metrics/scrub_font.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include "base/matrix.h"
#include "pdf/model/content.h"
#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/redact/metrics/standard_metrics.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;
using model::ObjectModel;

// Compared with last minus first of a /W range: 0 to 69999 is taken, 0 to 70000 is skipped.
constexpr uint64_t kMaxWidthRange = 69'999;
// Width assignments one /W array may make in all: each range is bounded,
// but a hostile array can repeat ranges without end.
constexpr uint64_t kMaxWidthAssignments = 1'000'000;

const Object* metrics_entry(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  return value ? &model::resolve_reference(model, *value) : nullptr;
}

// A missing value and one that is no number both read as 0, so callers that must tell 0 from
// absent check the entry first.
float metrics_number(const ObjectModel& model, const Object* value) {
  if (!value) return 0;
  return model::resolve_reference(model, *value).as_number().value_or(0.0f);
}

// Every element of the array as a number (0 for anything else); empty
// when the value is not an array.
std::vector<float> metrics_numbers(const ObjectModel& model, const Object* value) {
  std::vector<float> out;
  if (!value) return out;
  const model::Array* array = model::resolve_reference(model, *value).as_array();
  if (!array) return out;
  out.reserve(array->items.size());
  for (const Object& item : array->items) out.push_back(metrics_number(model, &item));
  return out;
}

// A number truncated to an unsigned 32-bit code: negative and undefined
// give 0, too large gives the largest code.
uint32_t metrics_code(float value) {
  if (!(value > 0)) return 0;
  // Converting a float beyond the integer's range is undefined in C++, hence the clamp. It is done
  // in double, which holds 4294967295 exactly where a float would round it up.
  double t = std::trunc(static_cast<double>(value));
  return t >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(t);
}

// Entry i of /Widths belongs to code FirstChar + i: FirstChar 65 with [722 667] gives 722 to code
// 65 and 667 to 66.
std::unordered_map<uint32_t, float> font_widths_array(const ObjectModel& model, const Dictionary& font) {
  std::unordered_map<uint32_t, float> widths;
  const uint32_t first = metrics_code(metrics_number(model, font.get("FirstChar")));
  std::vector<float> list = metrics_numbers(model, font.get("Widths"));
  for (size_t i = 0; i < list.size(); ++i) {
    // Summed in 64 bits, so a huge FirstChar ends the loop instead of wrapping round to low codes.
    uint64_t code = uint64_t(first) + i;
    if (code > UINT32_MAX) break;
    widths[static_cast<uint32_t>(code)] = list[i];
  }
  return widths;
}

void descriptor_ascent_descent(const ObjectModel& model, const Dictionary& font, ScrubFont& out) {
  float a = 0, d = 0;
  if (const Object* desc = metrics_entry(model, font, "FontDescriptor"); desc && desc->as_dict()) {
    a = metrics_number(model, desc->as_dict()->get("Ascent")) / 1000.0f;
    d = metrics_number(model, desc->as_dict()->get("Descent")) / 1000.0f;
  }
  // Implausible values fall back to fixed ones, and so does the 0 of a missing descriptor. An
  // Ascent of 718 gives 0.718 and one of 5000 gives 0.8; a Descent written as positive 212 gives
  // -0.22.
  out.ascent = (a >= 0.3f && a <= 1.5f) ? a : 0.8f;
  out.descent = (d >= -0.8f && d < 0.0f) ? d : -0.22f;
}

// The glyph names of the codes that a simple font's /Encoding gives: its
// base encoding (WinAnsiEncoding when named; a standard font's own
// StandardEncoding otherwise) for codes 32 to 255, then its /Differences for
// any code, those below 32 too (where typesetters put their ligatures).
std::array<std::string, 256> standard_font_encoding(const ObjectModel& model, const Dictionary& font) {
  const Object* encoding = metrics_entry(model, font, "Encoding");
  const Dictionary* dict = encoding ? encoding->as_dict() : nullptr;
  const Object* base = encoding && encoding->as_name() ? encoding : nullptr;
  if (dict) base = metrics_entry(model, *dict, "BaseEncoding");
  const bool win_ansi = base && base->is_name("WinAnsiEncoding");
  std::array<std::string, 256> names;
  for (uint32_t c = 32; c <= 255; ++c) {
    names[c] = std::string(win_ansi ? win_ansi_glyph(c) : standard_encoding_glyph(c));
  }
  const Object* differences = dict ? metrics_entry(model, *dict, "Differences") : nullptr;
  if (const model::Array* list = differences ? differences->as_array() : nullptr) {
    // 256 means that no usable code is set: names before the first number or after one out of
    // range are ignored, and a run that passes 255 ends there. [65 /A /B 300 /C] names 65 and 66
    // and drops C.
    uint32_t code = 256;
    for (const Object& item : list->items) {
      const Object& v = model::resolve_reference(model, item);
      if (auto n = v.as_integer()) {
        code = *n >= 0 && *n <= 255 ? static_cast<uint32_t>(*n) : 256;
      } else if (const model::Name* name = v.as_name()) {
        if (code < 256) names[code] = name->bytes;
        if (code < 256) code += 1;
      }
    }
  }
  return names;
}

// For fonts that bring no /Widths. A font whose name matches no standard font is measured as
// Helvetica.
void standard_font_widths(const ObjectModel& model, const Dictionary& font, ScrubFont& out) {
  std::string base_name;
  if (const Object* base = metrics_entry(model, font, "BaseFont"); base && base->as_name()) {
    base_name = base->as_name()->bytes;
  }
  const StandardFont standard = standard_font_for(base_name).value_or(StandardFont::helvetica);
  // Such a font is measured straight by code; its /Encoding is not consulted.
  if (standard_font_has_own_encoding(standard)) {
    for (uint32_t c = 32; c <= 255; ++c) {
      if (auto w = standard_code_width(standard, c)) out.widths[c] = *w;
    }
  } else {
    const std::array<std::string, 256> names = standard_font_encoding(model, font);
    for (uint32_t c = 0; c <= 255; ++c) {
      if (names[c].empty()) continue;
      if (auto w = standard_glyph_width(standard, names[c])) out.widths[c] = *w;
    }
  }
  // Codes that name no glyph of the font draw nothing of substance; the
  // width of a typical letter keeps the rest of the line near its place.
  const auto& n = standard_glyph_width(standard, "n");
  out.default_width = n ? *n : 556;
}

// Glyph procedures larger than this are not read for their ink.
constexpr size_t kMaxGlyphProcedureBytes = 1 << 20;

// The bounds of what a Type 3 glyph procedure paints, in glyph space:
// every point of its paths (curves within their control points, lines
// widened by half their width) and the unit squares of its images. None
// when it paints nothing or draws what cannot be bounded so (text,
// shadings, forms).
std::optional<std::array<float, 4>> glyph_procedure_ink(const model::Stream& procedure) {
  std::vector<uint8_t> bytes = model::decoded_stream_content(procedure);
  if (bytes.size() > kMaxGlyphProcedureBytes) return std::nullopt;
  auto parsed = model::parse_content(bytes);
  if (!parsed) return std::nullopt;
  // What q saves and Q brings back, as far as the bounds depend on it.
  struct State {
    Matrix ctm = kIdentityMatrix;
    float half_width = 0.5f;
  };
  std::vector<State> stack{State{}};
  // Starts inside out, so the first point sets all four sides; if no point comes, the infinities
  // remain and the check at the end answers none.
  float b[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  auto add = [&](float x, float y, float pad) {
    const MatrixPoint p = apply_matrix(stack.back().ctm, x, y);
    b[0] = std::min(b[0], p.x - pad);
    b[1] = std::min(b[1], p.y - pad);
    b[2] = std::max(b[2], p.x + pad);
    b[3] = std::max(b[3], p.y + pad);
  };
  for (const model::Operation& op : parsed->operations) {
    const std::string& o = op.op;
    std::vector<float> v;
    for (const Object& operand : op.operands) v.push_back(operand.as_number().value_or(0.0f));
    const Matrix& m = stack.back().ctm;
    // The longer of the two transformed unit axes, so a line is never padded too little under
    // uneven scaling. With the matrix 2 0 0 3 the scale is 3, and a line of width 2 is padded by
    // 3.
    const float scale = std::sqrt(std::max(m[0] * m[0] + m[1] * m[1], m[2] * m[2] + m[3] * m[3]));
    const float pad = stack.back().half_width * scale;
    if (o == "q") {
      // This may move the stack's storage, after which `m` no longer refers to a live state; it
      // must not be read from here on.
      stack.push_back(stack.back());
    } else if (o == "Q") {
      if (stack.size() > 1) stack.pop_back();
    } else if (o == "cm" && v.size() == 6) {
      stack.back().ctm = concat_matrix(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}, stack.back().ctm);
    } else if (o == "w" && v.size() == 1) {
      // Widths below 1 count as 1, so the thinnest line is still padded by half a unit before
      // scaling.
      stack.back().half_width = std::max(v[0], 1.0f) * 0.5f;
    } else if (o == "re" && v.size() == 4) {
      // All four corners are needed, since under a rotation or a negative size any of them can be
      // the outermost.
      for (auto [x, y] : {std::pair{v[0], v[1]}, {v[0] + v[2], v[1]}, {v[0], v[1] + v[3]}, {v[0] + v[2], v[1] + v[3]}}) {
        add(x, y, pad);
      }
    } else if (o == "m" || o == "l" || o == "c" || o == "v" || o == "y") {
      // Operands are taken in pairs, and an odd one at the end is ignored. Points count as the
      // path is built, whether or not it is painted later, which can only widen the box.
      for (size_t i = 0; i + 1 < v.size(); i += 2) add(v[i], v[i + 1], pad);
    } else if (o == "BI") {
      for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}}) add(x, y, 0);
    } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"" || o == "sh" || o == "Do") {
      return std::nullopt;
    }
  }
  for (float f : b) {
    // Catches both a procedure that painted nothing and coordinates that overflowed.
    if (!std::isfinite(f)) return std::nullopt;
  }
  return std::array<float, 4>{b[0], b[1], b[2], b[3]};
}

// The ink of each coded glyph of a Type 3 font that reaches outside its
// box: the width across, the ascent and descent up and down.
void type3_ink_boxes(const ObjectModel& model, const Dictionary& font, float d, ScrubFont& out) {
  const Object* procs_entry = metrics_entry(model, font, "CharProcs");
  const Dictionary* procs = procs_entry ? procs_entry->as_dict() : nullptr;
  const Object* encoding = metrics_entry(model, font, "Encoding");
  const Dictionary* encoding_dict = encoding ? encoding->as_dict() : nullptr;
  const Object* differences = encoding_dict ? metrics_entry(model, *encoding_dict, "Differences") : nullptr;
  const model::Array* list = differences ? differences->as_array() : nullptr;
  if (!procs || !list) return;
  // The glyph name of each code, as the differences give them.
  std::map<uint32_t, std::string> names;
  // Names before the first number count from code 0 here.
  uint32_t code = 0;
  for (const Object& item : list->items) {
    const Object& value = model::resolve_reference(model, item);
    if (auto n = value.as_number()) {
      code = metrics_code(*n);
    } else if (const model::Name* name = value.as_name()) {
      if (code < 256) names[code] = name->bytes;
      code += 1;
    }
  }
  // Kept by glyph name, because several codes can share a procedure; a glyph that cannot be
  // bounded is remembered as well, so it is not parsed again.
  std::map<std::string, std::optional<std::array<float, 4>>> inks;
  for (const auto& [c, name] : names) {
    auto known = inks.find(name);
    if (known == inks.end()) {
      const Object* proc = metrics_entry(model, *procs, name);
      const model::Stream* stream = proc ? proc->as_stream() : nullptr;
      known = inks.emplace(name, stream ? glyph_procedure_ink(*stream) : std::nullopt).first;
    }
    if (!known->second) continue;
    const std::array<float, 4>& g = *known->second;
    // Glyph space to text space per unit of font size: the font matrix's
    // scales, as the box of the width and the ascent use them.
    float x0 = g[0] * out.unit_scale, x1 = g[2] * out.unit_scale, y0 = g[1] * d, y1 = g[3] * d;
    // A negative scale in the font matrix mirrors the glyph and swaps its sides.
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    const float w = std::max(out.width_of(c) * out.unit_scale, 0.0f);
    // Slack in units of the font size. With a scale of 0.001 and a width of 500, ink up to 540
    // (0.54) stays within 0.55 and gets no box, while ink up to 600 does.
    const float room = 0.05f;
    if (x0 >= -room && x1 <= w + room && y0 >= out.descent - room && y1 <= out.ascent + room) continue;
    out.ink_boxes[c] = {x0, y0, x1, y1};
    out.ink_low = std::min(out.ink_low, y0);
    out.ink_high = std::max(out.ink_high, y1);
  }
}

ScrubFont measure_type3_font(const ObjectModel& model, const Dictionary& font) {
  ScrubFont out;
  std::vector<float> matrix = metrics_numbers(model, font.get("FontMatrix"));
  out.unit_scale = matrix.empty() ? 0.001f : matrix[0];
  const float d = matrix.size() >= 4 ? matrix[3] : 0.001f;
  out.widths = font_widths_array(model, font);
  // A Type 3 code outside /Widths does not advance.
  out.default_width = 0;
  std::vector<float> bbox = metrics_numbers(model, font.get("FontBBox"));
  if (d != 0 && bbox.size() == 4) {
    // The box is in glyph space, so the matrix brings it to text space, with limits: a vertical
    // scale of 0.001 and a box from -250 to 900 give -0.25 and 0.9. A box of zeros still gets an
    // ascent of 0.5.
    out.descent = std::max(std::min(bbox[1] * d, 0.0f), -1.0f);
    out.ascent = std::min(std::max(bbox[3] * d, 0.5f), 2.0f);
  } else {
    out.ascent = 0.8f;
    out.descent = -0.22f;
  }
  out.code_bytes = 1;
  // A scale of 0 would turn every width into 0, so positions along the line could not be told.
  out.measurable = out.unit_scale != 0;
  out.vertical = false;
  // Has to precede the ink boxes, which only widen this span from the ascent and descent.
  out.ink_low = out.descent;
  out.ink_high = out.ascent;
  if (out.measurable) type3_ink_boxes(model, font, d, out);
  return out;
}

ScrubFont measure_simple_font(const ObjectModel& model, const Dictionary& font) {
  ScrubFont out;
  descriptor_ascent_descent(model, font, out);
  out.widths = font_widths_array(model, font);
  // The font's own /Widths win; codes they leave out take the descriptor's MissingWidth, or 0
  // without one. Only a font with no widths at all goes by the standard metrics.
  if (!out.widths.empty()) {
    out.default_width = 0;
    if (const Object* desc = metrics_entry(model, font, "FontDescriptor"); desc && desc->as_dict()) {
      if (const Object* missing = desc->as_dict()->get("MissingWidth")) {
        out.default_width = std::max(metrics_number(model, missing), 0.0f);
      }
    }
  } else {
    standard_font_widths(model, font, out);
  }
  out.code_bytes = 1;
  out.unit_scale = 0.001f;
  out.measurable = true;
  out.vertical = false;
  return out;
}

// The byte lengths of the hexadecimal strings in every codespacerange
// section of an embedded CMap.
std::vector<size_t> codespace_lengths(std::string_view text) {
  std::vector<size_t> lengths;
  size_t at = 0;
  while ((at = text.find("begincodespacerange", at)) != std::string_view::npos) {
    // The length of the keyword just found; the 17 below is that of its closing counterpart.
    at += 19;
    size_t end = text.find("endcodespacerange", at);
    std::string_view section = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    size_t pos = 0;
    while ((pos = section.find('<', pos)) != std::string_view::npos) {
      size_t close = section.find('>', pos + 1);
      if (close == std::string_view::npos) break;
      size_t digits = 0;
      for (size_t i = pos + 1; i < close; ++i) {
        if (std::isxdigit(static_cast<unsigned char>(section[i]))) ++digits;
      }
      // Two digits make a byte and an odd last digit counts as a whole one: <00> gives 1, <0000>
      // and <000> give 2.
      lengths.push_back((digits + 1) / 2);
      pos = close + 1;
    }
    // A section without its end keyword has been read to the end of the text, so nothing is left
    // to search.
    if (end == std::string_view::npos) break;
    at = end + 17;
  }
  return lengths;
}

ScrubFont measure_type0_font(const ObjectModel& model, const Dictionary& font) {
  ScrubFont out;
  // These defaults remain where the font has no usable descendant; the steps below replace them
  // piece by piece.
  out.code_bytes = 2;
  out.widths.clear();
  out.default_width = 1000;
  out.unit_scale = 0.001f;
  out.ascent = 0.88f;
  out.descent = -0.12f;
  out.measurable = true;
  out.vertical = false;

  const Object* encoding = metrics_entry(model, font, "Encoding");
  if (encoding && encoding->as_name()) {
    const std::string& name = encoding->as_name()->bytes;
    if (name.size() >= 2 && name.ends_with("-V")) {
      out.vertical = true;
      // Vertical text advances by metrics other than the /W widths read below, so it cannot be
      // measured with them.
      out.measurable = false;
    } else if (name.starts_with("Identity")) {
      out.measurable = true;
    } else {
      // Other predefined CMaps can mix codes of one and two bytes, which a fixed code_bytes cannot
      // split.
      out.measurable = name.find("UCS2") != std::string::npos || name.find("UTF16") != std::string::npos;
    }
  } else if (encoding && encoding->as_stream()) {
    const model::Stream& cmap = *encoding->as_stream();
    std::vector<uint8_t> data;
    if (auto decoded = model::decode_stream(cmap)) {
      data = std::move(*decoded);
    } else {
      // Where decoding fails the raw bytes are searched instead; if they hold no codespace
      // section, the font ends up unmeasurable.
      data = cmap.content;
    }
    std::vector<size_t> lengths =
        codespace_lengths(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // One code length must hold for the whole CMap: <00> <7F> beside <8140> <FEFE> gives lengths 1
    // and 2, so such a font is not measurable.
    const bool uniform = !lengths.empty() && lengths[0] >= 1 && lengths[0] <= 4 &&
                         std::all_of(lengths.begin(), lengths.end(), [&](size_t n) { return n == lengths[0]; });
    if (uniform) {
      out.code_bytes = static_cast<uint32_t>(lengths[0]);
    } else {
      out.measurable = false;
    }
    if (const Object* wmode = cmap.dict.get("WMode"); wmode && wmode->as_number() == 1.0f) {
      out.vertical = true;
      out.measurable = false;
    }
  } else {
    out.measurable = false;
  }

  const Object* descendants = metrics_entry(model, font, "DescendantFonts");
  const model::Array* list = descendants ? descendants->as_array() : nullptr;
  if (!list || list->items.empty()) return out;
  const Dictionary* cid = model::resolve_reference(model, list->items[0]).as_dict();
  if (!cid) return out;

  if (const Object* dw = cid->get("DW")) out.default_width = metrics_number(model, dw);
  // /W mixes two forms, a first code with a list of widths and a first and last code with one
  // width. [10 [500 600] 20 22 700] gives 500 to code 10, 600 to 11 and 700 to 20 through 22.
  if (const Object* w = metrics_entry(model, *cid, "W"); w && w->as_array()) {
    const auto& items = w->as_array()->items;
    size_t i = 0;
    uint64_t assigned = 0;
    // The limit is checked between entries, so the last one taken may go past it by its own
    // length.
    while (i < items.size() && assigned < kMaxWidthAssignments) {
      const uint32_t first = metrics_code(metrics_number(model, &items[i]));
      if (i + 1 >= items.size()) break;
      const Object& next = model::resolve_reference(model, items[i + 1]);
      if (const model::Array* run = next.as_array()) {
        for (size_t k = 0; k < run->items.size(); ++k) {
          uint64_t code = uint64_t(first) + k;
          if (code > UINT32_MAX) break;
          out.widths[static_cast<uint32_t>(code)] = metrics_number(model, &run->items[k]);
        }
        assigned += run->items.size();
        i += 2;
      } else {
        const uint32_t last = metrics_code(metrics_number(model, &next));
        const float width = i + 2 < items.size() ? metrics_number(model, &items[i + 2]) : 1000.0f;
        // A reversed or overlong range assigns nothing, yet its three items are still stepped over
        // so that the next entry is read from its start.
        if (first <= last && uint64_t(last) - first <= kMaxWidthRange) {
          // The counter has 64 bits because `last` can be the largest 32-bit code, and a 32-bit
          // counter would wrap and never pass it.
          for (uint64_t code = first; code <= last; ++code) out.widths[static_cast<uint32_t>(code)] = width;
          assigned += uint64_t(last) - first + 1;
        }
        i += 3;
      }
    }
  }
  // The descriptor belongs to the descendant, not to the Type 0 font. This overwrites the ascent
  // and descent set at the top, with 0.8 and -0.22 where the descriptor gives nothing usable.
  descriptor_ascent_descent(model, *cid, out);
  return out;
}

}  // namespace

// Codes from 256 up stay in the map alone. The table is a copy, so later changes to widths or
// default_width need another call.
void ScrubFont::index_widths() {
  byte_widths.assign(256, default_width);
  for (const auto& [code, width] : widths) {
    if (code < 256) byte_widths[code] = width;
  }
}

// Null when the font has not been kept yet. The shared pointer keeps the font alive for the caller
// after the lock is released.
std::shared_ptr<const ScrubFont> ScrubFontCache::find(const model::ObjectId& id) const {
  std::lock_guard lock(mutex_);
  auto found = fonts_.find(id);
  return found != fonts_.end() ? found->second : nullptr;
}

std::shared_ptr<const ScrubFont> ScrubFontCache::keep(const model::ObjectId& id,
                                                      std::shared_ptr<const ScrubFont> font) {
  std::lock_guard lock(mutex_);
  // An entry already there stays, so when two threads measure the same font both end up with the
  // one kept first. Callers should go on with the returned pointer, not the one they passed in.
  return fonts_.emplace(id, std::move(font)).first->second;
}

ScrubFont default_scrub_font() {
  ScrubFont out;
  out.index_widths();
  return out;
}

ScrubFont measure_font(const ObjectModel& model, const Object& font) {
  const Dictionary* dict = model::resolve_reference(model, font).as_dict();
  if (!dict) return default_scrub_font();
  std::string subtype;
  if (const Object* s = metrics_entry(model, *dict, "Subtype"); s && s->as_name()) subtype = s->as_name()->bytes;
  // Any other Subtype, a missing one included, is measured as a simple font.
  ScrubFont out = subtype == "Type3"   ? measure_type3_font(model, *dict)
                  : subtype == "Type0" ? measure_type0_font(model, *dict)
                                       : measure_simple_font(model, *dict);
  out.index_widths();
  return out;
}

// Codes are read with the high byte first, each with its byte range in the string. A short rest
// makes a code of its own: with 2 bytes per code, 00 41 42 gives 0x0041 at 0 to 2 and 0x42 at 2 to
// 3. A code_bytes of 0 counts as 1, without which the loop would not advance.
std::vector<CharCode> split_char_codes(uint32_t code_bytes, std::span<const uint8_t> bytes) {
  const size_t n = std::max<uint32_t>(code_bytes, 1);
  std::vector<CharCode> codes;
  codes.reserve((bytes.size() + n - 1) / n);
  for (size_t start = 0; start < bytes.size(); start += n) {
    const size_t end = std::min(start + n, bytes.size());
    uint32_t code = 0;
    for (size_t i = start; i < end; ++i) code = (code << 8) | bytes[i];
    codes.push_back({code, start, end});
  }
  return codes;
}

}  // namespace qv
