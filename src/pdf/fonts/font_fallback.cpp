// The index of installed faces that the font chain falls back on.

#include "pdf/fonts/font_fallback.h"

#include <hb.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace qv {

namespace {

struct IndexedFace {
  std::string path;
  uint32_t face_index = 0;
  std::string file_name;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // ascending, inclusive

  bool covers(char32_t ch) const {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), ch,
                               [](char32_t c, const std::pair<char32_t, char32_t>& r) { return c < r.first; });
    return it != ranges.begin() && std::prev(it)->second >= ch;
  }
};

struct FallbackIndex {
  std::vector<IndexedFace> faces;  // by path, then face
  std::vector<size_t> order[3];    // per family, best first
};

// Whether a word of the name (a capitalised part of a file name such as
// NotoSansMono-Bold) is one of the words: "Mono" is not in "Mongolian".
bool has_word(const std::string& name, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    const std::string word(w);
    for (size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
      const size_t end = at + word.size();
      if (end >= name.size() || !(name[end] >= 'a' && name[end] <= 'z')) return true;
    }
  }
  return false;
}

// Lower ranks first: the family's style, then regular upright faces, then
// plain designs before display, UI and other variants.
int fallback_rank(const std::string& name, FontFamily family) {
  const bool serif = has_word(name, {"Serif", "serif", "Times", "Myeongjo", "Mincho"});
  const bool mono = has_word(name, {"Mono", "mono", "Consol", "Courier"});
  int style = 0;
  switch (family) {
    case FontFamily::sans: style = (serif || mono) ? 1 : 0; break;
    case FontFamily::serif: style = serif ? 0 : (mono ? 2 : 1); break;
    case FontFamily::mono: style = mono ? 0 : (serif ? 2 : 1); break;
  }
  const bool variant_weight = has_word(name, {"Bold", "Italic", "Oblique", "Light", "Thin", "Black", "Medium",
                                              "Condensed", "Semi", "Extra", "Heavy", "Slanted"});
  const bool variant_design = has_word(name, {"Display", "UI", "Looped", "Unjoined", "Supplement", "Kufi", "Rashi"});
  return (variant_weight ? 100 : 0) + style * 10 + (variant_design ? 1 : 0);
}

std::vector<std::pair<char32_t, char32_t>> face_ranges(hb_face_t* face) {
  std::vector<std::pair<char32_t, char32_t>> out;
  hb_set_t* set = hb_set_create();
  hb_face_collect_unicodes(face, set);
  hb_codepoint_t first = HB_SET_VALUE_INVALID, last = HB_SET_VALUE_INVALID;
  while (hb_set_next_range(set, &first, &last)) out.emplace_back(first, last);
  hb_set_destroy(set);
  return out;
}

std::unique_ptr<FallbackIndex> build_fallback_index(const std::string& root) {
  auto index = std::make_unique<FallbackIndex>();
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext != ".ttf" && ext != ".ttc" && ext != ".otf") continue;
    std::error_code file_ec;
    if (!std::filesystem::is_regular_file(p, file_ec)) continue;
    files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    // Mapped, not read: the index needs only the table directory and cmap.
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (blob == nullptr) continue;
    const unsigned count = hb_face_count(blob);
    for (unsigned i = 0; i < count && i < 64; ++i) {
      hb_face_t* face = hb_face_create(blob, i);
      hb_blob_t* glyf = hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f'));
      const bool outlines = hb_blob_get_length(glyf) > 0;
      hb_blob_destroy(glyf);
      if (outlines) {
        IndexedFace indexed{file.string(), i, file.filename().string(), face_ranges(face)};
        if (!indexed.ranges.empty()) index->faces.push_back(std::move(indexed));
      }
      hb_face_destroy(face);
    }
    hb_blob_destroy(blob);
  }
  for (int f = 0; f < 3; ++f) {
    std::vector<size_t>& order = index->order[f];
    for (size_t i = 0; i < index->faces.size(); ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return fallback_rank(index->faces[a].file_name, static_cast<FontFamily>(f)) <
             fallback_rank(index->faces[b].file_name, static_cast<FontFamily>(f));
    });
  }
  return index;
}

struct FallbackIndexes {
  std::mutex lock;  // held while a root is indexed: the index is built once
  std::map<std::string, std::unique_ptr<FallbackIndex>> roots;
};

const FallbackIndex& fallback_index(const std::string& root) {
  static FallbackIndexes* indexes = new FallbackIndexes();  // lives until the process ends
  std::lock_guard guard(indexes->lock);
  auto& slot = indexes->roots[root];
  if (!slot) slot = build_fallback_index(root);
  return *slot;
}

}  // namespace

SharedFont fallback_font_for_char(FontFamily family, char32_t ch, std::u32string_view wanted) {
  const FallbackIndex& index = fallback_index(installed_fonts_root());
  // The characters of the text in the character's own script.
  const UScriptCode script = char_script(ch);
  std::vector<char32_t> kin;
  if (!script_neutral(script)) {
    for (char32_t c : wanted) {
      if (c != ch && char_script(c) == script) kin.push_back(c);
    }
  }
  // Faces that have the character, most of its kin first, in rank order
  // among equals.
  std::vector<std::pair<size_t, size_t>> choices;  // (face, kin it has)
  for (size_t i : index.order[static_cast<int>(family)]) {
    const IndexedFace& face = index.faces[i];
    if (!face.covers(ch)) continue;
    choices.emplace_back(i, std::count_if(kin.begin(), kin.end(), [&](char32_t c) { return face.covers(c); }));
  }
  std::stable_sort(choices.begin(), choices.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [i, has] : choices) {
    const IndexedFace& face = index.faces[i];
    if (SharedFont font = load_cached_font(face.path, face.face_index); font && font_covers_char(*font, ch)) return font;
  }
  return nullptr;
}

}  // namespace qv
