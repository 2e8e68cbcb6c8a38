// ElasticPool: the worker pool on which every command task runs. A task never waits for a
// free worker: when no idle worker is left for it, a new thread is started, so long bodies
// (imaging, carving, backups, shredding) cannot starve short calls. Threads beyond the
// core count end after being idle for `idle_timeout`.
//
// Thread contract: post() may be called from any thread. The destructor stops accepting
// tasks, lets queued tasks finish and waits for every worker to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane::runtime {

class ElasticPool {
 public:
  explicit ElasticPool(std::size_t core_threads, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Runs the task on a worker. The task must not throw (the dispatcher catches at its boundary).
  void post(std::function<void()> task);

  std::size_t thread_count() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_done;
    std::deque<std::function<void()>> tasks;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t core_threads = 0;
    std::chrono::milliseconds idle_timeout{};
    bool stopping = false;
  };
  static void worker_loop(std::shared_ptr<State> state);
  void spawn_locked();

  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
