/*
 * Reads the arguments of the redaction commands and hands the work on, along one of three routes.
 * Rectangles, hidden data and sanitizing are submitted as jobs that receive the engine context,
 * with a second function that turns the result into JSON. Analysis replies through a oneshot
 * channel. Find and apply are started with the engine's shared state and an event channel, and the
 * call is answered with the result of that start.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "pdf/redact/analyze.h"
#include "pdf/redact/apply_job.h"
#include "pdf/redact/find_job.h"
#include "pdf/redact/hidden_data.h"
#include "pdf/redact/rects.h"

namespace qv {

void pdf_redact_rects(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, ranges, args.required<std::vector<RedactRange>>("ranges"));
  // The ranges are moved into the job, so it does not depend on this function's locals. The second
  // lambda converts the areas for the answer.
  submit_command_job<std::vector<Area>>(
      call, priority::kDocument, std::nullopt,
      [doc, page, ranges = std::move(ranges)](EngineContext& ctx) { return redaction_rects(ctx, doc, page, ranges); },
      [](std::vector<Area> areas) { return write_area_list(areas); });
}

void pdf_redact_analyze(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, marks, read_mark_list(args, "marks"));
  // The analysis walks the pages on a thread of its own; its answer comes
  // from there, or "CANCELLED" when its engine work is dropped.
  using Reply = Result<std::vector<MarkAnalysis>>;
  auto [tx, rx] = oneshot::channel<Reply>();
  // Registered before the analysis starts, so the handler is in place whenever the reply comes. It
  // holds its own copy of the call, which keeps the call available until then.
  rx.then([call](std::optional<Reply> reply) {
    if (!reply) {
      call->reject(write_error_json(app_error("CANCELLED")));
      return;
    }
    answer_result(call, std::move(*reply), [](std::vector<MarkAnalysis> list) { return mark_analysis_json(list); });
  });
  // The shared_ptr makes the callback copyable while there is still a single sender. The sender
  // lives until its last holder is gone; if nothing was sent by then, the handler above gets an
  // empty reply.
  auto sender = std::make_shared<oneshot::Sender<Reply>>(std::move(tx));
  start_mark_analysis(call->app().engine->shared, doc, std::move(marks),
                      [sender](Reply result) { sender->send(std::move(result)); });
}

void pdf_redact_hidden_info(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  submit_command_job<HiddenInfo>(
      call, priority::kDocument, std::nullopt, [doc](EngineContext& ctx) { return hidden_info_job(ctx, doc); },
      [](HiddenInfo info) { return hidden_info_json(info); });
}

void pdf_redact_sanitize(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, options, args.required<SanitizeOptions>("options"));
  submit_command_job<SanitizeResult>(
      call, priority::kDocument, std::nullopt,
      [doc, options](EngineContext& ctx) { return sanitize_job(ctx, doc, options); },
      [](SanitizeResult result) { return sanitize_result_json(result); });
}

void pdf_redact_find_start(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, query, args.required<FindQuery>("query"));
  QV_ARG(call, channel, args.channel("onEvent"));
  // This answers for the start alone; the event channel is handed over along with the query.
  respond_result(call, start_redact_find(call->app().engine->shared, doc, std::move(query), std::move(channel)));
}

void pdf_redact_apply_start(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, marks, read_mark_list(args, "marks"));
  QV_ARG(call, options, args.required<ApplyOptions>("options"));
  QV_ARG(call, channel, args.channel("onEvent"));
  respond_result(call, start_redact_thread(call->app().engine->shared, doc, std::move(marks), std::move(options),
                                           std::move(channel)));
}

}  // namespace qv
