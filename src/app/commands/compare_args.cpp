/*
 * Turns the JSON of the compare commands into typed records and reports the first problem as plain
 * text. Most records come as an object with named keys or as an array with the same values in a
 * fixed order. The larger readers first collect pointers to the values from either form and then
 * decode them in one shared sequence, so both forms obey the same type rules. CompareResult is
 * read through the readers for PagePair and Change. The collected pointers refer into the caller's
 * JSON, which must stay alive and unchanged during the read.
 */
#include "app/commands/records.h"

#include "base/area.h"

namespace qv {

namespace {

// For example, three elements given for a page pair yield "invalid length 3, expected a tuple of
// size 2".
std::string compare_args_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// A JSON value read by one of the field readers below.
template <class T>
using Read = std::expected<T, std::string>;

Read<std::vector<Area>> compare_args_areas(const Json& v) { return deserialize_area(v); }

// An empty object gives an empty map. One label that is not a string fails the whole map, so a
// partly filled one is never returned.
Read<std::map<std::string, std::string>> compare_args_kinds(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, std::string> kinds;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (is_duplicate_mark(it.key())) continue;  // a repeated kind: its later label stands
    auto label = decode<std::string>(it.value());
    if (!label) return std::unexpected(label.error());
    kinds[it.key()] = std::move(*label);
  }
  return kinds;
}

// The value under the key, or "missing field `key`".
Read<const Json*> compare_args_field(const Json& object, const char* key) {
  // Only presence is tested: a key that holds null counts as found, and the decoder of the field
  // judges the value.
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  // Points at the element inside the object, not at a copy, so it is valid only as long as the
  // object is.
  return &*it;
}

}  // namespace

template <>
std::expected<CompareOptions, std::string> Decode<CompareOptions>::from(const Json& v) {
  CompareOptions options;
  if (v.is_array()) {
    // An empty array leaves the option at its default, as an object without the key does.
    if (v.empty()) return options;
    // An array of two gives "invalid length 2, expected fewer elements in array".
    if (v.size() > 1) return std::unexpected(compare_args_length(v.size(), "fewer elements in array"));
    auto visual = decode<bool>(v[0]);
    if (!visual) return std::unexpected(visual.error());
    options.visual = *visual;
    return options;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct CompareOptions"));
  if (auto it = v.find("visual"); it != v.end()) {
    auto visual = decode<bool>(*it);
    if (!visual) return std::unexpected(visual.error());
    options.visual = *visual;
  }
  return options;
}

template <>
std::expected<PagePair, std::string> Decode<PagePair>::from(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
  if (v.size() != 2) return std::unexpected(compare_args_length(v.size(), "a tuple of size 2"));
  // Each side may be null on its own: [3, null] gives 3 and an empty second page. A pair of two
  // nulls is accepted here as well.
  auto a = decode<std::optional<uint32_t>>(v[0]);
  if (!a) return std::unexpected(a.error());
  auto b = decode<std::optional<uint32_t>>(v[1]);
  if (!b) return std::unexpected(b.error());
  return PagePair{*a, *b};
}

template <>
std::expected<Change, std::string> Decode<Change>::from(const Json& v) {
  // The values in key order: id, kind, pageA, pageB, rectsA, rectsB, textA, textB.
  const Json* values[8] = {};
  static constexpr const char* kKeys[8] = {"id", "kind", "pageA", "pageB", "rectsA", "rectsB", "textA", "textB"};
  // Stands in for a page key that is absent, so that absent and null decode alike to an empty
  // page. It is static so that the pointers to it stay valid.
  static const Json kNull = nullptr;
  if (v.is_array()) {
    // Position alone identifies a value here, so an array cannot leave out a page. It has to carry
    // null at index 2 or 3 instead.
    if (v.size() != 8) return std::unexpected(compare_args_length(v.size(), "struct Change with 8 elements"));
    for (size_t i = 0; i < 8; ++i) values[i] = &v[i];
  } else if (v.is_object()) {
    for (size_t i = 0; i < 8; ++i) {
      // Indexes 2 and 3 are pageA and pageB in kKeys, so reordering the keys means changing this
      // test and the numbered reads below.
      const bool optional = i == 2 || i == 3;
      auto it = v.find(kKeys[i]);
      if (it != v.end()) {
        values[i] = &*it;
      } else if (optional) {
        values[i] = &kNull;
      } else {
        return std::unexpected("missing field `" + std::string(kKeys[i]) + "`");
      }
    }
  } else {
    return std::unexpected(invalid_type(v, "struct Change"));
  }
  Change change;
  // Both forms meet here. Decoding follows key order and stops at the first failure, so with a bad
  // kind and a bad textB only the kind is reported. A missing required key has been reported
  // before this point.
  auto id = decode<uint32_t>(*values[0]);
  if (!id) return std::unexpected(id.error());
  auto kind = decode<std::string>(*values[1]);
  if (!kind) return std::unexpected(kind.error());
  auto page_a = decode<std::optional<uint32_t>>(*values[2]);
  if (!page_a) return std::unexpected(page_a.error());
  auto page_b = decode<std::optional<uint32_t>>(*values[3]);
  if (!page_b) return std::unexpected(page_b.error());
  auto rects_a = compare_args_areas(*values[4]);
  if (!rects_a) return std::unexpected(rects_a.error());
  auto rects_b = compare_args_areas(*values[5]);
  if (!rects_b) return std::unexpected(rects_b.error());
  auto text_a = decode<std::string>(*values[6]);
  if (!text_a) return std::unexpected(text_a.error());
  auto text_b = decode<std::string>(*values[7]);
  if (!text_b) return std::unexpected(text_b.error());
  change.id = *id;
  change.kind = std::move(*kind);
  change.page_a = *page_a;
  change.page_b = *page_b;
  change.rects_a = std::move(*rects_a);
  change.rects_b = std::move(*rects_b);
  change.text_a = std::move(*text_a);
  change.text_b = std::move(*text_b);
  return change;
}

template <>
std::expected<CompareResult, std::string> Decode<CompareResult>::from(const Json& v) {
  const Json* values[4] = {};
  static constexpr const char* kKeys[4] = {"pagesA", "pagesB", "pairs", "changes"};
  if (v.is_array()) {
    if (v.size() != 4) return std::unexpected(compare_args_length(v.size(), "struct CompareResult with 4 elements"));
    for (size_t i = 0; i < 4; ++i) values[i] = &v[i];
  } else if (v.is_object()) {
    // All four keys are required, and the first one missing in this order is the one named in the
    // error.
    for (size_t i = 0; i < 4; ++i) {
      auto field = compare_args_field(v, kKeys[i]);
      if (!field) return std::unexpected(field.error());
      values[i] = *field;
    }
  } else {
    return std::unexpected(invalid_type(v, "struct CompareResult"));
  }
  CompareResult result;
  auto pages_a = decode<uint32_t>(*values[0]);
  if (!pages_a) return std::unexpected(pages_a.error());
  auto pages_b = decode<uint32_t>(*values[1]);
  if (!pages_b) return std::unexpected(pages_b.error());
  // Each pair and, below, each change goes through its own reader above, whose error text is
  // passed on unaltered.
  auto pairs = decode<std::vector<PagePair>>(*values[2]);
  if (!pairs) return std::unexpected(pairs.error());
  auto changes = decode<std::vector<Change>>(*values[3]);
  if (!changes) return std::unexpected(changes.error());
  result.pages_a = *pages_a;
  result.pages_b = *pages_b;
  result.pairs = std::move(*pairs);
  result.changes = std::move(*changes);
  return result;
}

template <>
std::expected<ReportLabels, std::string> Decode<ReportLabels>::from(const Json& v) {
  static constexpr const char* kKeys[8] = {"title", "original", "revised", "summary",
                                           "page",  "kinds",    "nameA",   "nameB"};
  const Json* values[8] = {};
  if (v.is_array()) {
    // The array form needs all eight values, so "kinds" can be left out only in the object form.
    if (v.size() != 8) return std::unexpected(compare_args_length(v.size(), "struct ReportLabels with 8 elements"));
    for (size_t i = 0; i < 8; ++i) values[i] = &v[i];
  } else if (v.is_object()) {
    for (size_t i = 0; i < 8; ++i) {
      auto it = v.find(kKeys[i]);
      if (it != v.end()) {
        // An absent "kinds" (index 5) is no error: its pointer stays null, which the decoding loop
        // below takes as nothing to read.
        values[i] = &*it;
      } else if (i != 5) {
        return std::unexpected("missing field `" + std::string(kKeys[i]) + "`");
      }
    }
  } else {
    return std::unexpected(invalid_type(v, "struct ReportLabels"));
  }
  ReportLabels labels;
  // Runs parallel to kKeys, so both tables must keep the same order. The slot of "kinds" is null
  // because its target is a map and not a string.
  std::string* texts[8] = {&labels.title, &labels.original, &labels.revised, &labels.summary,
                           &labels.page,  nullptr,          &labels.name_a,  &labels.name_b};
  for (size_t i = 0; i < 8; ++i) {
    // This index must not reach the text path below, where its null target would be dereferenced.
    if (i == 5) {
      // Only an absent key leaves the map empty. An explicit null has a pointer here and is
      // refused by compare_args_kinds, since it is not an object.
      if (values[i]) {
        auto kinds = compare_args_kinds(*values[i]);
        if (!kinds) return std::unexpected(kinds.error());
        labels.kinds = std::move(*kinds);
      }
      continue;
    }
    auto text = decode<std::string>(*values[i]);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  return labels;
}

}  // namespace qv
