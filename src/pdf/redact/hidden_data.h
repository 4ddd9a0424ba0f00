#pragma once
// Data a reader of the rendered pages does not see: metadata, attachments,
// scripts, annotation authors and hidden layers; counted (report) or
// removed (sanitise) on the object model of a document.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;

inline constexpr std::string_view kSanitizeLabel = "sanitize";

struct SanitizeOptions {
  bool metadata = false;
  bool attachments = false;
  bool scripts = false;
  bool annotation_authors = false;
  bool hidden_layers = false;
  bool any() const { return metadata || attachments || scripts || annotation_authors || hidden_layers; }
};

struct HiddenInfo {
  bool metadata = false;
  uint32_t attachments = 0;
  uint32_t scripts = 0;
  uint32_t annotation_authors = 0;
  uint32_t hidden_layers = 0;
  friend bool operator==(const HiddenInfo&, const HiddenInfo&) = default;
};

// {"metadata", "attachments", "scripts", "annotationAuthors", "hiddenLayers"}
Json hidden_info_json(const HiddenInfo& info);

// Counts every kind (report_only) or counts and removes the chosen kinds,
// then prunes what nothing reaches any more. Never fails.
HiddenInfo sanitize_document(model::ObjectModel& model, const SanitizeOptions& options, bool report_only);

// The engine jobs of the two commands.
Result<HiddenInfo> hidden_info_job(EngineContext& ctx, uint32_t doc);
struct SanitizeResult {
  DocState state;
  HiddenInfo removed;
};
Result<SanitizeResult> sanitize_job(EngineContext& ctx, uint32_t doc, const SanitizeOptions& options);
// {"state", "removed"}
Json sanitize_result_json(const SanitizeResult& result);

// The walkers the kinds share.
std::optional<model::Dictionary> catalog_names_dictionary(const model::ObjectModel& model);
uint32_t count_name_tree_entries(const model::ObjectModel& model, const model::Object& node, uint32_t depth);
std::vector<model::ObjectId> collect_annotation_ids(const model::ObjectModel& model);
void remove_names_entry(model::ObjectModel& model, std::string_view key);
std::optional<model::ObjectId> root_id(const model::ObjectModel& model);
bool is_script_action(const model::ObjectModel& model, const model::Object& value);
// Takes the script actions out of the action's /Next chain (one action or
// an array), keeping what follows them.
void strip_next_scripts(const model::ObjectModel& model, model::Dictionary& action, uint32_t depth = 0);
// The next of "A", "OpenAction", "Next" after `cursor` whose value in the
// dictionary is a script action; the cursor moves past it.
std::optional<std::string_view> first_script_action_key(size_t& cursor, const model::Dictionary& dict,
                                                        const model::ObjectModel& model);

}  // namespace qv
