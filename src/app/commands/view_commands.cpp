#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "pdf/info/document_info.h"
#include "pdf/info/links.h"
#include "pdf/info/outline_places.h"
#include "pdf/text/outline.h"
#include "pdf/search/search.h"
#include "pdf/text/segments.h"
#include "pdf/view/render.h"

namespace qv {

void pdf_render(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  QV_ARG(call, scale, args.required<float>("scale", "INVALID_SCALE"));
  QV_ARG(call, tile, args.optional<Tile>("tile"));
  QV_ARG(call, format, args.optional<RenderFormat>("format"));
  QV_ARG(call, ticket, args.optional<uint64_t>("ticket"));
  QV_ARG(call, priority, args.optional<RenderPriority>("priority"));
  bool png = format == RenderFormat::Png;
  uint8_t cls = priority == RenderPriority::Prefetch ? priority::kPrefetch : priority::kVisible;
  // The answer is the cache's own buffer, shared: the transport sends it
  // without a copy, and takes it over when the cache does not hold it.
  submit_bytes_job(call, cls, ticket, [doc, page, scale, tile, png](EngineContext& ctx) -> Result<SharedBytes> {
    return render_page_job(ctx, doc, page, scale, tile, png);
  });
}

void pdf_render_release(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  // Queued behind the visible pages: the tab being shown draws first, and
  // letting go of the one left can wait for it.
  submit_command_job<uint64_t>(
      call, priority::kPrefetch, std::nullopt,
      [doc](EngineContext& ctx) { return release_document_renders_job(ctx, doc); },
      [](uint64_t bytes) { return Json(bytes); });
}

void pdf_page_text(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  submit_command_job<PageSegments>(
      call, priority::kVisible, std::nullopt,
      [doc, page](EngineContext& ctx) { return segment_page_text(ctx, doc, page); },
      [](PageSegments s) { return page_segments_to_json(s); });
}

void pdf_page_plain_text(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  submit_command_job<std::string>(
      call, priority::kDocument, std::nullopt,
      [doc, page](EngineContext& ctx) { return page_plain_text_job(ctx, doc, page); },
      [](std::string text) { return Json(std::move(text)); });
}

void pdf_search_start(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, query, args.required<std::string>("query"));
  QV_ARG(call, options, args.optional<SearchOptions>("options"));
  QV_ARG(call, from_page, args.optional<uint32_t>("fromPage"));
  QV_ARG(call, channel, args.channel("onEvent"));
  uint64_t id = start_search(*call->app().engine, doc, std::move(query), options.value_or(SearchOptions{}),
                             from_page.value_or(0), std::move(channel));
  call->resolve(Json(id));
}

void pdf_search_cancel(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, search, args.required<uint64_t>("search"));
  cancel_search(*call->app().engine, search);
  call->resolve(Json(nullptr));
}

void pdf_info(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  submit_command_job<DocumentInfo>(
      call, priority::kDocument, std::nullopt, [doc](EngineContext& ctx) { return pdf_info_job(ctx, doc); },
      [](DocumentInfo info) { return document_info_to_json(info); });
}

void pdf_links(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, page, args.required<uint32_t>("page"));
  submit_command_job<std::vector<LinkInfo>>(
      call, priority::kVisible, std::nullopt, [doc, page](EngineContext& ctx) { return pdf_links_job(ctx, doc, page); },
      [](std::vector<LinkInfo> links) { return links_to_json(links); });
}

void pdf_outline(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  submit_command_job<std::vector<OutlineNode>>(
      call, priority::kDocument, std::nullopt, [doc](EngineContext& ctx) { return read_outline_with_places(ctx, doc); },
      [](std::vector<OutlineNode> nodes) { return write_outline_json(nodes); });
}

}  // namespace qv
