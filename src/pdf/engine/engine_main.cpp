#include <pthread.h>

#include <thread>

#include "pdf/engine/context.h"
#include "pdf/engine/engine.h"

namespace qv {

Result<const pdfium::Api*> get_pdfium(const EngineContext& ctx) {
  if (!ctx.pdfium) return std::unexpected(app_error_with_message("PDFIUM_UNAVAILABLE", ctx.pdfium.error()));
  return &(*ctx.pdfium)->api;
}

void set_thread_name(std::string_view name) {
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

void engine_main(std::optional<std::filesystem::path> resource_dir, std::shared_ptr<EngineShared> queue) {
  EngineContext ctx;
  ctx.pdfium = pdfium::load_pdfium(resource_dir);
  for (;;) {
    EngineJob job = next_engine_job(*queue);
    try {
      job.job(ctx);
    } catch (...) {
      // A job answers its caller itself (the command helpers turn an escaping
      // failure into INTERNAL); whatever escapes anyway must not end the thread.
    }
  }
}

bool start_engine_thread(std::optional<std::filesystem::path> resource_dir, std::shared_ptr<EngineShared> queue) {
  try {
    std::thread t([dir = std::move(resource_dir), q = std::move(queue)]() mutable {
      set_thread_name("pdf-engine");
      engine_main(std::move(dir), std::move(q));
    });
    t.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qv
