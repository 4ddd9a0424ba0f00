/*
 * Lists and edits the objects on a page: text, images, whiteout areas and links. Each command
 * reads its arguments and then queues one job that calls a single content function with the engine
 * context. Edits whose answer is just the new document state go through submit_document_job. The
 * listing and the text edit have answers of another shape, so they use submit_command_job and
 * supply their own JSON writer. Values captured by a job are copied or moved into it, because it
 * may run after the command has returned.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "pdf/content/add_text.h"
#include "pdf/content/edit_text.h"
#include "pdf/content/images.h"
#include "pdf/content/links.h"
#include "pdf/content/page_objects.h"
#include "pdf/content/remove.h"
#include "pdf/content/transform.h"

namespace qv {

void pdf_content_objects(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  submit_command_job<std::vector<PageObjectInfo>>(
      call, priority::kDocument, std::nullopt,
      [doc, page](EngineContext& ctx) { return list_page_objects(ctx, doc, page); },
      [](std::vector<PageObjectInfo> objects) {
        // Starts as an array so that a page without objects answers [] and not null.
        Json out = Json::array();
        for (const auto& info : objects) out.push_back(page_object_info_to_json(info));
        return out;
      });
}

void pdf_content_transform(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, index, args.required<uint32_t>("index"));
  QV_ARG(call, rect, args.required<InRect>("rect", "INVALID_RECT"));
  // The rectangle is captured by value, and the page and index go to the engine as they came.
  submit_document_job<DocState>(
      call, [doc, page, index, rect](EngineContext& ctx) { return transform_object(ctx, doc, page, index, rect); });
}

void pdf_content_edit_text(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, index, args.required<uint32_t>("index"));
  QV_ARG(call, change, args.required<TextChange>("change"));
  // The result has two parts, the document state and the method used for the edit, so a writer is
  // supplied that puts them under "state" and "method".
  submit_command_job<EditTextResult>(
      call, priority::kDocument, std::nullopt,
      [doc, page, index, change = std::move(change)](EngineContext& ctx) {
        return edit_text_object(ctx, doc, page, index, change);
      },
      [](EditTextResult r) {
        Json out = Json::object();
        out["state"] = doc_state_to_json(r.state);
        out["method"] = r.method;
        return out;
      });
}

void pdf_content_add_text(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, spec, args.required<NewText>("spec"));
  // The text record is moved into the job, which avoids copying its strings. It must not be used
  // in this function afterwards.
  submit_document_job<DocState>(
      call, [doc, page, spec = std::move(spec)](EngineContext& ctx) { return add_text_object(ctx, doc, page, spec); });
}

void pdf_content_add_image(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, path, args.required<std::string>("path"));
  // An absent rectangle is not replaced by a default here: the empty optional is handed on to
  // add_image_object.
  QV_ARG(call, rect, args.optional<InRect>("rect"));
  submit_document_job<DocState>(call, [doc, page, path = std::move(path), rect](EngineContext& ctx) {
    return add_image_object(ctx, doc, page, path, rect);
  });
}

void pdf_content_replace_image(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, index, args.required<uint32_t>("index"));
  QV_ARG(call, path, args.required<std::string>("path"));
  // Unlike when adding an image, no rectangle is read: the object to replace is named by its
  // index, and only a new path comes with it.
  submit_document_job<DocState>(call, [doc, page, index, path = std::move(path)](EngineContext& ctx) {
    return replace_image_object(ctx, doc, page, index, path);
  });
}

void pdf_content_delete(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, index, args.required<uint32_t>("index"));
  // Takes one index per call, so removing several objects needs several calls, each answered with
  // its own document state.
  submit_document_job<DocState>(
      call, [doc, page, index](EngineContext& ctx) { return delete_page_object(ctx, doc, page, index); });
}

void pdf_content_whiteout(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, rect, args.required<InRect>("rect", "INVALID_RECT"));
  // The area is required but the colour is not. When it is missing, whiteout_area receives an
  // empty optional.
  QV_ARG(call, color, args.optional<std::string>("color"));
  submit_document_job<DocState>(call, [doc, page, rect, color = std::move(color)](EngineContext& ctx) {
    return whiteout_area(ctx, doc, page, rect, color);
  });
}

void pdf_content_add_link(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  // The link may arrive as an object or as an array, since the NewLink reader takes both, and the
  // job sees the same record in either case.
  QV_ARG(call, link, args.required<NewLink>("link"));
  submit_document_job<DocState>(
      call, [doc, page, link = std::move(link)](EngineContext& ctx) { return add_link_annotation(ctx, doc, page, link); });
}

}  // namespace qv
