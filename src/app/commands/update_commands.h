#pragma once
// The three update commands. Each does its work on the blocking pool and
// answers its call exactly once: resolved with JSON, or rejected with a JSON
// string holding the plain failure text ("CODE: detail").

#include "app/call.h"

namespace qv {

// No arguments. Answers {current, latest, available, automatic, ready} and
// remembers the manifest for the two commands below.
void update_check(const CallPtr& call);
// No arguments. Downloads and verifies the newer release's installer, with
// "update-progress" events; answers null.
void update_download(const CallPtr& call);
// No arguments. Starts the newer release's verified installer (downloading
// it first when needed), asks the application to exit with code 0, and
// answers null.
void update_install(const CallPtr& call);

}  // namespace qv
