// Preparing the fonts of a 2,000-character mixed-script text for an
// appearance stream (choose system fonts, split into runs, subset and embed
// each font): the first use in a process, which reads every candidate font
// file, and later uses served by the font cache. The subsetting alone is
// printed beside `hb-subset` on the same fonts and characters.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/fonts/subset.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/model/model_io.h"
#include "pdf/model/text.h"

using namespace qv;

namespace {

double fonts_now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double fonts_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Latin, Greek, Cyrillic, Korean, Japanese, Chinese, Devanagari and Thai,
// cycled until the text holds 2,000 characters.
std::string fonts_mixed_text() {
  const char* pieces[] = {
      "The quick brown fox jumps over the lazy dog. ", "\u0391\u03b8\u03ae\u03bd\u03b1 \u03ba\u03b1\u03b9 ",
      "\u041c\u043e\u0441\u043a\u0432\u0430, ", "\ud55c\uad6d\uc5b4 \ubb38\uc11c\ub97c \uc791\uc131\ud569\ub2c8\ub2e4. ",
      "\u65e5\u672c\u8a9e\u306e\u6587\u66f8\u3092\u4f5c\u6210\u3057\u307e\u3059\u3002",
      "\u4e2d\u6587\u6587\u6863\u7f16\u8f91\u5668\uff0c",
      "\u0939\u093f\u0928\u094d\u0926\u0940 \u092a\u093e\u0920 ", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22 ",
  };
  std::u32string chars;
  for (size_t i = 0; chars.size() < 2000; ++i) {
    std::u32string piece = model::decode_utf8(pieces[i % std::size(pieces)]);
    // Vary the CJK and Hangul characters so the subsets are not tiny.
    if (i % std::size(pieces) == 5) piece.push_back(char32_t(0x4E00 + (i * 37) % 0x5000));
    if (i % std::size(pieces) == 3) piece.push_back(char32_t(0xAC00 + (i * 53) % 0x2B00));
    chars += piece;
  }
  chars.resize(2000);
  std::string text;
  for (char32_t c : chars) model::append_utf8(text, c);
  return text;
}

}  // namespace

int main() {
  const std::string text = fonts_mixed_text();
  std::printf("text: 2000 characters, %zu bytes of UTF-8\n", text.size());

  auto doc = model::new_pdf_object_model();
  double t0 = fonts_now_ms();
  TextFonts first = prepare_text_fonts(doc, text);
  const double first_ms = fonts_now_ms() - t0;
  if (first.fallback) {
    std::printf("no system fonts cover the text (run scripts/setup): fell back to Helvetica\n");
    return 1;
  }
  std::printf("fonts used: %zu\n", first.fonts.size());
  for (const auto& entry : first.fonts) std::printf("  %s %s\n", entry.name.c_str(), entry.font->path.c_str());
  std::printf("prepare_text_fonts, first use (reads every candidate file): %8.1f ms\n", first_ms);

  std::vector<double> cached;
  for (int r = 0; r < 7; ++r) {
    auto fresh = model::new_pdf_object_model();
    t0 = fonts_now_ms();
    TextFonts again = prepare_text_fonts(fresh, text);
    cached.push_back(fonts_now_ms() - t0);
  }
  std::printf("prepare_text_fonts, cached (median of 7):                   %8.1f ms\n", fonts_median(cached));

  // Subsetting alone, per font, beside hb-subset on the same characters.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qv-bench-fonts-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const bool peer = std::system("command -v hb-subset >/dev/null 2>&1") == 0;
  double ours_total = 0, peer_total = 0;
  const auto unique = model::sorted_unique_chars(text);
  for (const auto& entry : first.fonts) {
    std::vector<char32_t> covered;
    for (char32_t c : unique) {
      if (font_covers_char(*entry.font, c)) covered.push_back(c);
    }
    std::vector<double> runs;
    size_t bytes = 0;
    for (int r = 0; r < 5; ++r) {
      t0 = fonts_now_ms();
      auto subset = subset_truetype_font(entry.font->data, entry.font->face_index, covered);
      runs.push_back(fonts_now_ms() - t0);
      bytes = subset ? subset->size() : 0;
    }
    const double ours = fonts_median(runs);
    ours_total += ours;
    std::printf("  subset %-48s %5zu chars -> %8zu bytes: %7.2f ms",
                fs::path(entry.font->path).filename().c_str(), covered.size(), bytes, ours);
    if (peer) {
      std::string chars_text;
      for (char32_t c : covered) model::append_utf8(chars_text, c);
      const fs::path text_file = dir / "chars.txt";
      std::ofstream(text_file, std::ios::binary) << chars_text;
      auto m = bench::run_measured({"hb-subset", "--font-file=" + entry.font->path,
                                    "--face-index=" + std::to_string(entry.font->face_index),
                                    "--text-file=" + text_file.string(), "--output-file=" + (dir / "out.ttf").string()});
      peer_total += m.seconds * 1000.0;
      std::printf("   hb-subset (process): %7.2f ms", m.seconds * 1000.0);
    }
    std::printf("\n");
  }
  std::printf("subsetting, all fonts: %.2f ms", ours_total);
  if (peer) std::printf("   hb-subset: %.2f ms (each a process of its own, reading the font file)", peer_total);
  std::printf("\n");
  fs::remove_all(dir);
  return 0;
}
