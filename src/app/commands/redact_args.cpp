/*
 * Turns JSON arguments into the records that the redaction commands work on, with a plain string
 * as the error. Marks, apply options, find queries and sanitize options come in two shapes: an
 * array, where position picks the field, or an object, where the key does. Presets are accepted
 * just as strings and ranges just as arrays. Decoding stops at the first field that fails, and the
 * half-filled record is dropped with it. The small helpers at the top carry the rules for null and
 * for passing errors on.
 */
#include "app/commands/records.h"

#include "base/area.h"

namespace qv {

namespace {

std::string redact_invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// A value that may be null: null and absent keep the default (none).
template <class T>
std::expected<void, std::string> redact_nullable(const Json& object, std::string_view key, std::optional<T>& out) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return {};
  auto value = decode<T>(*it);
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

// Array counterpart of redact_nullable. There is no "absent" case here: the caller has to check
// the array length before it indexes, so null is the one value that leaves `out` as it was.
template <class T>
std::expected<void, std::string> redact_nullable_element(const Json& value, std::optional<T>& out) {
  if (value.is_null()) return {};
  auto decoded = decode<T>(value);
  if (!decoded) return std::unexpected(decoded.error());
  out = std::move(*decoded);
  return {};
}

// The do/while makes the expansion a single statement, so it can be the whole body of an unbraced
// `if` or `for`, as in the array branches below. The `return` leaves the enclosing function, which
// therefore must return a std::expected with a string error.
#define QV_REDACT_TRY(expr)                                        \
  do {                                                             \
    auto redact_step = (expr);                                     \
    if (!redact_step) return std::unexpected(redact_step.error()); \
  } while (0)

}  // namespace

template <>
std::expected<Mark, std::string> Decode<Mark>::from(const Json& v) {
  Mark m;
  if (v.is_array()) {
    // page and rects have no default, so an array of 0 or 1 elements is refused. With 2 elements
    // text and source stay empty, with 3 just source does, and 5 elements give "invalid length 5,
    // expected struct Mark with 4 elements".
    if (v.size() < 2 || v.size() > 4)
      return std::unexpected(redact_invalid_length(v.size(), "struct Mark with 4 elements"));
    QV_REDACT_TRY(read_into(v[0], m.page));
    auto rects = deserialize_area(v[1]);
    if (!rects) return std::unexpected(rects.error());
    m.rects = std::move(*rects);
    if (v.size() > 2) QV_REDACT_TRY(redact_nullable_element(v[2], m.text));
    if (v.size() > 3) QV_REDACT_TRY(redact_nullable_element(v[3], m.source));
    return m;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Mark"));
  FieldReader reader(v);
  auto page = reader.required<uint32_t>("page");
  if (!page) return std::unexpected(page.error());
  m.page = *page;
  // Looked up by hand because the value goes through deserialize_area, the same function the array
  // shape uses, and not through the reader. The message for an absent key has to be made here for
  // that reason.
  auto rects_it = v.find("rects");
  if (rects_it == v.end()) return std::unexpected(std::string("missing field `rects`"));
  auto rects = deserialize_area(*rects_it);
  if (!rects) return std::unexpected(rects.error());
  m.rects = std::move(*rects);
  QV_REDACT_TRY(redact_nullable(v, "text", m.text));
  QV_REDACT_TRY(redact_nullable(v, "source", m.source));
  return m;
}

template <>
std::expected<ApplyOptions, std::string> Decode<ApplyOptions>::from(const Json& v) {
  ApplyOptions o;
  if (v.is_array()) {
    // Unlike Mark there is no lower bound, so an empty array gives plain defaults. Each size test
    // below guards its own index: with 3 elements fill, overlay_text and rasterize are read, while
    // touched_paths and raster_dpi keep their defaults.
    if (v.size() > 5) return std::unexpected(redact_invalid_length(v.size(), "struct ApplyOptions with 5 elements"));
    if (v.size() > 0) QV_REDACT_TRY(read_into(v[0], o.fill));
    if (v.size() > 1) QV_REDACT_TRY(redact_nullable_element(v[1], o.overlay_text));
    if (v.size() > 2) QV_REDACT_TRY(read_into(v[2], o.rasterize));
    if (v.size() > 3) QV_REDACT_TRY(read_into(v[3], o.touched_paths));
    if (v.size() > 4) QV_REDACT_TRY(redact_nullable_element(v[4], o.raster_dpi));
    return o;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ApplyOptions"));
  QV_REDACT_TRY(read_key_into(v, "fill", o.fill));
  QV_REDACT_TRY(redact_nullable(v, "overlayText", o.overlay_text));
  QV_REDACT_TRY(read_key_into(v, "rasterize", o.rasterize));
  QV_REDACT_TRY(read_key_into(v, "touchedPaths", o.touched_paths));
  QV_REDACT_TRY(redact_nullable(v, "rasterDpi", o.raster_dpi));
  // Can be given by key alone: the array shape ends at raster_dpi and leaves document_text at its
  // default.
  QV_REDACT_TRY(read_key_into(v, "documentText", o.document_text));
  return o;
}

template <>
std::expected<RedactPreset, std::string> Decode<RedactPreset>::from(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
  // A reference into `v`, not a copy. The string test above has to come first, since get_ref
  // throws on another JSON type.
  const auto& s = v.get_ref<const std::string&>();
  if (auto preset = redact_preset_from_name(s)) return *preset;
  // The names are written out by hand, so a preset added to redact_preset_from_name has to be
  // added here too.
  return std::unexpected("unknown variant `" + s + "`, expected one of `email`, `phone`, `card`, `url`");
}

template <>
std::expected<FindQuery, std::string> Decode<FindQuery>::from(const Json& v) {
  FindQuery q;
  if (v.is_array()) {
    if (v.size() > 6) return std::unexpected(redact_invalid_length(v.size(), "struct FindQuery with 6 elements"));
    if (v.size() > 0) QV_REDACT_TRY(redact_nullable_element(v[0], q.text));
    if (v.size() > 1) QV_REDACT_TRY(redact_nullable_element(v[1], q.pattern));
    if (v.size() > 2) QV_REDACT_TRY(read_into(v[2], q.presets));
    if (v.size() > 3) QV_REDACT_TRY(read_into(v[3], q.match_case));
    if (v.size() > 4) QV_REDACT_TRY(read_into(v[4], q.whole_word));
    if (v.size() > 5) QV_REDACT_TRY(redact_nullable_element(v[5], q.pages));
    return q;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct FindQuery"));
  QV_REDACT_TRY(redact_nullable(v, "text", q.text));
  QV_REDACT_TRY(redact_nullable(v, "pattern", q.pattern));
  QV_REDACT_TRY(read_key_into(v, "presets", q.presets));
  QV_REDACT_TRY(read_key_into(v, "matchCase", q.match_case));
  QV_REDACT_TRY(read_key_into(v, "wholeWord", q.whole_word));
  QV_REDACT_TRY(redact_nullable(v, "pages", q.pages));
  return q;
}

template <>
std::expected<SanitizeOptions, std::string> Decode<SanitizeOptions>::from(const Json& v) {
  SanitizeOptions o;
  // Position in this table is the order of the array shape, and it pairs with kKeys below by
  // index; reorder or extend both together. The length check keeps `i` within the table: with 2
  // elements just metadata and attachments are read.
  bool* fields[5] = {&o.metadata, &o.attachments, &o.scripts, &o.annotation_authors, &o.hidden_layers};
  if (v.is_array()) {
    if (v.size() > 5) return std::unexpected(redact_invalid_length(v.size(), "struct SanitizeOptions with 5 elements"));
    for (size_t i = 0; i < v.size(); ++i) QV_REDACT_TRY(read_into(v[i], *fields[i]));
    return o;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct SanitizeOptions"));
  static constexpr const char* kKeys[5] = {"metadata", "attachments", "scripts", "annotationAuthors", "hiddenLayers"};
  for (size_t i = 0; i < 5; ++i) QV_REDACT_TRY(read_key_into(v, kKeys[i], *fields[i]));
  return o;
}

template <>
std::expected<RedactRange, std::string> Decode<RedactRange>::from(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
  if (v.size() != 2) return std::unexpected(redact_invalid_length(v.size(), "a tuple of size 2"));
  auto start = decode<uint64_t>(v[0]);
  if (!start) return std::unexpected(start.error());
  auto end = decode<uint64_t>(v[1]);
  if (!end) return std::unexpected(end.error());
  return RedactRange{*start, *end};
}

// Gives analysis and apply one common way to read their marks. It fails with Json, unlike the
// decoders above, which fail with a string.
std::expected<std::vector<Mark>, Json> read_mark_list(const Args& args, std::string_view key) {
  return args.required<std::vector<Mark>>(key);
}

}  // namespace qv
