/*
 * Opens, closes, saves and steps through the history of documents by giving jobs to the engine. A
 * body reads its arguments first, then submits a lambda that gets the EngineContext, and the job's
 * result answers the call. Opening takes two hops, the blocking pool for the file and then an
 * engine job. The two cancellations submit no job and resolve directly, as waiting behind the work
 * they should stop would defeat them.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/runtime.h"
#include "pdf/engine/commit.h"
#include "base/files.h"
#include "pdf/engine/jobs.h"

namespace qv {

void pdf_open(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, path, args.required<std::string>("path"));
  QV_ARG(call, password, args.optional<std::string>("password"));
  // The file is read on the blocking pool: neither the delivering thread
  // nor the engine waits on the disk.
  call->app().blocking->spawn([call, path = std::move(path), password = std::move(password)]() mutable {
    // A failed read rejects the call here, before any engine job is submitted.
    auto bytes = hold_pdf_file(path, open_copy_folder(call->app().paths));
    if (!bytes) {
      call->reject(write_error_json(std::move(bytes.error())));
      return;
    }
    // Must be computed before the job's captures, which move `path` away.
    std::string name = display_name(path);
    submit_document_job<DocState>(
        call, [bytes = std::move(*bytes), path = std::move(path), name = std::move(name), password](EngineContext& ctx) {
          return open_document(ctx, bytes, path, name, password);
        });
  });
}

void pdf_close(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  submit_document_job<bool>(call, [doc](EngineContext& ctx) -> Result<bool> { return close_document(ctx, doc); });
}

void pdf_state(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  submit_document_job<DocState>(call, [doc](EngineContext& ctx) { return document_state(ctx, doc); });
}

void pdf_save(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  // The empty optional is what sets a plain save apart from pdf_save_as; both go through
  // save_document.
  submit_document_job<DocState>(call, [doc](EngineContext& ctx) { return save_document(ctx, doc, std::nullopt); });
}

void pdf_save_as(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, path, args.required<std::string>("path"));
  submit_document_job<DocState>(call, [doc, path = std::filesystem::path(path)](EngineContext& ctx) {
    return save_document(ctx, doc, path);
  });
}

namespace {

// Shared body of undo and redo. The step and the reading of the state happen in one job, so the
// answer describes the document just after the step; a failed step returns its own error and no
// state is read.
void history_step(const CallPtr& call, bool forwards) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  submit_document_job<DocState>(call, [doc, forwards](EngineContext& ctx) -> Result<DocState> {
    auto applied = apply_history_step(ctx, doc, forwards);
    if (!applied) return std::unexpected(applied.error());
    return document_state(ctx, doc);
  });
}

}  // namespace

void pdf_undo(const CallPtr& call) { history_step(call, false); }
void pdf_redo(const CallPtr& call) { history_step(call, true); }

void pdf_render_cancel(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, tickets, args.required<std::vector<uint64_t>>("tickets"));
  call->resolve(Json(withdraw_tickets(*call->app().engine->shared, tickets)));
}

void pdf_job_cancel(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, job, args.required<uint64_t>("job"));
  // The integer argument selects another overload of the same name, so this is not a recursive
  // call.
  call->resolve(Json(pdf_job_cancel(job)));
}

}  // namespace qv
