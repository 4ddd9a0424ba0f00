// Runs, widths, line breaking and text-showing operators of appearance text.

#include <cstdio>

#include "pdf/fonts/text_appearance.h"

#include "base/unicode.h"
#include "pdf/fonts/drawn_line.h"
#include "pdf/fonts/text_lines.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/text.h"

namespace qv {

namespace {

// The byte WinAnsiEncoding gives the character, or nothing.
std::optional<uint8_t> layout_winansi_byte(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<uint8_t>(c);
  if (c >= 0xA0 && c <= 0xFF) return static_cast<uint8_t>(c);
  switch (c) {
    case 0x2013: return 150;
    case 0x2014: return 151;
    case 0x2018: return 145;
    case 0x2019: return 146;
    case 0x201C: return 147;
    case 0x201D: return 148;
    case 0x2022: return 149;
    case 0x20AC: return 128;
    default: return std::nullopt;
  }
}

// Fixed advance widths of the Helvetica fallback, per 1 unit of size.
float layout_helvetica_width(char32_t c) {
  if (c == U' ') return 0.278f;
  if (c >= U'A' && c <= U'Z') return 0.667f;
  if (c >= U'0' && c <= U'9') return 0.556f;
  return 0.52f;
}

// The line's runs as drawn in the embedded fonts; none where the fallback
// font draws it.
std::optional<DrawnLine> layout_drawn(const TextFonts& fonts, const std::vector<TextRun>& runs) {
  if (fonts.fallback) return std::nullopt;
  std::vector<FontRun> font_runs;
  for (const TextRun& run : runs) {
    if (run.font == nullptr) return std::nullopt;
    font_runs.push_back(FontRun{run.text, run.font->font});
  }
  return DrawnLine(std::move(font_runs));
}

const FontEntry* font_entry(const TextFonts& fonts, const SharedFont& font) {
  for (const auto& e : fonts.fonts) {
    if (e.font == font) return &e;
  }
  return nullptr;
}

}  // namespace

bool winansi_encodable(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || layout_winansi_byte(c).has_value();
}

std::vector<TextRun> split_text_runs(const TextFonts& fonts, std::string_view text) {
  if (fonts.fallback) return {TextRun{std::string(text), nullptr}};
  std::vector<SharedFont> list;
  for (const auto& entry : fonts.fonts) list.push_back(entry.font);
  auto runs = split_font_runs(list, text);
  if (!runs) return {TextRun{std::string(text), fonts.fonts.empty() ? nullptr : &fonts.fonts.front()}};
  std::vector<TextRun> out;
  for (auto& run : *runs) {
    const FontEntry* entry = nullptr;
    for (const auto& e : fonts.fonts) {
      if (e.font == run.font) {
        entry = &e;
        break;
      }
    }
    out.push_back(TextRun{std::move(run.text), entry});
  }
  return out;
}

std::string winansi_literal_string(std::string_view text) {
  std::string out = "(";
  for (char32_t c : model::decode_utf8(text)) {
    if (c == U'(' || c == U')' || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      continue;
    }
    auto byte = layout_winansi_byte(c);
    if (!byte) {
      out.push_back('?');
    } else if (*byte >= 128) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", *byte);
      out += buf;
    } else {
      out.push_back(static_cast<char>(*byte));
    }
  }
  out.push_back(')');
  return out;
}

std::string glyph_hex_string(std::span<const uint8_t> font_bytes, uint32_t face_index, std::string_view text) {
  auto face = sfnt::FontFace::parse(font_bytes, face_index);
  std::string out = "<";
  for (char32_t c : model::decode_utf8(text)) {
    std::optional<uint16_t> glyph = face ? face->glyph_index(c) : std::nullopt;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(glyph.value_or(0)));
    out += buf;
  }
  out.push_back('>');
  return out;
}

std::string glyph_hex_string(const LoadedFont& font, std::string_view text) {
  return glyph_hex_string(font.data, font.face_index, text);
}

std::string write_text_runs(const TextFonts& fonts, std::string_view text, float x, float y, float size) {
  std::string out = "BT\n" + model::format_pdf_number(x) + " " + model::format_pdf_number(y) + " Td\n";
  const std::string size_text = model::format_pdf_number(size);
  const std::vector<TextRun> runs = split_text_runs(fonts, drawable_line(text));
  if (auto drawn = layout_drawn(fonts, runs)) {
    for (const DrawnRun& run : drawn->drawn(size)) {
      const FontEntry* entry = font_entry(fonts, run.font);
      if (entry == nullptr) continue;  // every run's font comes from the TextFonts
      out += "/" + entry->name + " " + size_text + " Tf\n";
      out += run.operators + "\n";
    }
    return out + "ET";
  }
  for (const auto& run : runs) {
    if (run.font != nullptr) {
      out += "/" + run.font->name + " " + size_text + " Tf\n";
      out += glyph_hex_string(*run.font->font, run.text) + " Tj\n";
    } else {
      out += "/Helv " + size_text + " Tf\n";
      out += winansi_literal_string(run.text) + " Tj\n";
    }
  }
  out += "ET";
  return out;
}

float measure_text_width(const TextFonts& fonts, std::string_view text, float size) {
  float width = 0.0f;
  const std::vector<TextRun> runs = split_text_runs(fonts, drawable_line(text));
  if (auto drawn = layout_drawn(fonts, runs)) return drawn->width(size);
  for (const auto& run : runs) {
    if (run.font != nullptr) {
      width += measure_run_width(*run.font->font, run.text, size);
    } else {
      float units = 0.0f;
      for (char32_t c : model::decode_utf8(run.text)) units += layout_helvetica_width(c);
      width += size * units;
    }
  }
  return width;
}

std::vector<std::string> wrap_text_lines(const TextFonts& fonts, std::string_view text, float size, float max_width) {
  std::vector<std::string> out;
  for (WrappedLine& line : wrap_text_paragraphs(fonts, text, size, max_width)) out.push_back(std::move(line.text));
  return out;
}

std::vector<WrappedLine> wrap_text_paragraphs(const TextFonts& fonts, std::string_view text, float size,
                                              float max_width) {
  // Widths add up piece by piece (no kerning between pieces), so each token
  // is measured once and a line costs time in proportion to its length.
  auto width_of = [&](std::u32string_view s) { return measure_text_width(fonts, to_utf8(s), size); };
  std::vector<WrappedLine> lines;
  std::vector<std::string> pieces = drawable_lines(text);
  // In a box the user types into, a final line end starts an empty line.
  const bool ends_with_break = !text.empty() && (text.back() == '\n' || text.back() == '\r');
  if (pieces.empty() || ends_with_break) pieces.emplace_back();
  for (const std::string& piece_text : pieces) {
    const std::u32string piece = model::decode_utf8(piece_text);
    const bool rtl = paragraph_right_to_left(piece_text);
    if (piece.empty()) {
      lines.push_back(WrappedLine{});
      continue;
    }
    // The pieces between the places where a line may end, each with the
    // white space that follows it.
    std::vector<std::u32string> tokens;
    size_t from = 0;
    for (size_t to : line_break_positions(piece)) {
      tokens.push_back(piece.substr(from, to - from));
      from = to;
    }

    // The line, its full width and its width without trailing white space.
    std::u32string line;
    float full = 0, trimmed = 0;
    auto start_line = [&](std::u32string text_of_line) {
      line = std::move(text_of_line);
      full = width_of(line);
      trimmed = width_of(trim_white_space_end(line));
    };
    auto append = [&](const std::u32string& token, float token_full, float token_trimmed, bool blank) {
      if (!blank) trimmed = full + token_trimmed;
      full += token_full;
      line += token;
    };
    auto end_line = [&] { lines.push_back(WrappedLine{to_utf8(trim_white_space_end(line)), rtl}); };
    // A word wider than a line at the start of a paragraph is cut, but only
    // between grapheme clusters: a mark or a subscript consonant never
    // starts a line of its own.
    auto place_cut = [&](std::u32string_view token) {
      for (const std::u32string& cluster : grapheme_clusters(token)) {
        const bool space = trim_white_space_end(cluster).empty();
        const float w = width_of(cluster);
        if (line.empty()) {
          start_line(cluster);
        } else if ((space ? trimmed : full + w) <= max_width) {
          append(cluster, w, w, space);
        } else {
          end_line();
          start_line(cluster);
        }
      }
    };
    for (const auto& token : tokens) {
      const std::u32string_view token_trim = trim_white_space_end(token);
      const bool blank = token_trim.empty();
      const float token_trimmed = blank ? 0.0f : width_of(token_trim);
      const float token_full = token_trim.size() == token.size() ? token_trimmed : width_of(token);
      if (!line.empty() && (blank ? trimmed : full + token_trimmed) <= max_width) {
        append(token, token_full, token_trimmed, blank);
        continue;
      }
      if (!line.empty()) {
        // Not measured: a word wider than the line that follows a break
        // stays whole on its line, as stored appearances have it.
        end_line();
        start_line(std::u32string(trim_white_space_start(token)));
      } else if (token_trimmed <= max_width) {
        start_line(token);
      } else {
        place_cut(token);
      }
    }
    end_line();
  }
  return lines;
}

}  // namespace qv
