#pragma once
// The command router: recognises the command names and starts each call.

#include <string_view>

#include "app/call.h"

namespace qv {

// True for every recognised name, after performing or starting the call;
// false for an unrecognised one (the call is then not answered).
bool route_command(const CallPtr& call);
// route_command, answering an unrecognised name with "Command {} not found".
void dispatch_command(const CallPtr& call);

}  // namespace qv
