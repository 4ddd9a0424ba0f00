#pragma once
// Work for the GTK main thread from any thread. Tasks run in the order in
// which they were posted, so that a job's events reach the page before its
// answer when they were sent before it.

#include <functional>

namespace qv::shell {

void post_to_main(std::function<void()> task);
bool on_main_thread();
// Called once by the main thread before any task is posted.
void mark_main_thread();

}  // namespace qv::shell
