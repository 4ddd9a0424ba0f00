/*
 * Finds candidate font files for a family, loads them into a process-wide cache and refuses faces
 * that a PDF may not embed. The environment picks the fonts root, and Windows file names either
 * join it directly or are translated into free fonts below it. A load reads the file, parses the
 * face, checks its outlines and permissions, then copies out the metrics, so later users need only
 * the immutable result. The cache is the one piece of shared mutable state, and its mutex guards
 * lookups and stores but not loading.
 */
#include "pdf/fonts/font_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "pdf/model/text.h"

namespace qv {

namespace {

// The system's fonts root, where Debian installs its font packages.
constexpr const char* kSystemFontsRoot = "/usr/share/fonts";

struct FontFileMapping {
  const char* windows_name;
  std::vector<FontCandidate> files;  // relative to the fonts root
};

// What each Windows font file stands for here: free fonts with TrueType
// outlines that may be embedded and subset, covering the same scripts.
const std::vector<FontFileMapping>& font_file_mappings() {
  static const std::vector<FontFileMapping> mappings = {
      {"segoeui.ttf", {{"truetype/dejavu/DejaVuSans.ttf", 0}}},
      {"arial.ttf", {{"truetype/liberation/LiberationSans-Regular.ttf", 0}}},
      {"malgun.ttf", {{"truetype/nanum/NanumGothic.ttf", 0}}},
      {"YuGothR.ttc", {{"opentype/ipafont-gothic/ipag.ttf", 0}}},
      {"msyh.ttc", {{"truetype/wqy/wqy-zenhei.ttc", 0}, {"truetype/droid/DroidSansFallbackFull.ttf", 0}}},
      {"Nirmala.ttc", {{"truetype/noto/NotoSansDevanagari-Regular.ttf", 0}}},
      {"Nirmala.ttf", {{"truetype/noto/NotoSansDevanagari-Regular.ttf", 0}}},
      {"LeelawUI.ttf", {{"truetype/noto/NotoSansThai-Regular.ttf", 0}}},
      {"tahoma.ttf",
       {{"truetype/noto/NotoSansArabic-Regular.ttf", 0}, {"truetype/noto/NotoSansHebrew-Regular.ttf", 0}}},
      {"gulim.ttc", {{"truetype/nanum/NanumGothic.ttf", 0}}},
      {"msgothic.ttc", {{"opentype/ipafont-gothic/ipag.ttf", 0}}},
      {"times.ttf", {{"truetype/liberation/LiberationSerif-Regular.ttf", 0}, {"truetype/dejavu/DejaVuSerif.ttf", 0}}},
      {"batang.ttc", {{"truetype/nanum/NanumMyeongjo.ttf", 0}}},
      {"consola.ttf", {{"truetype/dejavu/DejaVuSansMono.ttf", 0}}},
  };
  return mappings;
}

// The order is the order of preference: a family's own files come before the shared list. Sans
// adds none of its own, so its first choice is segoeui.ttf, while serif tries times.ttf and
// batang.ttc before that.
std::vector<const char*> font_family_files(FontFamily family) {
  std::vector<const char*> names;
  switch (family) {
    case FontFamily::sans:
      break;
    case FontFamily::serif:
      names = {"times.ttf", "batang.ttc"};
      break;
    case FontFamily::mono:
      names = {"consola.ttf"};
      break;
  }
  for (const char* shared : {"segoeui.ttf", "arial.ttf", "malgun.ttf", "YuGothR.ttc", "msyh.ttc", "Nirmala.ttc",
                             "Nirmala.ttf", "LeelawUI.ttf", "tahoma.ttf", "gulim.ttc", "msgothic.ttc"}) {
    names.push_back(shared);
  }
  return names;
}

// An environment variable's value when it is set and valid UTF-8.
std::optional<std::string> font_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // Lossy decoding changes malformed input, so a difference means the value is not valid UTF-8,
  // and the variable then counts as unset.
  if (model::utf8_lossy(text) != text) return std::nullopt;
  return text;
}

struct FontCache {
  std::mutex lock;
  std::map<std::pair<std::string, uint32_t>, SharedFont> entries;  // null: absent
};

FontCache& font_cache() {
  // Never destroyed, so the mutex and map stay usable even while other static objects are torn
  // down at exit.
  static FontCache* cache = new FontCache();  // lives until the process ends
  return *cache;
}

// The whole file, when it is a regular file that can be read.
std::optional<std::vector<uint8_t>> font_read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checked on the open descriptor rather than the path, so the type and size belong to the very
  // file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  // Reading stops early on an error or when the file ends before its stated size; a partial font
  // is dropped rather than parsed.
  if (done != bytes.size()) return std::nullopt;
  return bytes;
}

int16_t font_clamp_i16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// Embedding permissions from OS/2 fsType: restricted licences, and faces
// that may not be subset or only embedded as bitmaps, are refused.
bool font_embedding_allowed(const sfnt::FontFace& face) {
  auto os2 = face.os2();
  if (!os2) return true;
  const uint16_t version = sfnt::read_u16(*os2, 0);
  const uint16_t fs_type = os2->size() >= 10 ? sfnt::read_u16(*os2, 8) : 0;
  const uint16_t usage = fs_type & 0x000F;
  // Up to OS/2 version 2 several usage bits may be set together and the most permissive counts:
  // 0x0006 passes because preview and print (0x0004) is set, while 0x0002 alone is refused. From
  // version 3 only a usage of exactly 0x0002 is refused.
  if (version <= 2 && usage != 0 && !(fs_type & 0x0004) && !(fs_type & 0x0008)) return false;
  if (version >= 3 && usage == 0x0002) return false;
  if (os2->size() >= 10 && version >= 2 && (fs_type & 0x0300)) return false;
  return true;
}

std::string font_postscript_name(const sfnt::FontFace& face) {
  std::u32string name = U"QuorvaneFont";
  for (const auto& record : face.name_records()) {
    // Name ID 6 is the PostScript name. The first such record that decodes wins, and the default
    // remains only when none does.
    if (record.name_id != 6) continue;
    if (auto text = sfnt::decode_name(record)) {
      name = *text;
      break;
    }
  }
  std::string out;
  for (char32_t c : name) {
    // Other characters are dropped, not replaced, so "Noto Sans" becomes "NotoSans" and a name
    // wholly outside this set ends up empty.
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::string installed_fonts_root() {
  if (auto root = font_env_text(kFontsRootVariable)) return *root;
  if (auto windir = font_env_text("WINDIR")) return *windir + "/Fonts";
  return kSystemFontsRoot;
}

std::vector<FontCandidate> font_candidates(FontFamily family) {
  std::vector<FontCandidate> out;
  // Several Windows names map to the same free font, so duplicates are skipped and the earliest
  // position is kept. For sans the mappings give 13 files, of which 10 remain.
  auto add = [&out](std::string path, uint32_t face) {
    for (const auto& c : out) {
      if (c.path == path && c.face_index == face) return;
    }
    out.push_back({std::move(path), face});
  };
  const std::string root = installed_fonts_root();
  // This must follow the same precedence as installed_fonts_root: with QV_FONTS_DIR set, the root
  // has the system layout even if WINDIR is set too, and bare Windows names would not be found
  // there.
  if (!font_env_text(kFontsRootVariable) && font_env_text("WINDIR")) {
    // The Windows layout, under the folder WINDIR names.
    for (const char* name : font_family_files(family)) add(root + "/" + name, 0);
    return out;
  }
  for (const char* name : font_family_files(family)) {
    for (const auto& mapping : font_file_mappings()) {
      // Wrapping one side in a string_view compares the text; two plain char pointers would
      // compare addresses.
      if (std::string_view(mapping.windows_name) != name) continue;
      for (const auto& file : mapping.files) add(root + "/" + file.path, file.face_index);
    }
  }
  return out;
}

SharedFont build_loaded_font(std::string path, uint32_t face_index, std::vector<uint8_t> data) {
  auto face = sfnt::FontFace::parse(data, face_index);
  if (!face) return nullptr;
  // Both tables are required because TrueType outlines live in glyf and are located through loca;
  // a font with only CFF outlines is refused here.
  if (!face->table(sfnt::tag("glyf")) || !face->table(sfnt::tag("loca"))) return nullptr;
  if (!font_embedding_allowed(*face)) return nullptr;

  auto font = std::make_shared<LoadedFont>();
  font->path = std::move(path);
  font->face_index = face_index;
  font->postscript_name = font_postscript_name(*face);
  font->units_per_em = face->units_per_em();
  font->bbox = {face->x_min(), face->y_min(), face->x_max(), face->y_max()};

  auto os2 = face->os2();
  const uint16_t os2_version = os2 ? sfnt::read_u16(*os2, 0) : 0;
  // Bit 7 of fsSelection, defined from OS/2 version 4, asks for the typographic metrics in place
  // of the hhea ones.
  const bool use_typo = os2 && os2_version >= 4 && os2->size() >= 64 && (sfnt::read_u16(*os2, 62) & 0x0080);
  auto vertical = [&](int16_t hhea_value, size_t typo_at, int32_t win_value) -> int16_t {
    if (use_typo) return sfnt::read_i16(*os2, typo_at);
    // Without that bit the first nonzero value wins, from hhea, then typographic, then Windows
    // metrics. With hhea and typographic ascenders both 0 and a Windows ascent of 1900, the result
    // is 1900; a Windows value of 40000 is clamped to 32767.
    if (hhea_value != 0 || !os2) return hhea_value;
    int16_t typo = sfnt::read_i16(*os2, typo_at);
    return typo != 0 ? typo : font_clamp_i16(win_value);
  };
  font->ascender = vertical(face->hhea_ascender(), 68, os2 ? sfnt::read_u16(*os2, 74) : 0);
  // The Windows descent is stored as a positive distance below the baseline, so it is negated to
  // match the other two: 420 becomes -420.
  font->descender = vertical(face->hhea_descender(), 70, os2 ? -int32_t(sfnt::read_u16(*os2, 76)) : 0);
  // The cap height field exists only from OS/2 version 2; older or shorter tables fall back to the
  // ascender just computed.
  font->cap_height = (os2 && os2_version >= 2 && os2->size() >= 90) ? sfnt::read_i16(*os2, 88) : font->ascender;
  font->data = std::move(data);
  return font;
}

SharedFont load_cached_font(const std::string& path, uint32_t face_index) {
  FontCache& cache = font_cache();
  auto key = std::make_pair(path, face_index);
  {
    std::lock_guard guard(cache.lock);
    auto it = cache.entries.find(key);
    // A null entry is returned as well, so a file that failed once is not read again in this
    // process.
    if (it != cache.entries.end()) return it->second;
  }
  // Read and parse without the lock: a slow disk delays no other lookup.
  SharedFont font;
  if (auto bytes = font_read_file(path)) font = build_loaded_font(path, face_index, std::move(*bytes));
  std::lock_guard guard(cache.lock);
  // Two threads that miss on the same key may both load it. The later store replaces the earlier
  // one, and shared ownership keeps both returned fonts valid.
  cache.entries[key] = font;
  return font;
}

Result<sfnt::FontFace> open_font_face(std::span<const uint8_t> data, uint32_t face_index) {
  auto face = sfnt::FontFace::parse(data, face_index);
  // Bytes and index taken from the same LoadedFont have already parsed in build_loaded_font, so
  // this error means the caller passed some other pair.
  if (!face) return fail(app_error("INTERNAL", "validated when loaded"));
  return *face;
}

bool font_covers_char(const LoadedFont& font, char32_t ch) {
  // Control characters are answered before the face is opened, so they never make a font count as
  // lacking a character.
  if (ch <= 0x1F || (ch >= 0x7F && ch <= 0x9F)) return true;
  auto face = open_font_face(font.data, font.face_index);
  return face && face->glyph_index(ch).has_value();
}

}  // namespace qv
