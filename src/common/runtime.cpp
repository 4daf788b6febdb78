#include "common/runtime.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace koripan {

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : tasks_(task_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown(std::chrono::milliseconds drain_limit) {
    if (shut_down_) return;
    shut_down_ = true;
    std::mutex mutex;
    std::condition_variable drained;
    bool done = false;
    // Past the limit, whatever is left is dropped: the pools' threads then end
    // after the handler each is running.
    std::thread deadline([&] {
        std::unique_lock lock(mutex);
        if (drained.wait_for(lock, drain_limit, [&] { return done; })) return;
        tasks_.stop();
        blocking_.stop();
    });
    // join() without stop() returns once a pool has no work left. A coroutine
    // keeps the task pool busy until it ends, so every command still running
    // (and the blocking jobs it queues meanwhile) finishes before the task
    // pool lets go; then what is left of the blocking pool runs.
    tasks_.join();
    blocking_.join();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    drained.notify_one();
    deadline.join();
}

asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace koripan
