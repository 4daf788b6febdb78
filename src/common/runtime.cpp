#include "common/runtime.hpp"

namespace koripan {

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : tasks_(task_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    tasks_.stop();
    blocking_.stop();
    tasks_.join();
    blocking_.join();
}

asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace koripan
