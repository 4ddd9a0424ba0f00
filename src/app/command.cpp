/*
 * Submits an engine job that yields raw bytes and answers the call with the shared buffer itself,
 * without a JSON conversion.
 */
#include "app/command.h"

namespace qv {

void submit_bytes_job(const CallPtr& call, uint8_t priority, std::optional<uint64_t> ticket,
                      std::function<Result<SharedBytes>(EngineContext&)> job) {
  submit_with_reply<SharedBytes>(call, priority, ticket, std::move(job), [call](std::optional<Result<SharedBytes>> reply) {
    if (!reply) {
      call->reject(write_error_json(app_error("CANCELLED")));
    } else if (!*reply) {
      call->reject(write_error_json(std::move(reply->error())));
    } else {
      // One dereference opens the optional, the other the result; only the pointer moves, not the
      // bytes.
      call->resolve_bytes(std::move(**reply));
    }
  });
}

}  // namespace qv
