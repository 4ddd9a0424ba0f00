#pragma once
// Looking at open documents from tests: running a function on the engine
// thread, and what a document looks like (page count, sizes, pixels).

#include <cstdint>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "pdf/engine/context.h"
#include "pdf/engine/engine.h"
#include "pdf/engine/queue.h"
#include "support/harness.h"

namespace qv::test {

// Runs `f(EngineContext&)` as an engine job and waits for its result.
template <class F>
auto on_engine(Harness& h, F f) -> decltype(f(std::declval<EngineContext&>())) {
  using R = decltype(f(std::declval<EngineContext&>()));
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  submit_engine_job(*h.app().engine->shared, priority::kDocument, std::nullopt,
                    [promise, f = std::move(f)](EngineContext& ctx) mutable {
                      if constexpr (std::is_void_v<R>) {
                        f(ctx);
                        promise->set_value();
                      } else {
                        promise->set_value(f(ctx));
                      }
                    });
  return future.get();
}

struct RenderedPage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  bool operator==(const RenderedPage&) const = default;
};

// Renders a page (annotations included) onto white at `scale` through PDFium.
RenderedPage render_page(FPDF_DOCUMENT doc, int index, float scale);

struct DocLook {
  uint32_t page_count = 0;
  std::vector<PageSize> sizes;
  std::vector<RenderedPage> pages;
  bool operator==(const DocLook&) const = default;
};

// The open document as it stands: sizes as the document record holds them
// and every page rendered small.
DocLook look_at(Harness& h, uint32_t doc, float scale = 0.25f);
// A PDFium document opened from bytes, looked at the same way.
DocLook look_at_bytes(Harness& h, const std::vector<uint8_t>& bytes, float scale = 0.25f);

}  // namespace qv::test
