/*
 * Carries out the front end's requests on annotations and on the store of signatures. The
 * annotation commands read their arguments and hand a job to the engine queue, where the document
 * is reached through the EngineContext. The signature commands touch no document, so they share
 * one helper that runs file work on the blocking pool. Adding, changing and deleting are single
 * jobs, while listing is a chain of short jobs that pass one shared AnnotationListing along until
 * a turn reports that it is complete.
 */
#include "app/commands/commands.h"

#include <filesystem>

#include "app/command.h"
#include "app/commands/records.h"
#include "app/runtime.h"
#include "pdf/annotate/add.h"
#include "pdf/annotate/delete.h"
#include "pdf/annotate/read.h"
#include "pdf/annotate/signatures.h"
#include "pdf/annotate/update.h"

namespace qv {

namespace {

// The signature folder inside the application's data folder.
Result<std::filesystem::path> signatures_dir(const AppState& app) {
  // The path is optional, so it is tested here before the next line dereferences it.
  if (!app.paths.data_dir) return fail(app_error_from_shell("DATA_DIR_UNAVAILABLE", "unknown path"));
  return *app.paths.data_dir / "signatures";
}

// Runs the store's file work on the blocking pool and answers its list; a
// task that does not complete answers `task_code`.
template <class Work>
void signatures_run(const CallPtr& call, std::string_view task_code, Work work) {
  // The folder is resolved before anything is queued, so a missing data folder rejects the call at
  // once without using the pool.
  auto dir = signatures_dir(call->app());
  if (!dir) {
    call->reject(write_error_json(std::move(dir.error())));
    return;
  }
  // The task may run after this function has returned, so it owns the folder and the work and
  // holds its own copy of the call. task_code is only a view: the text behind it must outlive the
  // task, which holds for the string literals the callers below pass.
  auto task = [call, task_code, dir = std::move(*dir), work = std::move(work)]() mutable {
    // Begins as a failure and is overwritten either by the work's result or by one of the
    // handlers.
    Result<std::vector<signatures::SignatureEntry>> result = fail(task_code);
    // Exceptions are turned into a result here, so that the call is still answered when the work
    // throws.
    try {
      result = work(dir);
    } catch (const std::exception& e) {
      result = fail(app_error_from_shell(task_code, e.what()));
    } catch (...) {
      result = fail(app_error_from_shell(task_code, "the task did not complete"));
    }
    // Success and failure leave by this one path, so adding and removing answer with a list of
    // signatures in the same JSON form as listing does.
    answer_result(call, std::move(result), [](std::vector<signatures::SignatureEntry> list) {
      return signatures::signature_list_to_json(list);
    });
  };
  try {
    call->app().blocking->spawn(std::move(task));
  } catch (const std::exception& e) {
    // Queuing itself can throw. The task was moved away by then, but the call was copied into it,
    // so it can still be rejected here.
    call->reject(write_error_json(app_error_from_shell(task_code, e.what())));
  }
}

// One turn of a listing; the next is queued when it answers. The turns run
// in the background class: a document command, an outline or a page in
// sight asked for while a long document is listed goes first, and waits
// for one turn at most, not for the whole listing (which the front end asks
// for again after every edit).
void list_annotations_in_turns(const CallPtr& call, std::shared_ptr<AnnotationListing> listing) {
  // The turn's bool says whether the listing is complete: false queues another turn, true sends
  // the answer. Both callbacks hold the shared pointer, which keeps the listing alive between
  // turns.
  submit_with_reply<bool>(
      call, priority::kBackground, std::nullopt,
      [listing](EngineContext& ctx) { return list_annotations_turn(ctx, *listing); },
      [call, listing](std::optional<Result<bool>> reply) {
        // The reply has three layers, tested from the outside in: no reply at all becomes
        // CANCELLED, a reply with an error passes that error on, and only then is the bool read.
        if (!reply) {
          call->reject(write_error_json(app_error("CANCELLED")));
        } else if (!*reply) {
          call->reject(write_error_json(std::move(reply->error())));
        } else if (**reply) {
          // The found annotations can be moved out because no further turn is queued on this
          // branch.
          answer_result(call, Result<std::vector<AnnotationInfo>>(std::move(listing->found)),
                        [](std::vector<AnnotationInfo> list) { return annotation_list_to_json(list); });
        } else {
          // The same listing goes into the next turn, so what earlier turns gathered is kept.
          list_annotations_in_turns(call, listing);
        }
      });
}

}  // namespace

void pdf_annotate_list(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  auto listing = std::make_shared<AnnotationListing>();
  listing->doc = doc;
  list_annotations_in_turns(call, std::move(listing));
}

void pdf_annotate_add(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, spec, args.required<Spec>("spec", "INVALID_ANNOTATION"));
  // Joins the two results of one job, since the job can return only a single value.
  struct Added {
    DocState state;
    std::string id;
  };
  submit_command_job<Added>(
      call, priority::kDocument, std::nullopt,
      [doc, page, spec = std::move(spec)](EngineContext& ctx) -> Result<Added> {
        // The state is read after the annotation is added and within the same job, so it describes
        // the document with the new annotation in it.
        auto added = add_annotation(ctx, doc, page, spec);
        if (!added) return std::unexpected(added.error());
        auto state = document_state(ctx, doc);
        if (!state) return std::unexpected(state.error());
        return Added{std::move(*state), std::move(added->id)};
      },
      [](Added added) {
        Json out = Json::object();
        out["state"] = doc_state_to_json(added.state);
        out["id"] = std::move(added.id);
        return out;
      });
}

void pdf_annotate_update(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, id, args.required<std::string>("id"));
  QV_ARG(call, spec, args.required<Spec>("spec", "INVALID_ANNOTATION"));
  // The caller already knows the id, so the new document state alone is the answer, unlike in
  // pdf_annotate_add.
  submit_document_job<DocState>(call, [doc, id = std::move(id), spec = std::move(spec)](EngineContext& ctx) {
    return update_annotation(ctx, doc, id, spec);
  });
}

void pdf_annotate_delete(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, ids, args.required<std::vector<std::string>>("ids"));
  // The ids go to the engine as one list in one job, so a deletion of several annotations gives
  // one answer with one document state.
  submit_document_job<DocState>(
      call, [doc, ids = std::move(ids)](EngineContext& ctx) { return delete_annotations(ctx, doc, ids); });
}

void signatures_list(const CallPtr& call) {
  signatures_run(call, "READ_FAILED",
                 [](const std::filesystem::path& dir) -> Result<std::vector<signatures::SignatureEntry>> {
                   return signatures::list_signatures(dir);
                 });
}

void signatures_add(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, kind, args.required<std::string>("kind"));
  QV_ARG(call, png, args.required<std::string>("png"));
  // The kind and the image text are moved into the work, which runs later on the pool. Neither is
  // examined here.
  signatures_run(call, "SAVE_FAILED", [kind = std::move(kind), png = std::move(png)](const std::filesystem::path& dir) {
    return signatures::save_signature(dir, kind, png);
  });
}

void signatures_remove(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, id, args.required<std::string>("id"));
  signatures_run(call, "SAVE_FAILED", [id = std::move(id)](const std::filesystem::path& dir) {
    return signatures::remove_signature(dir, id);
  });
}

}  // namespace qv
