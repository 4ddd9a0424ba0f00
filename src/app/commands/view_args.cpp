/*
 * Decodes the argument records of the view commands from JSON, giving either the finished value or
 * a plain text saying what did not fit. The two records accept an object or a positional array,
 * the two enums exactly one of two strings. Decoding stops at the first bad field, and its error
 * is passed on unchanged.
 */
#include "app/commands/records.h"

namespace qv {

namespace {

std::string invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// The match is exact, letter case included: for RenderFormat, "PNG" fails with: unknown variant
// `PNG`, expected `rgba` or `png`.
template <class E>
std::expected<E, std::string> read_variant(const Json& v, std::string_view a, E ea, std::string_view b, E eb) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == a) return ea;
  if (s == b) return eb;
  return std::unexpected("unknown variant `" + s + "`, expected `" + std::string(a) + "` or `" + std::string(b) + "`");
}

}  // namespace

template <>
std::expected<Tile, std::string> Decode<Tile>::from(const Json& v) {
  Tile t;
  // This order gives array positions their meaning and must stay in step with kKeys below: [10,
  // 20, 300, 400] sets w to 300.
  int32_t* fields[4] = {&t.x, &t.y, &t.w, &t.h};
  if (v.is_array()) {
    if (v.size() != 4) return std::unexpected(invalid_length(v.size(), "struct Tile with 4 elements"));
    for (size_t i = 0; i < 4; ++i) {
      auto n = decode<int32_t>(v[i]);
      if (!n) return std::unexpected(n.error());
      *fields[i] = *n;
    }
    return t;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Tile"));
  FieldReader reader(v);
  static constexpr const char* kKeys[4] = {"x", "y", "w", "h"};
  for (size_t i = 0; i < 4; ++i) {
    auto n = reader.required<int32_t>(kKeys[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  return t;
}

template <>
std::expected<RenderFormat, std::string> Decode<RenderFormat>::from(const Json& v) {
  return read_variant(v, "rgba", RenderFormat::Rgba, "png", RenderFormat::Png);
}

template <>
std::expected<RenderPriority, std::string> Decode<RenderPriority>::from(const Json& v) {
  return read_variant(v, "visible", RenderPriority::Visible, "prefetch", RenderPriority::Prefetch);
}

template <>
std::expected<SearchOptions, std::string> Decode<SearchOptions>::from(const Json& v) {
  SearchOptions o;
  if (v.is_array()) {
    // Unlike a tile, a shorter array is accepted: [true] sets match_case and leaves whole_word at
    // its default, and [] changes nothing.
    if (v.size() > 2) return std::unexpected(invalid_length(v.size(), "struct SearchOptions with 2 elements"));
    bool* fields[2] = {&o.match_case, &o.whole_word};
    for (size_t i = 0; i < v.size(); ++i) {
      auto b = decode<bool>(v[i]);
      if (!b) return std::unexpected(b.error());
      *fields[i] = *b;
    }
    return o;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct SearchOptions"));
  FieldReader reader(v);
  auto match_case = reader.optional<bool>("matchCase");
  if (!match_case) return std::unexpected(match_case.error());
  auto whole_word = reader.optional<bool>("wholeWord");
  if (!whole_word) return std::unexpected(whole_word.error());
  // An absent key counts as false; a value of the wrong type has already returned its error above.
  o.match_case = match_case->value_or(false);
  o.whole_word = whole_word->value_or(false);
  return o;
}

}  // namespace qv
