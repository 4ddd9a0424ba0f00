/*
 * Reads page margins and split modes from JSON, giving an error text for a wrong shape or value.
 * Margins come as an object or an array and are written through a table of member pointers. A
 * split mode is an object whose tag decides which other key is read.
 */
#include "app/commands/records.h"

namespace qv {

template <>
std::expected<Margins, std::string> Decode<Margins>::from(const Json& v) {
  Margins m;
  // This order is the array order and must match kKeys below: [10, 20] sets top to 10 and right to
  // 20.
  float* fields[] = {&m.top, &m.right, &m.bottom, &m.left};
  if (v.is_array()) {
    // Has to precede the loop, where a fifth element would index past `fields`.
    if (v.size() > 4) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected at most 4 margins");
    }
    for (size_t i = 0; i < v.size(); ++i) {
      auto value = decode<float>(v[i]);
      if (!value) return std::unexpected(value.error());
      *fields[i] = *value;
    }
    return m;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Margins"));
  static constexpr const char* kKeys[] = {"top", "right", "bottom", "left"};
  for (size_t i = 0; i < 4; ++i) {
    auto it = v.find(kKeys[i]);
    if (it == v.end()) continue;
    auto value = decode<float>(*it);
    if (!value) return std::unexpected(value.error());
    *fields[i] = *value;
  }
  return m;
}

template <>
std::expected<SplitMode, std::string> Decode<SplitMode>::from(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum SplitMode"));
  FieldReader reader(v);
  auto tag = reader.required<std::string>("mode");
  if (!tag) return std::unexpected(tag.error());
  // Only the key belonging to the tag is read: {"mode": "every", "pages": 2} gives Every{2}, even
  // with a "ranges" key beside it.
  if (*tag == "ranges") {
    auto ranges = reader.required<std::string>("ranges");
    if (!ranges) return std::unexpected(ranges.error());
    return SplitMode{SplitMode::Ranges{std::move(*ranges)}};
  }
  if (*tag == "every") {
    auto pages = reader.required<uint32_t>("pages");
    if (!pages) return std::unexpected(pages.error());
    return SplitMode{SplitMode::Every{*pages}};
  }
  if (*tag == "bookmarks") return SplitMode{SplitMode::Bookmarks{}};
  return std::unexpected("unknown variant `" + *tag + "`, expected one of `ranges`, `every`, `bookmarks`");
}

}  // namespace qv
