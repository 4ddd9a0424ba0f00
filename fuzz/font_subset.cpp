// libFuzzer target: the sfnt reader, the font loading rules, the run
// splitter and the subsetter over arbitrary font bytes. A subset of a face
// that loads must itself load, map the same characters to the same glyphs
// and be the same bytes when made twice.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pdf/fonts/font_cache.h"
#include "base/sfnt.h"
#include "pdf/fonts/subset.h"

namespace {

using namespace qv;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "font fuzz check failed: %s\n", what);
    std::abort();
  }
}

// Characters worth asking about: ASCII, a few from other scripts and planes.
const char32_t kProbe[] = {U' ', U'A', U'a', U'z', U'0', U',', U'\u00e9', U'\u0416', U'\u0915', U'\u0e01',
                           U'\u3042', U'\u4e00', U'\uac00', U'\uffff', U'\U0001F600', U'\U00020000'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the face of a collection.
  const uint32_t face_index = data[0] % 4;
  std::vector<uint8_t> bytes(data + 1, data + size);

  if (auto face = sfnt::FontFace::parse(bytes, face_index)) {
    for (char32_t c : kProbe) {
      if (auto g = face->glyph_index(c)) (void)face->glyph_advance(*g);
    }
    for (const auto& record : face->name_records()) (void)sfnt::decode_name(record);
    (void)face->os2();
  }

  std::vector<char32_t> chars(std::begin(kProbe), std::end(kProbe));
  auto subset = subset_truetype_font(bytes, face_index, chars);
  if (subset) {
    auto again = subset_truetype_font(bytes, face_index, chars);
    check(again && *again == *subset, "subset is deterministic");
    check(sfnt_checksum(*subset) == 0xB1B0AFBAu, "file checksum");
  }

  SharedFont font = build_loaded_font("fuzz.ttf", face_index, bytes);
  if (!font) return 0;
  check(subset.has_value(), "a loadable face can be subset");
  auto source = sfnt::FontFace::parse(font->data, face_index);
  auto sub = sfnt::FontFace::parse(*subset, 0);
  check(source && sub, "the subset parses");
  for (char32_t c : kProbe) {
    check(source->glyph_index(c) == sub->glyph_index(c), "the subset maps characters as the source");
  }
  std::vector<SharedFont> fonts{font};
  auto runs = split_font_runs(fonts, "Az \xc3\xa9\xe3\x81\x82,\xf0\x9f\x98\x80");
  if (runs) {
    for (const auto& run : *runs) (void)measure_run_width(*run.font, run.text, 12.0f);
  }
  return 0;
}
