/*
 * Lists, removes and adds page stamps: text, backgrounds and watermarks. Listing is submitted as a
 * command job with a function that converts its result to JSON. The other commands go through
 * submit_document_job with a DocState result, and their arguments are moved into the job.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "pdf/stamp/background.h"
#include "pdf/stamp/stamp_list.h"
#include "pdf/stamp/text_stamp.h"
#include "pdf/stamp/watermark.h"

namespace qv {

void pdf_stamp_list(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  submit_command_job<std::vector<StampKind>>(
      call, priority::kDocument, std::nullopt, [doc](EngineContext& ctx) { return list_stamps(ctx, doc); },
      [](std::vector<StampKind> kinds) {
        // Made an array up front, so that a document without stamps answers [] and not null.
        Json out = Json::array();
        // These are the names Decode<StampKind> matches against, so a listed kind can be passed
        // back in "kinds" to remove it.
        for (StampKind kind : kinds) out.push_back(std::string(stamp_kind_json_name(kind)));
        return out;
      });
}

void pdf_stamp_remove(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, kinds, args.required<std::vector<StampKind>>("kinds"));
  submit_document_job<DocState>(call, [doc, kinds = std::move(kinds)](EngineContext& ctx) {
    return remove_stamps_job(ctx, doc, kinds);
  });
}

void pdf_stamp_background(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, color, args.required<std::string>("color"));
  QV_ARG(call, pages, args.optional<std::vector<uint32_t>>("pages"));
  // The lambda is not mutable, so color and pages are const inside it and the job can read them
  // but not move from them.
  submit_document_job<DocState>(call, [doc, color = std::move(color), pages = std::move(pages)](EngineContext& ctx) {
    return add_background_job(ctx, doc, color, pages);
  });
}

void pdf_stamp_text(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, options, args.required<TextStamp>("options"));
  // Taken while `options` is still intact, before it is moved into the job. The job keeps just a
  // view, so the text behind the label has to outlive it.
  const std::string_view label = text_stamp_label(options.kind);
  submit_document_job<DocState>(call, [doc, options = std::move(options), label](EngineContext& ctx) {
    return add_text_stamps(ctx, doc, options, label);
  });
}

void pdf_stamp_watermark(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, options, args.required<Watermark>("options"));
  submit_document_job<DocState>(call, [doc, options = std::move(options)](EngineContext& ctx) {
    return add_watermark_job(ctx, doc, options);
  });
}

}  // namespace qv
