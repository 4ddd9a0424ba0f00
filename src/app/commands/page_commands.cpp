#include "app/commands/page_commands.h"

#include "app/command.h"
#include "pdf/pages/rotate.h"

namespace qv {

void pdf_pages_rotate(const CallPtr& call) {
  Args args(*call);
  QV_ARG(doc, args.required<uint32_t>("doc"));
  QV_ARG(pages, args.required<std::vector<uint32_t>>("pages"));
  QV_ARG(degrees, args.required<int32_t>("degrees"));
  submit_document_job<DocState>(call, [doc, pages = std::move(pages), degrees](EngineContext& ctx) {
    return rotate_pages_job(ctx, doc, pages, degrees);
  });
}

}  // namespace qv
