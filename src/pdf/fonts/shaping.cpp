// Bidirectional ordering with ICU and shaping with HarfBuzz for the lines the
// program draws.

#include "pdf/fonts/shaping.h"

#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/utf8.h"
#include "pdf/fonts/type0.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/text.h"

namespace qv {

namespace {

// HarfBuzz fonts over the loaded fonts' bytes, made once per face: making a
// face and its shaping plans is the costly part of shaping a word, and line
// wrapping shapes word by word. The loaded font is held so that its bytes
// (which HarfBuzz reads in place) and its address stay valid.
struct ShapingFontCache {
  std::mutex lock;
  std::map<const LoadedFont*, std::pair<SharedFont, hb_font_t*>> fonts;
};

ShapingFontCache& shaping_font_cache() {
  static ShapingFontCache* cache = new ShapingFontCache();  // lives until the process ends
  return *cache;
}

hb_font_t* shaping_hb_font(const SharedFont& font) {
  ShapingFontCache& cache = shaping_font_cache();
  std::lock_guard guard(cache.lock);
  auto found = cache.fonts.find(font.get());
  if (found != cache.fonts.end()) return found->second.second;
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font->data.data()),
                                   static_cast<unsigned>(font->data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, font->face_index);
  hb_blob_destroy(blob);
  hb_font_t* hb = hb_font_create(face);
  hb_face_destroy(face);
  hb_font_set_scale(hb, font->units_per_em, font->units_per_em);
  hb_font_make_immutable(hb);
  cache.fonts.emplace(font.get(), std::make_pair(font, hb));
  return hb;
}

// Right-to-left letters, the scripts whose glyphs join, reorder or stack
// (Syriac to Tibetan, Myanmar, Khmer, ...), their presentation forms, and
// the bidirectional controls.
bool shaping_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x10FF) || (c >= 0x1700 && c <= 0x18AF) || (c >= 0x1900 && c <= 0x1AFF) ||
         (c >= 0x1B00 && c <= 0x1CFF) || (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xA800 && c <= 0xABFF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// A piece of the line with one font, one embedding level and one script.
struct ShapingSegment {
  size_t start = 0;
  size_t end = 0;
  SharedFont font;
  bool rtl = false;
};

void shaping_append_hex4(std::string& out, uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  out += buf;
}

// A segment being shaped: HarfBuzz's glyphs for it and where they stand,
// shared by the steps that make of them the run's drawn glyphs and texts.
struct SegmentShaping {
  const std::u32string& line;
  const ShapingSegment& seg;
  hb_font_t* hb;
  std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer{hb_buffer_create(), &hb_buffer_destroy};
  unsigned count = 0;
  const hb_glyph_info_t* infos = nullptr;
  const hb_glyph_position_t* positions = nullptr;
  std::set<uint32_t> starts;  // the first character of each cluster
  // Glyphs that stand for a character of the run by the face's own map: a
  // substituted form that is one of them would read back as that character.
  std::set<hb_codepoint_t> nominal;
  std::vector<float> x;  // where each glyph stands, from the run's start

  SegmentShaping(const std::u32string& line_in, const ShapingSegment& seg_in)
      : line(line_in), seg(seg_in), hb(shaping_hb_font(seg_in.font)) {}

  void shape() {
    // The whole line is context, so letters join across a change of font.
    hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const uint32_t*>(line.data()), static_cast<int>(line.size()),
                        static_cast<unsigned>(seg.start), static_cast<int>(seg.end - seg.start));
    hb_buffer_set_direction(buffer.get(), seg.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer.get());
    // Marks keep clusters of their own, so that a glyph per character in
    // order reads back through ToUnicode alone; reordered glyphs still merge.
    hb_buffer_set_cluster_level(buffer.get(), HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_shape(hb, buffer.get(), nullptr, 0);
    infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
  }

  // The run's glyphs as shaped, and what the clusters are told apart by.
  void place_glyphs(ShapedRun& run) {
    for (unsigned i = 0; i < count; ++i) starts.insert(infos[i].cluster);
    for (size_t i = seg.start; i < seg.end; ++i) {
      hb_codepoint_t g = 0;
      if (hb_font_get_nominal_glyph(hb, line[i], &g)) nominal.insert(g);
    }
    for (unsigned i = 0; i < count; ++i) {
      run.glyphs.push_back(ShapedGlyph{static_cast<uint16_t>(infos[i].codepoint), positions[i].x_advance,
                                       positions[i].x_offset, positions[i].y_offset});
    }
    x.resize(count);
    float pen = 0;
    for (unsigned i = 0; i < count; ++i) {
      x[i] = pen + static_cast<float>(positions[i].x_offset);
      pen += static_cast<float>(positions[i].x_advance);
    }
  }

  // The clusters in the order typed: visual order left to right, reversed
  // right to left. Each is a glyph range [first, last).
  std::vector<std::pair<unsigned, unsigned>> clusters() const {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (unsigned first = 0; first < count;) {
      unsigned last = first;
      while (last < count && infos[last].cluster == infos[first].cluster) ++last;
      out.emplace_back(first, last);
      first = last;
    }
    return out;
  }

  // One glyph for one character reads back, as the character's own glyph
  // or as a form of it that no other character of the run has: drawn as it
  // is. Whether the cluster was such.
  bool draw_as_own_glyph(ShapedRun& run, unsigned first, unsigned last, uint32_t cluster, size_t end) const {
    if (last - first != 1 || end - cluster != 1) return false;
    const hb_codepoint_t g = infos[first].codepoint;
    hb_codepoint_t own = 0;
    const bool is_own = hb_font_get_nominal_glyph(hb, line[cluster], &own) && own == g;
    if (!is_own && nominal.count(g) != 0) return false;
    if (!is_own) run.glyph_texts.push_back(GlyphText{static_cast<uint16_t>(g), std::u32string(1, line[cluster])});
    run.drawn.push_back(DrawnGlyph{static_cast<uint16_t>(g), x[first], static_cast<float>(positions[first].y_offset)});
    return true;
  }

  // Otherwise the characters the glyphs do not stand for are laid over
  // the cluster as invisible glyphs of almost no width, in the order
  // typed, where the cluster ends (its left edge, right to left; there
  // drawn before its glyphs, as the whole run is drawn from left to
  // right). A single glyph (a ligature, a conjunct) stands for the
  // cluster's first character; the glyphs of a cluster of several are
  // drawn as pieces, which read as no text.
  void draw_with_overlay(ShapedRun& run, unsigned first, unsigned last, uint32_t cluster, size_t end) const {
    float left = x[first], right = x[first];
    for (unsigned i = first; i < last; ++i) {
      const float glyph_left = x[i] - static_cast<float>(positions[i].x_offset);
      left = std::min(left, glyph_left);
      right = std::max(right, glyph_left + static_cast<float>(positions[i].x_advance));
    }
    const hb_codepoint_t g0 = infos[first].codepoint;
    const bool single = last - first == 1 && nominal.count(g0) == 0;
    constexpr float kOverlayWidth = 0.1f;  // of the glyph's own: PDFium drops narrower text
    std::vector<DrawnGlyph> overlay;
    for (size_t k = single ? cluster + 1 : cluster; k < end; ++k) {
      hb_codepoint_t g = 0;
      if (hb_font_get_nominal_glyph(hb, line[k], &g)) {
        overlay.push_back(DrawnGlyph{static_cast<uint16_t>(g), 0, 0, kOverlayWidth, false, true});
      }
    }
    // Left to right on the page: right to left, the first typed is the rightmost.
    if (seg.rtl) std::reverse(overlay.begin(), overlay.end());
    float at = seg.rtl ? left : right;
    for (DrawnGlyph& o : overlay) {
      o.x = at;
      at += static_cast<float>(hb_font_get_glyph_h_advance(hb, o.glyph)) * kOverlayWidth;
    }
    if (seg.rtl) run.drawn.insert(run.drawn.end(), overlay.begin(), overlay.end());
    if (single) {
      run.glyph_texts.push_back(GlyphText{static_cast<uint16_t>(g0), std::u32string(1, line[cluster])});
      run.drawn.push_back(DrawnGlyph{static_cast<uint16_t>(g0), x[first], static_cast<float>(positions[first].y_offset)});
    } else {
      for (unsigned i = first; i < last; ++i) {
        const hb_codepoint_t g = infos[i].codepoint;
        run.glyph_texts.push_back(GlyphText{static_cast<uint16_t>(g), {}, true});
        run.drawn.push_back(
            DrawnGlyph{static_cast<uint16_t>(g), x[i], static_cast<float>(positions[i].y_offset), 1, true, false});
      }
    }
    if (!seg.rtl) run.drawn.insert(run.drawn.end(), overlay.begin(), overlay.end());
    if (!seg.rtl) run.actual_text = true;
  }
};

ShapedRun shaping_shape_segment(const std::u32string& line, const ShapingSegment& seg) {
  ShapedRun run;
  run.font = seg.font;
  run.right_to_left = seg.rtl;
  for (size_t i = seg.start; i < seg.end; ++i) model::append_utf8(run.text, line[i]);
  SegmentShaping shaping(line, seg);
  shaping.shape();
  shaping.place_glyphs(run);
  for (const auto& [first, last] : shaping.clusters()) {
    const uint32_t cluster = shaping.infos[first].cluster;
    auto next = shaping.starts.upper_bound(cluster);
    const size_t end = next == shaping.starts.end() ? seg.end : *next;
    if (!shaping.draw_as_own_glyph(run, first, last, cluster, end)) {
      shaping.draw_with_overlay(run, first, last, cluster, end);
    }
  }
  return run;
}

}  // namespace

bool text_needs_shaping(std::string_view text) {
  for (char32_t c : model::decode_utf8(text)) {
    if (shaping_char(c)) return true;
  }
  return false;
}

bool paragraph_right_to_left(std::string_view text) {
  const std::u16string utf16 = to_utf16(model::decode_utf8(text));
  return ubidi_getBaseDirection(reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size())) ==
         UBIDI_RTL;
}

std::vector<ShapedRun> shape_font_runs(std::span<const FontRun> runs) {
  std::u32string line;
  std::vector<SharedFont> font_of;  // per character
  for (const FontRun& run : runs) {
    for (char32_t c : model::decode_utf8(run.text)) {
      line.push_back(c);
      font_of.push_back(run.font);
    }
  }
  std::vector<ShapedRun> out;
  if (line.empty()) return out;

  // ICU works in UTF-16; keep where each code unit's character is.
  std::u16string utf16;
  std::vector<size_t> char_of_unit;
  for (size_t i = 0; i < line.size(); ++i) {
    append_utf16(utf16, line[i]);
    char_of_unit.resize(utf16.size(), i);
  }
  char_of_unit.push_back(line.size());

  // The levels in logical order, then the visual runs.
  struct Level {
    size_t start, end;
    bool rtl;
  };
  std::vector<Level> visual;
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                UBIDI_DEFAULT_LTR, nullptr, &status);
  const int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
  for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
    int32_t start = 0, length = 0;
    const UBiDiDirection dir = ubidi_getVisualRun(bidi, i, &start, &length);
    visual.push_back(Level{char_of_unit[static_cast<size_t>(start)], char_of_unit[static_cast<size_t>(start + length)],
                           dir == UBIDI_RTL});
  }
  ubidi_close(bidi);
  if (!U_SUCCESS(status) || visual.empty()) visual = {Level{0, line.size(), false}};

  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  for (const Level& level : visual) {
    // Within a level: a new segment at each change of font or of script
    // (characters of no particular script stay with the one before).
    std::vector<ShapingSegment> segments;
    hb_script_t script = HB_SCRIPT_INVALID;
    for (size_t i = level.start; i < level.end; ++i) {
      hb_script_t s = hb_unicode_script(unicode, line[i]);
      const bool neutral = s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
      if (segments.empty() || segments.back().font != font_of[i] || (!neutral && script != HB_SCRIPT_INVALID && s != script)) {
        segments.push_back(ShapingSegment{i, i + 1, font_of[i], level.rtl});
        script = neutral ? HB_SCRIPT_INVALID : s;
      } else {
        segments.back().end = i + 1;
        if (!neutral) script = s;
      }
    }
    if (level.rtl) std::reverse(segments.begin(), segments.end());
    for (const ShapingSegment& seg : segments) out.push_back(shaping_shape_segment(line, seg));
  }
  return out;
}

float shaped_runs_width(std::span<const ShapedRun> runs, float size) {
  float width = 0;
  for (const ShapedRun& run : runs) {
    int64_t sum = 0;
    for (const ShapedGlyph& g : run.glyphs) sum += g.advance;
    width += size * static_cast<float>(sum) / static_cast<float>(run.font->units_per_em);
  }
  return width;
}

std::optional<uint16_t> piece_code(const LoadedFont& font, uint16_t glyph) {
  auto face = open_font_face(font.data, font.face_index);
  if (!face) return std::nullopt;
  const uint32_t code = uint32_t(face->number_of_glyphs()) + glyph;
  if (code > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(code);
}

std::string shaped_run_operators(const ShapedRun& run, float size) {
  hb_font_t* hb = shaping_hb_font(run.font);
  const float upem = static_cast<float>(run.font->units_per_em);
  const uint32_t glyph_count = hb_face_get_glyph_count(hb_font_get_face(hb));
  float end = 0;  // the run's advance, thousandths of an em
  for (const ShapedGlyph& g : run.glyphs) end += static_cast<float>(g.advance) * 1000.0f / upem;
  std::string out;
  bool open = false;    // inside "[" ... "]"
  bool in_hex = false;  // inside "<" ... ">"
  float rise = 0;       // the current text rise
  float scale = 100;    // the current horizontal scaling, percent
  bool invisible = false;
  float at = 0;  // where the next glyph would be drawn without adjustment, thousandths of an em
  auto close = [&]() {
    if (!open) return;
    if (in_hex) out += ">";
    in_hex = false;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "] TJ\n";
    open = false;
  };
  // Adjustments inside TJ are scaled by Tz: given unscaled, they are
  // written divided by it.
  auto move_to = [&](float x) {
    const float shift = (at - x) * 100.0f / scale;
    if (std::abs(shift) < 0.0005f) return;
    const std::string text = model::format_pdf_number(shift);
    if (text == "0") return;
    if (!open) out += "[";
    open = true;
    if (in_hex) out += "> ";
    in_hex = false;
    out += text + " ";
  };
  for (const DrawnGlyph& g : run.drawn) {
    const float x = g.x * 1000.0f / upem;
    const float y = g.y * size / upem;
    const float want_scale = g.invisible ? std::max(g.width * 100.0f, 0.01f) : 100.0f;
    if (y != rise || want_scale != scale || g.invisible != invisible) {
      // Moves are made at full width where they can be (some readers do
      // not scale adjustments with Tz).
      if (scale == 100) {
        move_to(x);
        at = x;
      }
      close();
      if (y != rise) out += model::format_pdf_number(y) + " Ts\n";
      if (want_scale != scale) out += model::format_pdf_number(want_scale) + " Tz\n";
      if (g.invisible != invisible) out += g.invisible ? "3 Tr\n" : "0 Tr\n";
      rise = y;
      scale = want_scale;
      invisible = g.invisible;
    }
    move_to(x);
    if (!open) out += "[";
    open = true;
    if (!in_hex) out += "<";
    in_hex = true;
    uint32_t code = g.glyph;
    if (g.piece && uint32_t(g.glyph) + glyph_count <= 0xFFFF) code = g.glyph + glyph_count;
    shaping_append_hex4(out, code);
    const float advance =
        static_cast<float>(scale_font_units(static_cast<float>(hb_font_get_glyph_h_advance(hb, g.glyph)), upem));
    at = x + advance * scale / 100.0f;
  }
  // The text position ends after the run, as the writers measure it.
  move_to(end);
  close();
  if (scale != 100) out += "100 Tz\n";
  if (invisible) out += "0 Tr\n";
  if (rise != 0) out += "0 Ts\n";
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string shaped_run_text(const ShapedRun& run, float size) {
  std::string out = shaped_run_operators(run, size);
  if (run.actual_text) out = actual_text_open(run.text) + "\n" + out + "\nEMC";
  return out;
}

std::string actual_text_open(std::string_view text) {
  std::string out = "/Span <</ActualText <FEFF";
  for (char32_t c : model::decode_utf8(text)) append_utf16be_hex(out, c);
  out += ">>> BDC";
  return out;
}

std::vector<GlyphText> shaping_extra_glyphs(const SharedFont& font, std::span<const char32_t> chars,
                                            std::span<const ShapedRun> seen) {
  hb_font_t* hb = shaping_hb_font(font);
  hb_face_t* face = hb_font_get_face(hb);
  hb_set_t* glyphs = hb_set_create();
  std::set<uint16_t> own;
  for (char32_t c : chars) {
    hb_codepoint_t g = 0;
    if (hb_font_get_nominal_glyph(hb, c, &g)) {
      hb_set_add(glyphs, g);
      own.insert(static_cast<uint16_t>(g));
    }
  }
  // Every substitution any script's shaping may apply, closed over the
  // glyphs: a line broken elsewhere, or joined with a different neighbour,
  // still finds its forms in the subset.
  hb_set_t* lookups = hb_set_create();
  hb_ot_layout_collect_lookups(face, HB_OT_TAG_GSUB, nullptr, nullptr, nullptr, lookups);
  hb_ot_layout_lookups_substitute_closure(face, lookups, glyphs);
  hb_set_destroy(lookups);

  std::map<uint16_t, std::u32string> texts;
  std::set<uint16_t> pieces;
  for (hb_codepoint_t g = HB_SET_VALUE_INVALID; hb_set_next(glyphs, &g);) {
    if (g <= 0xFFFF && own.count(static_cast<uint16_t>(g)) == 0) texts.emplace(static_cast<uint16_t>(g), U"");
  }
  hb_set_destroy(glyphs);
  for (const ShapedRun& run : seen) {
    if (run.font.get() != font.get() &&
        !(run.font->path == font->path && run.font->face_index == font->face_index)) {
      continue;
    }
    for (const GlyphText& gt : run.glyph_texts) {
      if (gt.piece) {
        pieces.insert(gt.glyph);
        continue;
      }
      if (own.count(gt.glyph) != 0) continue;
      auto found = texts.find(gt.glyph);
      if (found == texts.end()) {
        texts.emplace(gt.glyph, gt.text);
      } else if (found->second.empty()) {
        found->second = gt.text;
      }
    }
  }
  std::vector<GlyphText> out;
  out.reserve(texts.size());
  for (auto& [glyph, text] : texts) out.push_back(GlyphText{glyph, std::move(text)});
  for (uint16_t glyph : pieces) out.push_back(GlyphText{glyph, {}, true});
  return out;
}

}  // namespace qv
