// Main-context hand-over; see main_loop.h.
#include "platform/shell/main_loop.h"

#include <atomic>
#include <thread>

#include <glib.h>

namespace corvane::platform::shell {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> task) {
  // g_main_context_invoke() alone is not enough: from a worker it runs the task right there
  // whenever no thread owns the context (before or after the loop), which would put GTK
  // calls on the worker. Only the main thread, while it owns the context, runs directly.
  if (on_main_thread() && g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  free_task);
}

}  // namespace corvane::platform::shell
