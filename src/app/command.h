#pragma once
// The one shape of every command body that hands work to the engine: box the
// job with a one-shot reply, submit it, and answer the call when the reply
// arrives (or "CANCELLED" when the job was dropped unrun). Nothing blocks.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/app_state.h"
#include "app/args.h"
#include "app/call.h"
#include "pdf/engine/context.h"
#include "pdf/engine/doc_state.h"
#include "pdf/engine/engine.h"
#include "base/json.h"
#include "pdf/engine/oneshot.h"
#include "pdf/engine/queue.h"

namespace qv {

// Answers a call with a job's result converted by `to_json`, or the error record.
template <class T, class ToJson>
void answer_result(const CallPtr& call, Result<T> result, ToJson&& to_json) {
  if (!result) {
    call->reject(write_error_json(std::move(result.error())));
    return;
  }
  try {
    call->resolve(to_json(std::move(*result)));
  } catch (const std::exception& e) {
    call->reject(Json(std::string(e.what())));
  }
}

inline Json json_of(DocState s) { return doc_state_to_json(s); }
inline Json json_of(bool b) { return Json(b); }
inline Json json_of(Json j) { return j; }

// Boxes `job` with a one-shot reply, submits it, and hands the reply to
// `answer` when it arrives, or nothing when the job was dropped unrun. A job
// that throws replies "INTERNAL".
template <class T, class Answer>
void submit_with_reply(const CallPtr& call, uint8_t priority, std::optional<uint64_t> ticket,
                       std::function<Result<T>(EngineContext&)> job, Answer answer) {
  auto [tx, rx] = oneshot::channel<Result<T>>();
  rx.then(std::move(answer));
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

// Submits `job` to the engine and answers the call with its result.
template <class T, class ToJson>
void submit_command_job(const CallPtr& call, uint8_t priority, std::optional<uint64_t> ticket,
                        std::function<Result<T>(EngineContext&)> job, ToJson to_json) {
  submit_with_reply<T>(call, priority, ticket, std::move(job),
                       [call, to_json = std::move(to_json)](std::optional<Result<T>> reply) mutable {
                         if (!reply) {
                           call->reject(write_error_json(app_error("CANCELLED")));
                           return;
                         }
                         answer_result(call, std::move(*reply), to_json);
                       });
}

// The common case: class 0, no ticket, answer converted with json_of.
template <class T>
void submit_document_job(const CallPtr& call, std::function<Result<T>(EngineContext&)> job) {
  submit_command_job<T>(call, priority::kDocument, std::nullopt, std::move(job),
                        [](T value) { return json_of(std::move(value)); });
}

// Raw byte answers (rendered pages, overlays).
void submit_bytes_job(const CallPtr& call, uint8_t priority, std::optional<uint64_t> ticket,
                      std::function<Result<SharedBytes>(EngineContext&)> job);

// Answers a long-job starter: the job id as a JSON number, or the error record.
inline void respond_result(const CallPtr& call, Result<uint64_t> started) {
  if (started) {
    call->resolve(Json(*started));
  } else {
    call->reject(write_error_json(std::move(started.error())));
  }
}
// Reads an argument or rejects the call and returns from the body.
#define QV_ARG(call_ptr, var, expr)                 \
  auto var##_arg = (expr);                          \
  if (!var##_arg) {                                 \
    (call_ptr)->reject(std::move(var##_arg.error())); \
    return;                                         \
  }                                                 \
  auto var = std::move(*var##_arg);

}  // namespace qv
