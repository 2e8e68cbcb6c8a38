/*
 * Runs posted tasks on detached threads that share one mutex-guarded State. Each thread co-owns
 * that State through its shared_ptr, so it can still unlock the mutex after the destructor has
 * stopped waiting.
 */
#include "app/runtime/elastic_pool.h"

#include <thread>

namespace corvane::runtime {

ElasticPool::ElasticPool(std::size_t core_threads, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<State>()) {
  state_->core_threads = core_threads;
  state_->idle_timeout = idle_timeout;
}

ElasticPool::~ElasticPool() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  state_->work_ready.notify_all();
  state_->all_done.wait(lock, [&] { return state_->threads == 0; });
}

void ElasticPool::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  // Each idle worker takes one queued task; a task with no idle worker left gets a new thread.
  if (state_->tasks.size() > state_->idle) {
    spawn_locked();
  } else {
    state_->work_ready.notify_one();
  }
}

std::size_t ElasticPool::thread_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->threads;
}

void ElasticPool::spawn_locked() {
  state_->threads++;
  std::thread(worker_loop, state_).detach();
}

void ElasticPool::worker_loop(std::shared_ptr<State> state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    if (!state->tasks.empty()) {
      auto task = std::move(state->tasks.front());
      state->tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captured state before taking the lock again
      lock.lock();
      continue;
    }
    // Checked only once the queue is empty, so queued tasks still run during shutdown.
    if (state->stopping) break;
    state->idle++;
    const bool woke = state->work_ready.wait_for(lock, state->idle_timeout, [&] {
      return !state->tasks.empty() || state->stopping;
    });
    state->idle--;
    // `woke` is false only after a timeout with nothing to do; at or below the core count the
    // worker waits again.
    if (!woke && state->threads > state->core_threads) break;
  }
  state->threads--;
  if (state->threads == 0) state->all_done.notify_all();
}

}  // namespace corvane::runtime
