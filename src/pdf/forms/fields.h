#pragma once
// The interactive form as the form commands read it: the field tree walked
// into terminal fields with their inherited attributes, and the listing of
// the fields that have widgets on pages, in reading order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/area.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;

enum class FieldKind : uint8_t { text = 0, checkbox = 1, radio = 2, combo = 3, list = 4, button = 5, signature = 6 };

std::string_view field_kind_name(FieldKind kind);

// Field flag bits (bit 1 is the lowest).
inline constexpr int64_t kFieldReadOnly = 1;
inline constexpr int64_t kFieldRequired = 2;
inline constexpr int64_t kFieldMultiline = 4096;
inline constexpr int64_t kFieldPassword = 8192;
inline constexpr int64_t kFieldRadio = 32768;
inline constexpr int64_t kFieldPushButton = 65536;
inline constexpr int64_t kFieldCombo = 131072;
inline constexpr int64_t kFieldEditable = 262144;
inline constexpr int64_t kFieldMultiSelect = 2097152;
inline constexpr int64_t kFieldComb = 16777216;

// A value the field tree hands down: copied once from the document and
// shared read-only by every node that inherits it, so that a deep tree does
// not copy a large /Opt array per node.
using SharedObject = std::shared_ptr<const model::Object>;

// One terminal field with every inheritable attribute resolved.
struct FieldNode {
  model::ObjectId id;
  std::string full_name;
  std::optional<std::string> field_type;
  std::optional<int64_t> flags;
  SharedObject value;  // /V, references at its top level followed
  SharedObject default_value;
  std::optional<std::string> default_appearance;
  std::optional<int64_t> quadding;
  SharedObject options;
  std::optional<int64_t> max_length;
  std::vector<model::ObjectId> widgets;  // never empty
  std::optional<std::string> tooltip;
};

struct FieldOption {
  std::string value;
  std::string label;
};

struct FieldWidget {
  std::string id;
  uint32_t page = 0;
  Area rect;
  std::optional<std::string> on_state;
  bool checked = false;
  float font_size = 0;
  int64_t align = 0;
};

struct FormFieldInfo {
  std::string id;
  std::string name;
  FieldKind kind = FieldKind::text;
  std::string value;
  std::vector<std::string> values;
  std::vector<FieldOption> options;
  bool read_only = false;
  bool required = false;
  bool multiline = false;
  bool password = false;
  bool multi_select = false;
  bool editable = false;
  bool comb = false;
  std::optional<uint32_t> max_len;
  std::optional<std::string> tooltip;
  std::vector<FieldWidget> widgets;
};

// Most field-tree nodes read in one collection.
inline constexpr size_t kMaxFieldNodes = 100'000;
// Deepest field-tree node entered, and the longest full name kept (longer
// names are cut at a character boundary): a hostile file that nests fields
// under long shared names must not make the walk's memory grow with the
// square of its depth.
inline constexpr size_t kMaxFieldDepth = 256;
inline constexpr size_t kMaxFieldNameBytes = 4096;

FieldKind field_kind(const std::optional<std::string>& field_type, int64_t flags);
bool is_widget_annotation(const model::ObjectModel& document, const model::Dictionary& dict);
// The first state name of /AP /N (or /D when /N is no dictionary) that is not "Off".
std::optional<std::string> appearance_state_names(const model::ObjectModel& document, const model::Dictionary& widget);
// The "on" state a radio button without appearance states is given (and
// listed with): its position among the field's widgets, as the states of a
// radio field with /Opt are named, so that every button of the group has
// its own.
std::string stateless_radio_state(size_t position);

// The number before the first "Tf".
std::optional<float> da_font_size(std::string_view default_appearance);

// Depth first over /Fields, each node after its descendants. Never fails.
std::vector<FieldNode> collect_form_fields(const model::ObjectModel& document);
// The fields with widgets on pages, sorted by page, row and column.
std::vector<FormFieldInfo> list_form_fields(const model::ObjectModel& document);
// The same fields for an edit, in the field tree's order: each widget
// placed by the page its /P names where that page lists it and stands in
// the page tree (every page read only where one does not), so that an edit
// reads the pages its fields are on. Such a widget's `page` is 0.
std::vector<FormFieldInfo> list_form_fields_for_edit(const model::ObjectModel& document);
// The field `id` as list_form_fields_for_edit lists it; none when no field
// has that id.
std::optional<FormFieldInfo> find_form_field_for_edit(const model::ObjectModel& document, model::ObjectId id);

// The job of `pdf_forms_list`.
Result<std::vector<FormFieldInfo>> list_form_fields_job(EngineContext& ctx, uint32_t doc);

Json form_field_list_to_json(const std::vector<FormFieldInfo>& fields);

std::string object_id_string(model::ObjectId id);

}  // namespace qv
