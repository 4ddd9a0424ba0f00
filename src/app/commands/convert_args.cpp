/*
 * Turns JSON values into the typed options of export, image-to-PDF and OCR work, or into an error
 * text. The two record readers check the shape with record_shape first, then fetch fields through
 * record_field, which hides whether an object or an array came in. The enum readers accept plain
 * strings. A read ends at its first failure, so the order of the checks decides which error is
 * reported.
 */
#include "app/commands/records.h"

namespace qv {

using convert::ExportKind;
using convert::ExportOptions;
using convert::ImagePageSize;
using ocr::OcrOptions;

namespace {

// The value of a record's field: the object's key, or the array's element at
// `index`; null (absent) when missing.
const Json* record_field(const Json& v, std::string_view key, size_t index) {
  // For a two-element array, index 2 gives null instead of reading past the end, which is how
  // missing trailing values count as absent.
  if (v.is_array()) return index < v.size() ? &v[index] : nullptr;
  // The pointer returned refers into `v`, so it must not outlive it.
  auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

// Keeps three outcomes apart: an error when decode refuses the value, an empty optional when the
// field is absent or null, and a filled one otherwise.
template <class T>
std::expected<std::optional<T>, std::string> record_optional(const Json& v, std::string_view key, size_t index) {
  const Json* field = record_field(v, key, index);
  if (!field || field->is_null()) return std::optional<T>();
  auto out = decode<T>(*field);
  if (!out) return std::unexpected(out.error());
  return std::optional<T>(std::move(*out));
}

// `fields` is the full element count. With 4, an array of 0 or 5 elements fails and 1 to 4 pass;
// the callers detect missing values themselves.
std::expected<void, std::string> record_shape(const Json& v, std::string_view record, size_t fields) {
  if (v.is_array()) {
    if (v.empty()) {
      return std::unexpected("invalid length 0, expected " + std::string(record) + " with " + std::to_string(fields) +
                             " elements");
    }
    if (v.size() > fields) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    return {};
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, record));
  return {};
}

}  // namespace

template <>
std::expected<ExportKind, std::string> Decode<convert::ExportKind>::from(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "enum ExportKind"));
  const std::string name = v.get<std::string>();
  // The names are matched elsewhere, while the list in the error below is plain text, so a new
  // kind has to be added to both.
  if (auto kind = convert::export_kind_from_name(name)) return *kind;
  return std::unexpected("unknown variant `" + name +
                         "`, expected one of `png`, `jpg`, `webp`, `txt`, `docx`, `md`, `html`");
}

template <>
std::expected<ExportOptions, std::string> Decode<convert::ExportOptions>::from(const Json& v) {
  // The count must stay one above the highest index read below, here 3 for pages, or valid arrays
  // are refused.
  if (auto shape = record_shape(v, "struct ExportOptions", 4); !shape) return std::unexpected(shape.error());
  ExportOptions options;
  const Json* kind = record_field(v, "kind", 0);
  // Only absence gives this message; a null is present and goes on to the decoder.
  if (!kind) return std::unexpected(std::string("missing field `kind`"));
  auto k = decode<ExportKind>(*kind);
  if (!k) return std::unexpected(k.error());
  options.kind = *k;
  auto dpi = record_optional<uint32_t>(v, "dpi", 1);
  if (!dpi) return std::unexpected(dpi.error());
  // Unwraps the error layer only: the field stays an optional, so later code can tell an unset
  // value from a given one.
  options.dpi = *dpi;
  auto quality = record_optional<uint8_t>(v, "quality", 2);
  if (!quality) return std::unexpected(quality.error());
  options.quality = *quality;
  auto pages = record_optional<std::vector<uint32_t>>(v, "pages", 3);
  if (!pages) return std::unexpected(pages.error());
  options.pages = std::move(*pages);
  return options;
}

template <>
std::expected<ImagePageSize, std::string> Decode<convert::ImagePageSize>::from(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "enum ImagePageSize"));
  const std::string name = v.get<std::string>();
  // The comparison is exact, so "A4" falls through to the unknown-variant error.
  if (name == "image") return ImagePageSize::Image;
  if (name == "a4") return ImagePageSize::A4;
  if (name == "letter") return ImagePageSize::Letter;
  return std::unexpected("unknown variant `" + name + "`, expected one of `image`, `a4`, `letter`");
}

template <>
std::expected<OcrOptions, std::string> Decode<ocr::OcrOptions>::from(const Json& v) {
  if (auto shape = record_shape(v, "struct OcrOptions", 3); !shape) return std::unexpected(shape.error());
  OcrOptions options;
  const Json* language = record_field(v, "language", 0);
  if (!language) return std::unexpected(std::string("missing field `language`"));
  auto text = decode<std::string>(*language);
  if (!text) return std::unexpected(text.error());
  options.language = std::move(*text);
  auto pages = record_optional<std::vector<uint32_t>>(v, "pages", 1);
  if (!pages) return std::unexpected(pages.error());
  options.pages = std::move(*pages);
  const Json* skip = record_field(v, "skipText", 2);
  // When absent, skip_text keeps the value that OcrOptions starts with.
  if (skip) {
    auto flag = decode<bool>(*skip);
    if (!flag) return std::unexpected(flag.error());
    options.skip_text = *flag;
  }
  return options;
}

}  // namespace qv
