/*
 * Changes, extracts, splits and merges pages by turning each call into an engine job. Every body
 * reads its arguments into locals, then moves or copies them into a lambda that calls one page
 * function with the EngineContext. Edits that answer with a DocState use submit_document_job,
 * while inserting files and splitting have their own result types and add a lambda that builds the
 * JSON. Page numbers, sizes and margins are passed on as decoded, with no range checks in these
 * bodies.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "base/files.h"
#include "pdf/pages/crop.h"
#include "pdf/pages/delete.h"
#include "pdf/pages/duplicate.h"
#include "pdf/pages/extract.h"
#include "pdf/pages/insert_blank.h"
#include "pdf/pages/insert_files.h"
#include "pdf/pages/merge.h"
#include "pdf/pages/reorder.h"
#include "pdf/pages/resize.h"
#include "pdf/pages/rotate.h"
#include "pdf/pages/split.h"

namespace qv {

void pdf_pages_rotate(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, pages, args.required<std::vector<uint32_t>>("pages"));
  // Signed, so negative turns can be expressed; nothing here requires a multiple of 90.
  QV_ARG(call, degrees, args.required<int32_t>("degrees"));
  // The page list is moved to avoid a copy, and the closure owns it until the job has run.
  submit_document_job<DocState>(call, [doc, pages = std::move(pages), degrees](EngineContext& ctx) {
    return rotate_pages_job(ctx, doc, pages, degrees);
  });
}

void pdf_pages_reorder(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  // Handed on as it came: gaps, repeats and a wrong length are not looked for here.
  QV_ARG(call, order, args.required<std::vector<uint32_t>>("order"));
  submit_document_job<DocState>(call, [doc, order = std::move(order)](EngineContext& ctx) {
    return reorder_pages_job(ctx, doc, order);
  });
}

void pdf_pages_delete(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, pages, args.required<std::vector<uint32_t>>("pages"));
  // An empty list is not stopped here and still becomes a job.
  submit_document_job<DocState>(call, [doc, pages = std::move(pages)](EngineContext& ctx) {
    return delete_pages_job(ctx, doc, pages);
  });
}

void pdf_pages_duplicate(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, pages, args.required<std::vector<uint32_t>>("pages"));
  // The list keeps the caller's order and any repeated entries on its way to the job.
  submit_document_job<DocState>(call, [doc, pages = std::move(pages)](EngineContext& ctx) {
    return duplicate_pages_job(ctx, doc, pages);
  });
}

void pdf_pages_insert_blank(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, at, args.required<uint32_t>("at"));
  // The second argument names the error code for this field, so a bad size can be told from other
  // bad arguments; pdf_pages_resize uses the same code.
  QV_ARG(call, width, args.required<float>("width", "INVALID_PAGE_SIZE"));
  QV_ARG(call, height, args.required<float>("height", "INVALID_PAGE_SIZE"));
  submit_document_job<DocState>(call, [doc, at, width, height](EngineContext& ctx) {
    return insert_blank_page_job(ctx, doc, at, width, height);
  });
}

void pdf_pages_insert_files(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, at, args.required<uint32_t>("at"));
  // The order of the paths is kept up to the job.
  QV_ARG(call, paths, args.required<std::vector<std::string>>("paths"));
  // One optional password accompanies the whole list; there is no separate one for each file.
  QV_ARG(call, password, args.optional<std::string>("password"));
  // The result holds more than a DocState, so the JSON is built by a lambda of its own.
  submit_command_job<InsertFilesResult>(
      call, priority::kDocument, std::nullopt,
      [doc, at, paths = std::move(paths), password = std::move(password)](EngineContext& ctx) {
        return insert_files_job(ctx, doc, at, paths, password);
      },
      [](InsertFilesResult r) {
        // The state sits under its own key here, so readers must take out["state"], unlike the
        // flatten command, which adds its extra key to the state object.
        Json out = Json::object();
        out["state"] = doc_state_to_json(r.state);
        out["inserted"] = r.inserted;
        return out;
      });
}

void pdf_pages_crop(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, pages, args.required<std::vector<uint32_t>>("pages"));
  // Decoded through the Margins reader, so sides left out arrive with that struct's defaults.
  QV_ARG(call, margins, args.required<Margins>("margins", "INVALID_MARGINS"));
  submit_document_job<DocState>(call, [doc, pages = std::move(pages), margins](EngineContext& ctx) {
    return crop_pages_job(ctx, doc, pages, margins);
  });
}

void pdf_pages_resize(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, pages, args.required<std::vector<uint32_t>>("pages"));
  QV_ARG(call, width, args.required<float>("width", "INVALID_PAGE_SIZE"));
  QV_ARG(call, height, args.required<float>("height", "INVALID_PAGE_SIZE"));
  // Width and height are single values used for the whole page list of the call.
  submit_document_job<DocState>(call, [doc, pages = std::move(pages), width, height](EngineContext& ctx) {
    return resize_pages_job(ctx, doc, pages, width, height);
  });
}

void pdf_pages_extract(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, pages, args.required<std::vector<uint32_t>>("pages"));
  QV_ARG(call, path, args.required<std::string>("path"));
  // The return type is spelled out because the two returns below have different types, which a
  // lambda cannot deduce.
  submit_document_job<Json>(
      call, [doc, pages = std::move(pages), path = std::move(path)](EngineContext& ctx) -> Result<Json> {
        if (auto done = extract_pages(ctx, doc, pages, path); !done) return std::unexpected(done.error());
        // Extraction has no data to report, so success is answered with a JSON null.
        return Json(nullptr);
      });
}

void pdf_pages_split(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  // The decoded mode already carries its own parameter, so no further key is read for it here.
  QV_ARG(call, mode, args.required<SplitMode>("mode"));
  QV_ARG(call, dir, args.required<std::string>("dir"));
  // Answers with a list of texts, which the last lambda moves into a JSON array; the document's
  // state is not part of it.
  submit_command_job<std::vector<std::string>>(
      call, priority::kDocument, std::nullopt,
      [doc, mode = std::move(mode), dir = std::move(dir)](EngineContext& ctx) {
        return split_document(ctx, doc, mode, dir);
      },
      [](std::vector<std::string> paths) { return Json(std::move(paths)); });
}

// The one body here without a `doc` argument: its inputs are file paths, yet it answers with a
// DocState like the edits.
void pdf_merge_files(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, paths, args.required<std::vector<std::string>>("paths"));
  QV_ARG(call, path, args.required<std::string>("path"));
  // Both captures are moved, so `paths` and `path` must not be used after this statement.
  submit_document_job<DocState>(call, [paths = std::move(paths), path = std::move(path)](EngineContext& ctx) {
    return merge_files_job(ctx, paths, path);
  });
}

}  // namespace qv
