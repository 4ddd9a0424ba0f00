#pragma once
// A per-call event channel ("onEvent") through which long jobs and search
// report to the front end. send answers false once the other side has gone
// away; senders ignore that.

#include <functional>

#include "base/json_fwd.h"

namespace qv {

struct Channel {
  std::function<bool(const Json&)> send;
};

}  // namespace qv
