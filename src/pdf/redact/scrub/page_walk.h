#pragma once
// The page content walk: scrubs the content streams of one page, read as
// the one stream they are, under one shared state and, unless it only looks (dry run), writes the result back:
// changed streams and the XObjects the scrub made become new objects, the
// page gets resources of its own and its /Contents the new list.

#include <optional>
#include <set>
#include <span>
#include <string>

#include "pdf/model/object_model.h"
#include "pdf/redact/apply_options.h"
#include "pdf/redact/marks.h"
#include "pdf/redact/scrub/scrub_content.h"

namespace qv {

// One page's walk over its content streams `contents` (as
// model::page_content_ids lists them), worked out from the model without
// changing it: the walks of several pages may run at once on other threads.
// Without
// `for_writing` only what it found is filled in (a dry run), not the
// streams and names a write needs. Without `compress` the rewritten streams
// are left uncompressed, for compress_page_scrub later (a walk kept until
// an apply writes it).
struct PageScrub {
  // The page cannot be cleaned (its content cannot be listed, read or
  // parsed, or its forms draw one another more often than the walk will
  // follow); nothing else is filled in then.
  bool failed = true;
  ApplyStats counters;
  std::set<model::ObjectId> replaced_ids;  // XObjects whose drawings were removed or redirected
  std::set<int64_t> emptied_mcids;         // marked-content ids of sections that lost content
  model::Dictionary resources;             // the page's resources as found
  // The page's content in runs of streams that hold whole operations
  // (model::content_runs), in order: the ids of a run left as it was, or
  // its rewrite as one stream, compressed, to be added as a new object.
  std::vector<std::pair<std::vector<model::ObjectId>, std::optional<model::Stream>>> streams;
  std::set<std::string> used, replaced, used_properties, replaced_properties;
  std::vector<NamedXObject> added;
};

PageScrub walk_page_scrub(const model::ObjectModel& model, model::ObjectId page,
                          std::span<const model::ObjectId> contents, std::span<const PdfRect> areas,
                          const ScrubOptions& options, bool for_writing = true, bool compress = true);

// Compresses the rewritten streams of a walk made without `compress`, as
// the walk would have.
void compress_page_scrub(PageScrub& scrub);

// Writes a walk back: changed streams and the XObjects the scrub made
// become new objects, the page gets resources of its own and its /Contents
// the new list. True when that fails (the page cannot be cleaned).
bool write_page_scrub(model::ObjectModel& model, model::ObjectId page, PageScrub scrub);

// True when the page cannot be cleaned (walk_page_scrub's `failed`, or its
// result cannot be written back). The counts are added to `counters` once
// every stream was scrubbed. `originals`, when given, receives the XObjects
// whose drawings were removed or redirected; `emptied_mcids` the
// marked-content ids of the sections that lost content.
bool scrub_page_content(model::ObjectModel& model, model::ObjectId page, std::span<const PdfRect> areas,
                        const ScrubOptions& options, ApplyStats& counters, bool dry_run,
                        std::set<model::ObjectId>* originals = nullptr,
                        std::set<int64_t>* emptied_mcids = nullptr);

// scrub_page_content for a walk worked out already.
bool scrub_page_content(model::ObjectModel& model, model::ObjectId page, PageScrub scrub, ApplyStats& counters,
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
