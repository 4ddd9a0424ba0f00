#include "app/command.h"

namespace qv {

void submit_bytes_job(const CallPtr& call, uint8_t priority, std::optional<uint64_t> ticket,
                      std::function<Result<SharedBytes>(EngineContext&)> job) {
  auto [tx, rx] = oneshot::channel<Result<SharedBytes>>();
  rx.then([call](std::optional<Result<SharedBytes>> reply) {
    if (!reply) {
      call->reject(write_error_json(app_error("CANCELLED")));
    } else if (!*reply) {
      call->reject(write_error_json(std::move(reply->error())));
    } else {
      call->resolve_bytes(std::move(**reply));
    }
  });
  submit_engine_job(*call->app().engine->shared, priority, ticket,
                    [job = std::move(job), tx = std::move(tx)](EngineContext& ctx) mutable {
                      try {
                        tx.send(job(ctx));
                      } catch (const std::exception& e) {
                        tx.send(std::unexpected(app_error("INTERNAL", e.what())));
                      } catch (...) {
                        tx.send(std::unexpected(app_error("INTERNAL")));
                      }
                    });
}

}  // namespace qv
