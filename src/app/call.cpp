/*
 * Holds one call and lets only its first answer through to the transport, whichever kind of answer
 * that is.
 */
#include "app/call.h"

#include "base/json.h"

namespace qv {

Call::Call(std::string name, Json args, CallTransport transport, AppState& app, bool bytes_payload)
    : name_(std::move(name)),
      args_(std::make_unique<Json>(std::move(args))),
      transport_(std::move(transport)),
      app_(app),
      bytes_payload_(bytes_payload) {}

// Defined here, where `base/json.h` is included, because deleting `args_` needs the complete
// `Json` type.
Call::~Call() = default;

// The atomic exchange gives true to exactly one caller, even when answers race on several threads.
bool Call::claim() {
  bool expected = false;
  return answered_.compare_exchange_strong(expected, true);
}

// Claiming comes first, so an answer uses up the slot even when its hook is empty.
void Call::resolve(Json value) {
  if (claim() && transport_.resolve_json) transport_.resolve_json(std::move(value));
}

void Call::resolve_bytes(SharedBytes bytes) {
  if (claim() && transport_.resolve_bytes) transport_.resolve_bytes(std::move(bytes));
}

void Call::reject(Json value) {
  if (claim() && transport_.reject) transport_.reject(std::move(value));
}

}  // namespace qv
