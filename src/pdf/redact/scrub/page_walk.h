#pragma once
// The page content walk: scrubs every content stream of one page under one
// shared state and, unless it only looks (dry run), writes the result back:
// changed streams and the XObjects the scrub made become new objects, the
// page gets resources of its own and its /Contents the new list.

#include <set>
#include <span>
#include <string>

#include "pdf/model/object_model.h"
#include "pdf/redact/apply_options.h"
#include "pdf/redact/marks.h"
#include "pdf/redact/scrub/scrub_content.h"

namespace qv {

// True when the page cannot be cleaned (its content cannot be listed, read
// or parsed, or written back, or its forms draw one another more often than
// the walk will follow). The counts are added to `counters` once every
// stream was scrubbed. `originals`, when given, receives the XObjects whose
// drawings were removed or redirected; `emptied_mcids` the marked-content
// ids of the sections that lost content.
bool scrub_page_content(model::ObjectModel& model, model::ObjectId page, std::span<const PdfRect> areas,
                        const ScrubOptions& options, ApplyStats& counters, bool dry_run,
                        std::set<model::ObjectId>* originals = nullptr,
                        std::set<int64_t>* emptied_mcids = nullptr);

// Adds the XObjects as new objects and enters them in the resources'
// /XObject under their names.
void add_new_xobjects(model::ObjectModel& model, model::Dictionary& resources, std::span<const NamedXObject> list);

// Takes the replaced names that nothing draws any more out of the
// resources' /XObject.
void drop_replaced_xobjects(model::ObjectModel& model, model::Dictionary& resources,
                            const std::set<std::string>& replaced, const std::set<std::string>& used);

// Takes the replaced property-list names that nothing uses any more out of
// the resources' /Properties.
void drop_replaced_properties(model::ObjectModel& model, model::Dictionary& resources,
                              const std::set<std::string>& replaced, const std::set<std::string>& used);

}  // namespace qv
