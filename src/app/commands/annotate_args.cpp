/*
 * Reads annotation specs, boxes, image sources and field inputs from JSON. Each of these records
 * may come as an object read by key or as an array read by position, and both forms end in the
 * same field readers. Small readers for numbers, fixed arrays and sequences are passed as
 * functions into one another to build the nested shapes. The first error stops the reading and
 * travels up as a plain message, without the path to the value that caused it.
 */
#include "app/commands/records.h"

#include <array>

namespace qv {

namespace {

template <class T>
using Read = std::expected<T, std::string>;

std::string annotate_invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

Read<float> annotate_f32(const Json& v) { return decode<float>(v); }

// Whatever `json_unsigned` does not accept is sorted into two refusals, by whether it is stored as
// an integer.
Read<uint64_t> annotate_usize(const Json& v) {
  if (auto n = json_unsigned<uint64_t>(v)) return *n;
  // A negative integer has the right type and a wrong value.
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, "usize"));
  return std::unexpected(invalid_type(v, "usize"));
}

// A JSON array of exactly N values, each read by `one`.
template <class T, size_t N, class One>
Read<std::array<T, N>> annotate_fixed(const Json& v, std::string_view expected, One one) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
  std::array<T, N> out{};
  // Elements are read before the length is judged, so a bad element is reported ahead of a wrong
  // count. With N = 2, ["a"] is refused for its string, and [1] for "invalid length 1". Entries
  // past N are not read.
  for (size_t i = 0; i < v.size() && i < N; ++i) {
    auto item = one(v[i]);
    if (!item) return std::unexpected(item.error());
    out[i] = *item;
  }
  if (v.size() != N) return std::unexpected(annotate_invalid_length(v.size(), expected));
  return out;
}

// Takes the element reader as an argument, so elements can be shapes such as fixed pairs that have
// no reader of their own among the `Decode` types. An empty array gives an empty vector, and one
// bad element refuses the whole list.
template <class T, class One>
Read<std::vector<T>> annotate_sequence(const Json& v, One one) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto read = one(item);
    if (!read) return std::unexpected(read.error());
    out.push_back(std::move(*read));
  }
  return out;
}

Read<InkPoint> annotate_point(const Json& v) {
  return annotate_fixed<float, 2>(v, "an array of length 2", annotate_f32);
}

// A stroke is a list of points, such as [[1,2],[3,4]]; the "ink" field wraps strokes in one more
// array. The number of points is not limited, and zero is accepted.
Read<InkStroke> annotate_stroke(const Json& v) { return annotate_sequence<InkPoint>(v, annotate_point); }

// Sets `field` from a value, null leaving it absent.
template <class T, class One>
std::optional<std::string> annotate_field(std::optional<T>& field, const Json& v, One one) {
  // The returned text is an error, so nullopt means success. On null or on an error `field` keeps
  // what it held.
  if (v.is_null()) return std::nullopt;
  auto read = one(v);
  if (!read) return read.error();
  field = std::move(*read);
  return std::nullopt;
}

// The order is a contract: an entry's index is both its case number in `annotate_spec_field` and
// its position in the array form of a spec. Inserting a key in the middle shifts both, so a new
// key belongs at the end, together with a new case and a larger array size.
constexpr std::array<std::string_view, 15> kSpecKeys = {"kind",     "rect",     "quads", "ranges",  "ink",
                                                        "line",     "color",    "fill",  "opacity", "width",
                                                        "contents", "fontSize", "stamp", "image",   "author"};

// The case numbers follow `kSpecKeys`, so "opacity" is 8 there and here. Both callers keep the
// index below the table's size, so the default is not reached from them.
std::optional<std::string> annotate_spec_field(Spec& spec, size_t index, const Json& v) {
  auto text = [](const Json& j) { return decode<std::string>(j); };
  switch (index) {
    case 0: return annotate_field(spec.kind, v, [](const Json& j) { return decode<AnnotationKind>(j); });
    case 1: return annotate_field(spec.rect, v, [](const Json& j) { return decode<Box4>(j); });
    case 2:
      // Each entry is read as a `Box4`, so object and array boxes may be mixed in one list.
      return annotate_field(spec.quads, v, [](const Json& j) {
        return annotate_sequence<Area>(j, [](const Json& b) { return decode<Box4>(b); });
      });
    case 3:
      return annotate_field(spec.ranges, v, [](const Json& j) {
        // Each range is exactly two unsigned integers, as in [[0,5],[12,20]]; a pair with one or
        // three entries refuses the list.
        return annotate_sequence<CharIndexRange>(
            j, [](const Json& r) { return annotate_fixed<uint64_t, 2>(r, "an array of length 2", annotate_usize); });
      });
    case 4:
      return annotate_field(spec.ink, v,
                            [](const Json& j) { return annotate_sequence<InkStroke>(j, annotate_stroke); });
    case 5:
      return annotate_field(spec.line, v, [](const Json& j) {
        return annotate_fixed<float, 4>(j, "an array of length 4", annotate_f32);
      });
    case 6: return annotate_field(spec.color, v, text);
    case 7: return annotate_field(spec.fill, v, text);
    case 8: return annotate_field(spec.opacity, v, annotate_f32);
    case 9: return annotate_field(spec.width, v, annotate_f32);
    case 10: return annotate_field(spec.contents, v, text);
    case 11: return annotate_field(spec.font_size, v, annotate_f32);
    case 12: return annotate_field(spec.stamp, v, text);
    case 13: return annotate_field(spec.image, v, [](const Json& j) { return decode<ImageSource>(j); });
    case 14: return annotate_field(spec.author, v, text);
    default: return std::nullopt;
  }
}

}  // namespace

// Accepts a kind as a plain string or as an object with one key whose value is null, the key being
// the name. A single key with another value is refused for that value; an empty object or one with
// several keys is refused for its shape.
template <>
std::expected<AnnotationKind, std::string> Decode<AnnotationKind>::from(const Json& v) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else if (v.is_object() && v.size() == 1) {
    return std::unexpected(invalid_type(v.begin().value(), "unit variant"));
  } else if (v.is_object()) {
    return std::unexpected(std::string("invalid value: map, expected map with a single key"));
  } else {
    return std::unexpected(invalid_type(v, "string or map"));
  }
  if (auto kind = annotation_kind_from_name(name)) return *kind;
  std::string message = "unknown variant `" + name + "`, expected one of ";
  // Lists the accepted names by casting 0 up to the count, which relies on the enum's values
  // running from 0 without gaps.
  for (size_t i = 0; i < kAnnotationKindCount; ++i) {
    if (i) message += ", ";
    message += "`" + std::string(annotation_kind_name(static_cast<AnnotationKind>(i))) + "`";
  }
  return std::unexpected(message);
}

// [1,2,3,4] and {"x":1,"y":2,"w":3,"h":4} give the same box. All four numbers are required, and
// null is refused, since they are read directly rather than through `annotate_field`.
template <>
std::expected<Box4, std::string> Decode<Box4>::from(const Json& v) {
  if (v.is_array()) {
    std::array<float, 4> f{};
    for (size_t i = 0; i < v.size() && i < 4; ++i) {
      auto n = annotate_f32(v[i]);
      if (!n) return std::unexpected(n.error());
      f[i] = *n;
    }
    // Too few and too many have different texts: three entries expect "struct Box4 with 4
    // elements", five expect "fewer elements in array".
    if (v.size() < 4) return std::unexpected(annotate_invalid_length(v.size(), "struct Box4 with 4 elements"));
    if (v.size() > 4) return std::unexpected(annotate_invalid_length(v.size(), "fewer elements in array"));
    return Box4{f[0], f[1], f[2], f[3]};
  }
  if (v.is_object()) {
    std::array<float, 4> f{};
    const char* keys[] = {"x", "y", "w", "h"};
    // Keys are tried in this fixed order, so {"x":1,"h":2} is refused for the missing `y`, not for
    // `w`.
    for (size_t i = 0; i < 4; ++i) {
      auto it = v.find(keys[i]);
      if (it == v.end()) return std::unexpected(std::string("missing field `") + keys[i] + "`");
      auto n = annotate_f32(*it);
      if (!n) return std::unexpected(n.error());
      f[i] = *n;
    }
    return Box4{f[0], f[1], f[2], f[3]};
  }
  return std::unexpected(invalid_type(v, "struct Box4"));
}

// Neither field is required: {} and [] both succeed without setting anything, and both fields may
// also be set together. Code using the result has to deal with each of these cases.
template <>
std::expected<ImageSource, std::string> Decode<ImageSource>::from(const Json& v) {
  ImageSource out;
  auto text = [](const Json& j) { return decode<std::string>(j); };
  if (v.is_object()) {
    if (auto it = v.find("path"); it != v.end()) {
      if (auto err = annotate_field(out.path, *it, text)) return std::unexpected(*err);
    }
    if (auto it = v.find("base64"); it != v.end()) {
      if (auto err = annotate_field(out.base64, *it, text)) return std::unexpected(*err);
    }
    return out;
  }
  if (v.is_array()) {
    // The length is checked before any element here, unlike in `Box4`, because a short array is
    // valid: ["a"] sets only the path, and [null,"b"] only the base64 text.
    if (v.size() > 2) return std::unexpected(annotate_invalid_length(v.size(), "fewer elements in array"));
    if (v.size() > 0) {
      if (auto err = annotate_field(out.path, v[0], text)) return std::unexpected(*err);
    }
    if (v.size() > 1) {
      if (auto err = annotate_field(out.base64, v[1], text)) return std::unexpected(*err);
    }
    return out;
  }
  return std::unexpected(invalid_type(v, "struct ImageSource"));
}

template <>
std::expected<Spec, std::string> Decode<Spec>::from(const Json& v) {
  Spec spec;
  if (v.is_object()) {
    // The loop walks the table and not the input, so unknown keys are ignored. When several fields
    // are wrong, the error is for the one that comes first in the table, whatever the order in the
    // JSON.
    for (size_t i = 0; i < kSpecKeys.size(); ++i) {
      auto it = v.find(std::string(kSpecKeys[i]));
      if (it == v.end()) continue;
      if (auto err = annotate_spec_field(spec, i, *it)) return std::unexpected(*err);
    }
    return spec;
  }
  if (v.is_array()) {
    if (v.size() > kSpecKeys.size()) {
      return std::unexpected(annotate_invalid_length(v.size(), "fewer elements in array"));
    }
    // A short array leaves the later fields untouched, and null holds a place: in
    // [null,[10,20,30,40]] only the rect is set. No field is demanded, so a spec without a kind
    // still decodes.
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto err = annotate_spec_field(spec, i, v[i])) return std::unexpected(*err);
    }
    return spec;
  }
  return std::unexpected(invalid_type(v, "struct Spec"));
}

template <>
std::expected<FieldInput, std::string> Decode<FieldInput>::from(const Json& v) {
  FieldInput input;
  auto text = [](const Json& j) { return decode<std::string>(j); };
  // Null may stand for the whole list, but a null inside it is refused, because each entry must be
  // a string.
  auto texts = [](const Json& j) { return decode<std::vector<std::string>>(j); };
  auto flag = [](const Json& j) { return decode<bool>(j); };
  if (v.is_object()) {
    if (auto it = v.find("value"); it != v.end()) {
      if (auto err = annotate_field(input.value, *it, text)) return std::unexpected(*err);
    }
    if (auto it = v.find("values"); it != v.end()) {
      if (auto err = annotate_field(input.values, *it, texts)) return std::unexpected(*err);
    }
    if (auto it = v.find("checked"); it != v.end()) {
      if (auto err = annotate_field(input.checked, *it, flag)) return std::unexpected(*err);
    }
    return input;
  }
  if (v.is_array()) {
    // Positions are value, values, checked, so [null,null,true] sets only the flag.
    if (v.size() > 3) return std::unexpected(annotate_invalid_length(v.size(), "fewer elements in array"));
    if (v.size() > 0) {
      if (auto err = annotate_field(input.value, v[0], text)) return std::unexpected(*err);
    }
    if (v.size() > 1) {
      if (auto err = annotate_field(input.values, v[1], texts)) return std::unexpected(*err);
    }
    if (v.size() > 2) {
      if (auto err = annotate_field(input.checked, v[2], flag)) return std::unexpected(*err);
    }
    return input;
  }
  return std::unexpected(invalid_type(v, "struct FieldInput"));
}

}  // namespace qv
