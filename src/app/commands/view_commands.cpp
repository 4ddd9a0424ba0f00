#include "app/commands/commands.h"

#include "app/command.h"
#include "app/runtime.h"
#include "app/commands/records.h"
#include "pdf/info/document_info.h"
#include "pdf/info/links.h"
#include "pdf/info/outline_places.h"
#include "pdf/text/outline.h"
#include "pdf/search/search.h"
#include "pdf/text/segments.h"
#include "pdf/view/raster_pool.h"
#include "pdf/view/render.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/engine/engine.h"
#include "pdf/engine/work_budget.h"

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
  auto render = [call, cls, ticket, doc, page, scale, tile, png] {
    submit_bytes_job(call, cls, ticket, [doc, page, scale, tile, png](EngineContext& ctx) -> Result<SharedBytes> {
      return render_page_job(ctx, doc, page, scale, tile, png);
    });
  };
  // A page not yet measured against the work budget is measured on the
  // blocking pool first: a page whose content inflates to hundreds of
  // megabytes takes a good part of a second to measure, and the engine
  // answers other commands meanwhile. The render then finds the verdict.
  using Pending = std::optional<PageEstimateTask>;
  submit_with_reply<Pending>(
      call, cls, ticket,
      [doc, page](EngineContext& ctx) -> Result<Pending> {
        auto found = find_document(ctx, doc);
        if (!found) return Pending();
        return pending_page_estimate(**found, page);
      },
      [call, render](std::optional<Result<Pending>> reply) {
        if (!reply) {
          call->reject(write_error_json(app_error("CANCELLED")));
        } else if (!*reply || !**reply) {
          render();
        } else {
          call->app().blocking->spawn([task = std::move(***reply), render] {
            task.run();
            render();
          });
        }
      });
}

namespace {

struct PrintFacts {
  std::string title;
  std::vector<std::array<float, 2>> page_sizes;
};

// What the system print operation draws a page with: the raster instances
// (the engine when they cannot read the document), at the scale asked,
// lowered for a page so large that it would outgrow a raster.
std::function<std::expected<PrintedPage, std::string>(uint32_t, float)> print_drawer(
    std::shared_ptr<EngineShared> engine, uint32_t doc, std::vector<std::array<float, 2>> sizes) {
  return [engine = std::move(engine), doc, sizes = std::move(sizes)](uint32_t page,
                                                                     float scale) -> std::expected<PrintedPage, std::string> {
    if (page >= sizes.size()) return std::unexpected("The page to print is no longer in the document.");
    RasterRequest request{page, bounded_raster_scale(sizes[page][0], sizes[page][1], scale), false};
    PrintedPage out;
    RasterUse keep = [&out](size_t, BgraImage& image) -> Status {
      out = PrintedPage{image.width, image.height, std::move(image.pixels)};
      return {};
    };
    auto drawn = raster_document_pages(*engine, doc, std::span<const RasterRequest>(&request, 1), keep, nullptr);
    if (!drawn) return std::unexpected(drawn.error().message.empty() ? drawn.error().code : drawn.error().message);
    return out;
  };
}

}  // namespace

void pdf_print(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  if (!call->app().shell.print_document) {
    call->reject(Json("printing is not available"));
    return;
  }
  std::shared_ptr<EngineShared> engine = call->app().engine->shared;
  // Nothing is drawn before the dialog: the operation asks for each page it prints.
  submit_with_reply<PrintFacts>(
      call, priority::kDocument, std::nullopt,
      [doc](EngineContext& ctx) -> Result<PrintFacts> {
        auto found = find_document(ctx, doc);
        if (!found) return std::unexpected(found.error());
        const Document& d = **found;
        return PrintFacts{d.name, {d.page_sizes.begin(), d.page_sizes.end()}};
      },
      [call, engine, doc](std::optional<Result<PrintFacts>> reply) {
        if (!reply) return call->reject(write_error_json(app_error("CANCELLED")));
        if (!*reply) return call->reject(write_error_json(std::move(reply->error())));
        PrintRequest request;
        request.title = (*reply)->title;
        request.page_sizes = (*reply)->page_sizes;
        request.draw = print_drawer(engine, doc, std::move((*reply)->page_sizes));
        call->app().shell.print_document(std::move(request));
        call->resolve(Json(nullptr));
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
