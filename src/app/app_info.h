/*
 * Handlers that return nothing; results and errors go through the call.
 */
#pragma once
#include "app/call.h"

namespace qv {
void app_info(const CallPtr& call);
void app_licenses(const CallPtr& call);
void print_window(const CallPtr& call);
}  // namespace qv
