/*
 * Queues tasks from several threads under a mutex and runs them, in order, from the GLib main
 * loop. The first post schedules one drain, and further posts join it until it takes the batch.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace qv::shell {

namespace {

struct MainQueue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
  std::thread::id main_id;
};

MainQueue& queue() {
  static MainQueue* q = new MainQueue;  // outlives every thread that posts
  return *q;
}

gboolean drain(gpointer) {
  MainQueue& q = queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mu);
    // The batch runs without the lock, so a task may itself post. Since scheduled is already
    // false, that post arranges a new drain.
    batch.swap(q.tasks);
    q.scheduled = false;
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (...) {
      // A failing task must not take the event loop with it.
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() { queue().main_id = std::this_thread::get_id(); }

bool on_main_thread() { return queue().main_id == std::this_thread::get_id(); }

void post_to_main(std::function<void()> task) {
  MainQueue& q = queue();
  bool schedule = false;
  {
    std::lock_guard lock(q.mu);
    q.tasks.push_back(std::move(task));
    schedule = !q.scheduled;
    q.scheduled = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &drain, nullptr, nullptr);
}

}  // namespace qv::shell
