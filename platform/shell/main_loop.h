// Hand-over of work to the GTK main context. GTK and WebKit objects may only be touched on
// the main thread; answers of commands arrive from worker threads and come through here.
//
// Thread contract: post_to_main() may be called from any thread. The task runs on the main
// thread: at once when the caller is the main thread inside the running loop, otherwise from
// the loop's next iteration. A task posted after the loop has ended runs only if a loop runs
// again, so tasks must check for themselves that what they touch still exists.
#pragma once

#include <functional>

namespace corvane::platform::shell {

// Marks the calling thread as the GTK main thread; run_shell() calls it before anything else.
void mark_main_thread();
bool on_main_thread();

void post_to_main(std::function<void()> task);

}  // namespace corvane::platform::shell
