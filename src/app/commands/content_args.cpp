/*
 * Reads the rectangle, text and link records of the content commands from JSON. Each reader
 * returns either a filled record or the text of the first failure, and it checks shape and type,
 * not whether the values make sense on a page. Rectangles and links may also come as arrays, while
 * the two text records must be objects. The link reader uses the rectangle reader, so a link's
 * rectangle can take either form too.
 */
#include "app/commands/records.h"


namespace qv {

namespace {

std::string content_invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

}  // namespace

template <>
std::expected<InRect, std::string> Decode<InRect>::from(const Json& v) {
  InRect r;
  // The targets stand in the same order as kKeys below, so both forms fill the same fields: [10,
  // 20, 100, 50] gives x 10, y 20, w 100 and h 50. Zero or negative sizes pass.
  float* fields[4] = {&r.x, &r.y, &r.w, &r.h};
  if (v.is_array()) {
    if (v.size() != 4) return std::unexpected(content_invalid_length(v.size(), "struct InRect with 4 elements"));
    for (size_t i = 0; i < 4; ++i) {
      auto n = decode<float>(v[i]);
      if (!n) return std::unexpected(n.error());
      *fields[i] = *n;
    }
    return r;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct InRect"));
  FieldReader reader(v);
  static constexpr const char* kKeys[4] = {"x", "y", "w", "h"};
  for (size_t i = 0; i < 4; ++i) {
    auto n = reader.required<float>(kKeys[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  return r;
}

template <>
std::expected<TextChange, std::string> Decode<TextChange>::from(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct TextChange"));
  FieldReader reader(v);
  TextChange out;
  auto text = reader.required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  out.text = std::move(*text);
  // Two layers: the outer result fails on a value of the wrong type, and the inner optional is
  // empty when no size was given. Only the outer one is an error.
  auto size = reader.optional<float>("size");
  if (!size) return std::unexpected(size.error());
  out.size = *size;
  auto color = reader.optional<std::string>("color");
  if (!color) return std::unexpected(color.error());
  out.color = std::move(*color);
  return out;
}

template <>
std::expected<NewText, std::string> Decode<NewText>::from(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct NewText"));
  FieldReader reader(v);
  NewText out;
  auto x = reader.required<float>("x");
  if (!x) return std::unexpected(x.error());
  auto y = reader.required<float>("y");
  if (!y) return std::unexpected(y.error());
  auto text = reader.required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  // Without this key the record keeps its own default font. A font that is present must decode,
  // and its failure is reported ahead of one in size or color.
  if (auto it = v.find("font"); it != v.end()) {
    auto font = decode<FontFamily>(*it);
    if (!font) return std::unexpected(font.error());
    out.font = *font;
  }
  auto size = reader.required<float>("size");
  if (!size) return std::unexpected(size.error());
  auto color = reader.required<std::string>("color");
  if (!color) return std::unexpected(color.error());
  out.x = *x;
  out.y = *y;
  out.text = std::move(*text);
  out.size = *size;
  out.color = std::move(*color);
  return out;
}

template <>
std::expected<NewLink, std::string> Decode<NewLink>::from(const Json& v) {
  NewLink out;
  if (v.is_array()) {
    // Only the rectangle is compulsory, so one to three elements are taken. An empty array gives
    // "invalid length 0, expected struct NewLink with 3 elements".
    if (v.empty() || v.size() > 3) return std::unexpected(content_invalid_length(v.size(), "struct NewLink with 3 elements"));
    auto rect = decode<InRect>(v[0]);
    if (!rect) return std::unexpected(rect.error());
    out.rect = *rect;
    // Trailing elements may be left out, and a null skips one in the middle: [[10, 20, 100, 50],
    // null, 4] gives a rectangle, no uri and target page 4.
    if (v.size() > 1) {
      auto uri = decode<std::optional<std::string>>(v[1]);
      if (!uri) return std::unexpected(uri.error());
      out.uri = std::move(*uri);
    }
    if (v.size() > 2) {
      auto target = decode<std::optional<uint32_t>>(v[2]);
      if (!target) return std::unexpected(target.error());
      out.target_page = *target;
    }
    return out;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct NewLink"));
  FieldReader reader(v);
  auto rect = reader.required<InRect>("rect");
  if (!rect) return std::unexpected(rect.error());
  out.rect = *rect;
  // The uri and the target page are read independently, so a link with both or with neither gets
  // through this reader.
  auto uri = reader.optional<std::string>("uri");
  if (!uri) return std::unexpected(uri.error());
  out.uri = std::move(*uri);
  auto target = reader.optional<uint32_t>("targetPage");
  if (!target) return std::unexpected(target.error());
  out.target_page = *target;
  return out;
}

}  // namespace qv
