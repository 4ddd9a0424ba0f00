/*
 * Starts the two long compare jobs and renders the overlay that shows the differences of two
 * pages. The jobs are started with the engine's shared part and a channel for their events, and
 * the call is answered with the outcome of the start. The overlay is an ordinary engine job that
 * answers with bytes. The report command works from a compare result sent in by the caller and
 * does not ask for a new comparison.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "pdf/compare/compare_job.h"
#include "pdf/compare/overlay.h"
#include "pdf/compare/report/report_job.h"

namespace qv {

void pdf_compare_start(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, a, args.required<uint32_t>("a"));
  QV_ARG(call, b, args.required<uint32_t>("b"));
  QV_ARG(call, options, args.optional<CompareOptions>("options"));
  QV_ARG(call, channel, args.channel("onEvent"));
  // Options that were not given become a default CompareOptions here, so the job receives a
  // complete record in either case.
  respond_result(call, start_compare_thread(call->app().engine->shared, std::move(channel), a, b,
                                            options.value_or(CompareOptions{})));
}

void pdf_compare_overlay(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, a, args.required<uint32_t>("a"));
  QV_ARG(call, page_a, args.required<uint32_t>("pageA"));
  QV_ARG(call, b, args.required<uint32_t>("b"));
  QV_ARG(call, page_b, args.required<uint32_t>("pageB"));
  QV_ARG(call, scale, args.required<float>("scale", "INVALID_SCALE"));
  // Tested before queuing, so an unsuitable scale is refused without taking a turn in the engine
  // queue.
  if (auto checked = check_overlay_scale(scale); !checked) {
    call->reject(write_error_json(std::move(checked.error())));
    return;
  }
  submit_bytes_job(call, priority::kVisible, std::nullopt,
                   [a, page_a, b, page_b, scale](EngineContext& ctx) -> Result<SharedBytes> {
                     // The single scale serves both pages, though it stands between the two
                     // documents in the argument list.
                     auto mask = render_compare_overlay(ctx, a, page_a, scale, b, page_b);
                     if (!mask) return std::unexpected(mask.error());
                     return std::make_shared<const ByteBuffer>(std::move(*mask));
                   });
}

void pdf_compare_report_start(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, a, args.required<uint32_t>("a"));
  QV_ARG(call, b, args.required<uint32_t>("b"));
  QV_ARG(call, result, args.required<CompareResult>("result"));
  QV_ARG(call, labels, args.required<ReportLabels>("labels"));
  QV_ARG(call, path, args.required<std::string>("path"));
  QV_ARG(call, channel, args.channel("onEvent"));
  // Only the changes go into the report job. The page counts and pairs must still decode for the
  // call to be accepted, but they are dropped here.
  CompareReportJob job{a, b, std::move(result.changes), std::move(labels), std::move(path)};
  respond_result(call, start_compare_report_thread(call->app().engine->shared, std::move(channel), std::move(job)));
}

}  // namespace qv
