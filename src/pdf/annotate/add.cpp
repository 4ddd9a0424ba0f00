/*
 * Adds a new annotation to a page of an open document. add_annotation first gathers what the
 * request depends on, namely the picture bytes and size for a stamp or the page text for marked
 * ranges. complete_annotation then turns the partial request into a full record, filling defaults,
 * limiting numbers and refusing what cannot be drawn. Only after that does the edit callback
 * change the document: it embeds the picture, writes the annotation dictionary and appends its
 * reference to the page's list. The remaining functions serve these steps by merging character
 * boxes into lines, choosing an author and loading images.
 */
#include "pdf/annotate/add.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "pdf/annotate/base64.h"
#include "base/color.h"
#include "pdf/annotate/image.h"
#include "pdf/annotate/model_edit.h"
#include "pdf/annotate/read.h"
#include "pdf/annotate/writer.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/engine/context.h"
#include "pdf/geometry/view_geometry.h"
#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/image_dict.h"
#include "pdf/model/stream_compress.h"
#include "pdf/model/text.h"
#include "pdf/text/page_text.h"

namespace qv {

using model::Array;
using model::Dictionary;
using model::Object;

namespace {

// Colour and stroke width for a request that gives none; the colour also replaces one that is not
// a valid hex value.
struct KindDefaults {
  const char* color;
  float width;
};

KindDefaults add_defaults(AnnotationKind kind) {
  switch (kind) {
    case AnnotationKind::highlight: return {"#ffd400", 0};
    case AnnotationKind::underline: return {"#2563eb", 0};
    case AnnotationKind::strikeout: return {"#e11d48", 0};
    case AnnotationKind::squiggly: return {"#2563eb", 0};
    case AnnotationKind::note: return {"#ffd400", 1.5f};
    case AnnotationKind::ink: return {"#e11d48", 2};
    case AnnotationKind::square:
    case AnnotationKind::circle:
    case AnnotationKind::line:
    case AnnotationKind::arrow: return {"#e11d48", 1.5f};
    case AnnotationKind::freetext: return {"#111111", 0};
    case AnnotationKind::stamp: return {"#111111", 1.5f};
    case AnnotationKind::other: break;
  }
  // Also reached for the kind "other", since complete_annotation asks for defaults before its
  // switch refuses that kind.
  return {"#000000", 1};
}

// Only the part after the last slash is searched, so "/a.b/scan" has no extension while
// "/a.b/scan.PNG" gives "png". A name that ends in a dot gives an empty text, and an extension
// that is not valid UTF-8 gives nothing. Only ASCII letters are lowered.
std::optional<std::string> add_lowered_extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (model::utf8_lossy(ext) != ext) return std::nullopt;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Reads to the real end of the file and takes `expected` only as a first guess, since the file may
// change after its size was taken. The caller must have held `expected` to the image limit,
// because the first buffer is allocated from it unchecked.
Result<std::vector<uint8_t>> add_read_file(const std::string& path, uint64_t expected) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(app_error("READ_FAILED", errno_text(errno)));
  // The spare byte lets a file of the expected size end without growing the buffer: for 100 bytes,
  // one read can fill 100 of 101 places and the next returns 0. It also keeps the size above zero,
  // so doubling makes progress.
  std::vector<uint8_t> bytes(static_cast<size_t>(expected) + 1);
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > kMaxStampImageBytes) {
        ::close(fd);
        return fail("IMAGE_TOO_LARGE");
      }
      // Growth stops one byte above the limit; filling that last byte proves the file is too
      // large.
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxStampImageBytes + 1));
    }
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(app_error("READ_FAILED", errno_text(err)));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  bytes.resize(done);
  if (bytes.size() > kMaxStampImageBytes) return fail("IMAGE_TOO_LARGE");
  return bytes;
}

// A stream of image samples compressed with Flate (left plain when that fails).
Object add_image_stream(Dictionary dict, std::vector<uint8_t> samples) {
  std::vector<uint8_t> packed = model::flate_encode(samples);
  if (!packed.empty()) {
    // The filter is named only when the packed bytes are used, so the dictionary and the data
    // agree.
    dict.set("Filter", Object::name("FlateDecode"));
    samples = std::move(packed);
  }
  return Object(model::new_stream(std::move(dict), std::move(samples)));
}

// The range test comes before the cast, because page text holds plain 32-bit numbers that may lie
// beyond the last Unicode code point.
bool add_is_space(uint32_t c) { return c <= 0x10FFFF && model::is_unicode_space(static_cast<char32_t>(c)); }

}  // namespace

// Works in two passes: collect the boxes of the chosen visible characters, then join neighbours
// into one area per line. A range runs from its smaller index up to, but not including, its larger
// one, so {5, 2} selects 2, 3 and 4. The boxes must be parallel to the characters.
std::vector<Area> text_boxes_from_ranges(const PageText& text, std::span<const CharIndexRange> ranges) {
  const size_t count = text.chars.size();
  std::vector<bool> taken(count, false);
  std::vector<Area> collected;
  for (const auto& range : ranges) {
    const uint64_t lo = std::min(range[0], range[1]);
    // Cutting the end at the character count also empties a range that starts beyond the text.
    const uint64_t hi = std::min<uint64_t>(std::max(range[0], range[1]), count);
    for (uint64_t i = lo; i < hi; ++i) {
      // Overlapping ranges share this record, so a character contributes its box once.
      if (taken[i]) continue;
      taken[i] = true;
      const Area& box = text.boxes[i];
      // Written as a negated comparison so that a NaN size is dropped too.
      if (!(box.w > 0) || !(box.h > 0)) continue;
      if (add_is_space(text.chars[i])) continue;
      collected.push_back(box);
    }
  }
  std::vector<Area> lines;
  for (const Area& b : collected) {
    // Each box is compared only with the newest area, so the result depends on the order in which
    // the characters were collected.
    if (!lines.empty()) {
      Area& l = lines.back();
      const float smaller = std::fmin(l.h, b.h);
      const float larger = std::fmax(l.h, b.h);
      if (smaller > 0) {
        const float overlap = std::fmax((std::fmin(l.y + l.h, b.y + b.h) - std::fmax(l.y, b.y)) / smaller, 0.0f);
        const float gap = b.x - (l.x + l.w);
        // Joins when the heights overlap by at least half of the smaller one, the gap is under
        // three times the larger one, and the box does not lie far to the left. An area at x 10, y
        // 100, 20 wide and 10 high, and a box at x 33, y 102, 5 wide and 10 high, overlap by 0.8
        // with a gap of 3, so they become one area 28 wide and 12 high. Wider gaps, as between
        // columns, start a new area.
        if (overlap >= 0.5f && gap < 3 * larger && b.x + b.w > l.x - b.h) {
          l = union_rect(l, b);
          continue;
        }
      }
    }
    lines.push_back(b);
  }
  return lines;
}

std::optional<std::string> account_full_name() {
  // The full name is the first comma-separated field of the account's
  // comment ("Ada Lovelace,Room 1,,"); a "&" in it stands for the login name
  // with its first letter raised.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system states no size, so a fixed size stands in.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // The entry's texts lie in `buffer`, which must outlive their use; they are copied into strings
  // below. A failed lookup and a missing account both give nothing.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  const std::string gecos = found->pw_gecos ? found->pw_gecos : "";
  std::string name = gecos.substr(0, gecos.find(','));
  // Only the first "&" is replaced: login "guest" with "& Account" gives "Guest Account".
  if (const size_t amp = name.find('&'); amp != std::string::npos && found->pw_name && *found->pw_name) {
    std::string login(found->pw_name);
    if (login[0] >= 'a' && login[0] <= 'z') login[0] = static_cast<char>(login[0] - 'a' + 'A');
    name.replace(amp, 1, login);
  }
  if (model::utf8_lossy(name) != name) return std::nullopt;
  // One character that is not a space is enough; a blank name counts as none.
  for (char32_t c : model::decode_utf8(name)) {
    if (!model::is_unicode_space(c)) return name;
  }
  return std::nullopt;
}

// A full name is taken as it stands. Otherwise USERNAME is read before USER, and a value that is
// not valid UTF-8 counts as unset. USER is tried only when USERNAME is unset in this sense, so a
// blank USERNAME ends with no author.
std::optional<std::string> author_from(std::optional<std::string> full_name) {
  if (full_name) return full_name;
  auto read = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text(value);
    if (model::utf8_lossy(text) != text) return std::nullopt;
    return text;
  };
  std::optional<std::string> author = read("USERNAME");
  if (!author) author = read("USER");
  if (!author) return std::nullopt;
  for (char32_t c : model::decode_utf8(*author)) {
    if (!model::is_unicode_space(c)) return author;
  }
  return std::nullopt;
}

std::optional<std::string> annotation_author() { return author_from(account_full_name()); }

// A given name is kept unchanged, outer spaces included, if it is valid UTF-8 and not blank;
// otherwise the account's name is used.
std::optional<std::string> chosen_author(const std::optional<std::string>& given) {
  if (given && model::utf8_lossy(*given) == *given) {
    for (char32_t c : model::decode_utf8(*given)) {
      if (!model::is_unicode_space(c)) return given;
    }
  }
  return annotation_author();
}

// A path takes precedence over inline data. The extension only decides whether the file is read at
// all; embed_stamp_image picks the format from the first bytes.
Result<std::vector<uint8_t>> load_stamp_image(const ImageSource& source) {
  if (source.path) {
    const std::string& path = *source.path;
    auto ext = add_lowered_extension(path);
    if (!ext || (*ext != "png" && *ext != "jpg" && *ext != "jpeg")) return fail("IMAGE_UNSUPPORTED");
    struct stat st {};
    // A NUL inside the path would make stat see a shorter path than the one whose extension was
    // checked.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return fail("FILE_NOT_FOUND");
    if (static_cast<uint64_t>(st.st_size) > kMaxStampImageBytes) return fail("IMAGE_TOO_LARGE");
    return add_read_file(path, static_cast<uint64_t>(st.st_size));
  }
  if (source.base64) {
    auto decoded = base64_decode(data_url_payload(*source.base64));
    if (!decoded) return fail("IMAGE_INVALID");
    return std::move(*decoded);
  }
  return fail("IMAGE_INVALID");
}

// Adds the picture to the document and answers its object id and pixel size. PNG data is decoded
// and stored again as samples, with transparency in a separate grey mask, while JPEG data is
// stored byte for byte.
Result<StampImage> embed_stamp_image(model::ObjectModel& doc, std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxStampImageBytes) return fail("IMAGE_TOO_LARGE");
  // Both signature bytes are read below, so shorter data must leave here.
  if (bytes.size() < 2) return fail("IMAGE_UNSUPPORTED");
  if (is_png_signature(bytes)) {
    auto png = decode_png_for_embedding(bytes, kMaxStampImageSide);
    if (!png) return std::unexpected(png.error());
    Dictionary dict = model::image_dictionary(png->width, png->height, png->gray ? "DeviceGray" : "DeviceRGB");
    bool opaque = true;
    for (uint8_t a : png->alpha) {
      if (a != 255) {
        opaque = false;
        break;
      }
    }
    // A fully opaque picture gets no mask. Otherwise the mask is added first, because the
    // picture's dictionary needs its object id.
    if (!opaque) {
      Dictionary mask = model::image_dictionary(png->width, png->height, "DeviceGray");
      const model::ObjectId mask_id = doc.add_object(add_image_stream(std::move(mask), std::move(png->alpha)));
      dict.set("SMask", Object::reference(mask_id));
    }
    const model::ObjectId id = doc.add_object(add_image_stream(std::move(dict), std::move(png->colour)));
    return StampImage{id, png->width, png->height};
  }
  if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
    auto header = read_jpeg_header(bytes);
    if (!header) return std::unexpected(header.error());
    // The data goes into the document as it is: a cut file would draw half a picture.
    if (!jpeg_is_complete(bytes)) return std::unexpected(app_error("IMAGE_INVALID", "the JPEG file is incomplete"));
    const char* space = header->components == 4 ? "DeviceCMYK" : header->components == 1 ? "DeviceGray" : "DeviceRGB";
    Dictionary dict = model::image_dictionary(header->width, header->height, space);
    dict.set("Filter", Object::name("DCTDecode"));
    if (header->components == 4) {
      Array decode;
      // The resulting array, 1 0 four times, inverts each channel, so sample 0 reads as full ink;
      // CMYK JPEG files are commonly stored this way round.
      for (int i = 0; i < 4; ++i) {
        decode.items.push_back(Object::integer(1));
        decode.items.push_back(Object::integer(0));
      }
      dict.set("Decode", Object(std::move(decode)));
    }
    // Already compressed: stored as it is.
    const model::ObjectId id =
        doc.add_object(Object(model::new_stream(std::move(dict), std::vector<uint8_t>(bytes.begin(), bytes.end()))));
    return StampImage{id, header->width, header->height};
  }
  return fail("IMAGE_UNSUPPORTED");
}

// Turns a request into a record ready to be written, without touching the document. `text` must
// belong to the same page and `picture` is the width and height in pixels of a stamp's image.
// Ranges win over quads when the text is present.
Result<AnnotationInfo> complete_annotation(const Spec& spec, uint32_t page, const PageText* text,
                                           std::optional<std::pair<uint32_t, uint32_t>> picture) {
  if (!spec.kind) return fail("INVALID_ANNOTATION");
  const AnnotationKind kind = *spec.kind;
  std::vector<Area> boxes;
  if (is_text_markup(kind)) {
    if (spec.ranges && text) {
      boxes = text_boxes_from_ranges(*text, *spec.ranges);
    } else if (spec.quads) {
      boxes = positive_rects(*spec.quads);
    }
  }

  const KindDefaults defaults = add_defaults(kind);
  AnnotationInfo r;
  r.page = page;
  r.kind = kind;
  const bool colour_given = spec.color.has_value();
  r.color = spec.color && hex_to_rgb(*spec.color) ? *spec.color : std::string(defaults.color);
  r.subtype = std::string(annotation_subtype(kind).value_or(""));
  if (spec.fill && hex_to_rgb(*spec.fill)) r.fill = *spec.fill;
  const float opacity = spec.opacity.value_or(kind == AnnotationKind::highlight ? 0.45f : 1.0f);
  // Held between 0.05 and 1, so 0 becomes 0.05 and 3 becomes 1. A value that is not finite becomes
  // 1, as fmin and fmax would turn a NaN into a limit.
  r.opacity = std::isfinite(opacity) ? std::fmin(std::fmax(opacity, 0.05f), 1.0f) : 1.0f;
  const float width = spec.width.value_or(defaults.width);
  r.width = std::isfinite(width) ? std::fmin(std::fmax(width, 0.0f), 48.0f) : 1.0f;
  if (spec.ink) r.ink = *spec.ink;
  r.contents = spec.contents.value_or("");
  r.author = chosen_author(spec.author);
  // A size outside 4 to 144 is replaced, not clamped: 200 gives 14.
  r.font_size = spec.font_size && std::isfinite(*spec.font_size) && *spec.font_size >= 4 && *spec.font_size <= 144
                    ? *spec.font_size
                    : 14.0f;
  r.stamp = spec.stamp;
  if (is_text_markup(kind)) r.quads = boxes;
  r.line = spec.line;
  r.editable = true;

  // Reads the optional rectangle unchecked, so each case tests spec.rect before calling it.
  auto given_rect = [&]() { return Area{spec.rect->x, spec.rect->y, spec.rect->w, spec.rect->h}; };
  switch (kind) {
    case AnnotationKind::highlight:
    case AnnotationKind::underline:
    case AnnotationKind::strikeout:
    case AnnotationKind::squiggly:
      if (boxes.empty()) return fail("NO_TEXT_SELECTED");
      break;
    case AnnotationKind::note:
      if (!spec.rect) return fail("INVALID_ANNOTATION");
      r.rect = given_rect();
      if (!(r.rect.w > 0)) r.rect.w = 24;
      if (!(r.rect.h > 0)) r.rect.h = 24;
      r.icon = "Comment";  // the /Name a new note gets
      break;
    case AnnotationKind::ink:
      // Empty strokes go first, so a drawing made only of them is refused as empty.
      std::erase_if(r.ink, [](const InkStroke& s) { return s.empty(); });
      if (r.ink.empty()) return fail("INVALID_ANNOTATION");
      break;
    case AnnotationKind::square:
    case AnnotationKind::circle:
    case AnnotationKind::freetext:
      if (!spec.rect) return fail("INVALID_ANNOTATION");
      r.rect = given_rect();
      // Checked here so that text which cannot be drawn is refused before the document is edited.
      if (auto drawable = check_text_drawable(r.contents); !drawable) return std::unexpected(drawable.error());
      break;
    case AnnotationKind::line:
    case AnnotationKind::arrow:
      if (!spec.line) return fail("INVALID_ANNOTATION");
      break;
    case AnnotationKind::stamp:
      if (!spec.rect) return fail("INVALID_ANNOTATION");
      r.rect = given_rect();
      if (picture) {
        if (!(r.rect.w > 0)) r.rect.w = 160;
        // The width is settled first because the height follows from it: an 800 by 600 picture at
        // width 160 gets 600 * 160 / 800 = 120. The lower limit of 1 avoids a division by zero.
        if (!(r.rect.h > 0)) {
          r.rect.h = static_cast<float>(picture->second) * r.rect.w /
                     static_cast<float>(std::max<uint32_t>(picture->first, 1));
        }
        r.image = true;
      } else {
        const std::string name = spec.stamp.value_or("Approved");
        const StampEntry* entry = stamp_name_table(name);
        if (!entry) return fail("INVALID_ANNOTATION");
        // The named stamp's own colour applies only when the request brought no colour.
        if (!colour_given) r.color = annotation_color_hex(entry->color);
        r.stamp = name;
      }
      break;
    case AnnotationKind::other: return fail("INVALID_ANNOTATION");
  }
  // Must run before the rectangle is judged: the text markup, ink and line cases above set none
  // themselves.
  annotation_bounds(r);
  if (!is_valid_annotation_rect(r.rect)) return fail("INVALID_ANNOTATION");
  return r;
}

// Everything that can fail without the object model is done before the edit starts, so a missing
// file or an empty selection leaves the document unedited. The answer is the new object's number
// and generation, for example "12 0".
Result<AddedAnnotation> add_annotation(EngineContext& ctx, uint32_t doc, uint32_t page, const Spec& spec) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  if (!spec.kind) return fail("INVALID_ANNOTATION");
  const AnnotationKind kind = *spec.kind;

  std::optional<std::vector<uint8_t>> picture_bytes;
  std::optional<std::pair<uint32_t, uint32_t>> picture;
  if (kind == AnnotationKind::stamp && spec.image) {
    auto bytes = load_stamp_image(*spec.image);
    if (!bytes) return std::unexpected(bytes.error());
    // The size is needed now for the stamp's rectangle; the bytes are kept for embedding inside
    // the edit.
    auto size = probe_image_size(*bytes);
    if (!size) return std::unexpected(size.error());
    picture = std::make_pair(size->width, size->height);
    picture_bytes = std::move(*bytes);
  }
  PageTextPtr text;
  if (is_text_markup(kind) && spec.ranges) {
    auto read = page_text(ctx, doc, page);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  }
  auto record = complete_annotation(spec, page, text.get(), picture);
  if (!record) return std::unexpected(record.error());
  const std::string label = "add_" + std::string(annotation_kind_name(kind));

  model::ObjectId created;
  // The callback uses the locals by reference and hands the new id out through `created`, which is
  // read only after the edit succeeded.
  auto edited = edit_document_model(ctx, doc, label, [&](model::ObjectModel& model) -> Status {
    const std::vector<model::ObjectId> pages = model::page_ids(model);
    // Tested again because this index goes into the model's own page list, not the count checked
    // above.
    if (page >= pages.size()) return fail("PAGE_OUT_OF_RANGE");
    const model::ObjectId page_id = pages[page];
    // A page whose boxes flatten it maps no place back onto it.
    const std::optional<Matrix> inverse = invert_matrix(page_view_geometry(model, page_id));
    if (!inverse) return fail("INVALID_ANNOTATION");
    const Matrix& view_to_user = *inverse;
    std::optional<model::ObjectId> image;
    // The picture is embedded before the dictionary is written, since the dictionary takes its
    // object id.
    if (picture_bytes) {
      auto embedded = embed_stamp_image(model, *picture_bytes);
      if (!embedded) return std::unexpected(embedded.error());
      image = embedded->id;
    }
    Dictionary dict = write_annotation_dict(model, *record, view_to_user, page_id, std::nullopt, image, false);
    created = model.add_object(Object(std::move(dict)));
    // The list is read whole, extended at its end and written back, so existing annotations keep
    // their order.
    std::vector<Object> annots = model::page_annots(model, page_id);
    annots.push_back(Object::reference(created));
    return model::set_page_annots(model, page_id, std::move(annots));
  });
  if (!edited) return std::unexpected(edited.error());
  return AddedAnnotation{std::to_string(created.number) + " " + std::to_string(created.generation)};
}

}  // namespace qv
